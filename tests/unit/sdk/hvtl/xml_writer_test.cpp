// The archive's writer lays documents out exactly as libxml2's indenting writer did, which is
// what receivers of these documents have always been sent. Each case is a script of writer
// calls played once through CXmlWriter and once through libxml2's writer; the bytes must match.
#include "sdk/hvtl/CXmlArchive.h"

#include <gtest/gtest.h>
#include <libxml/xmlwriter.h>

#include <random>
#include <string>
#include <vector>

namespace HVTL {
namespace {

struct Step {
    enum Kind { Start, Attribute, Text, End } kind;
    std::string name;  // Start, Attribute
    std::string value; // Attribute, Text
};
using Script = std::vector<Step>;

// Plays the script as a record's fields.
class CScripted : public IXmlSerializable {
public:
    explicit CScripted(const Script& script) : script_(script) {}

    HRESULT Serialize(XmlMode mode, std::string_view, CXmlReader*, CXmlWriter* writer) override
    {
        if (mode != XML_MODE_WRITE) {
            return E_NOTIMPL;
        }
        for (const Step& step : script_) {
            HRESULT hr = S_OK;
            switch (step.kind) {
            case Step::Start:
                hr = writer->StartElement(step.name.c_str());
                break;
            case Step::Attribute:
                hr = writer->WriteAttribute(step.name.c_str(), step.value);
                break;
            case Step::Text:
                hr = writer->WriteText(step.value);
                break;
            case Step::End:
                hr = writer->EndElement();
                break;
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }

private:
    const Script& script_;
};

std::string OurDocument(const Script& script)
{
    CScripted record(script);
    CHeapStreamBuffer* document = nullptr;
    const HRESULT hr = CXmlArchive::WriteDocument("MAS", "method", "req_x", record, &document);
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) {
        return {};
    }
    std::string bytes(reinterpret_cast<const char*>(document->Data()), document->Size());
    document->Release();
    return bytes;
}

const xmlChar* X(const std::string& text)
{
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// libxml2's writer, indenting, fed the same calls: values that need no escaping go in raw,
// empty texts are not written, every element ends with its full end tag. The final line break
// is dropped and the terminator added, as on the wire.
std::string LibXmlDocument(const Script& script)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlTextWriterPtr writer = xmlNewTextWriterMemory(buffer, 0);
    bool ok = writer != nullptr && xmlTextWriterSetIndent(writer, 1) >= 0 &&
              xmlTextWriterStartDocument(writer, nullptr, "UTF-8", nullptr) >= 0 &&
              xmlTextWriterStartElement(writer, X("MAS")) >= 0 &&
              xmlTextWriterWriteAttribute(writer, X("method"), X("req_x")) >= 0;
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Start:
            ok = ok && xmlTextWriterStartElement(writer, X(step.name)) >= 0;
            break;
        case Step::Attribute:
            ok = ok && xmlTextWriterStartAttribute(writer, X(step.name)) >= 0 &&
                 xmlTextWriterWriteRawLen(writer, X(step.value),
                                          static_cast<int>(step.value.size())) >= 0 &&
                 xmlTextWriterEndAttribute(writer) >= 0;
            break;
        case Step::Text:
            if (!step.value.empty()) {
                ok = ok && xmlTextWriterWriteRawLen(writer, X(step.value),
                                                    static_cast<int>(step.value.size())) >= 0;
            }
            break;
        case Step::End:
            ok = ok && xmlTextWriterFullEndElement(writer) >= 0;
            break;
        }
    }
    ok = ok && xmlTextWriterFullEndElement(writer) >= 0 && xmlTextWriterEndDocument(writer) >= 0;
    if (writer != nullptr) {
        xmlFreeTextWriter(writer); // flushes into the buffer
    }
    EXPECT_TRUE(ok);
    std::string bytes(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                      static_cast<std::size_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == ' ')) {
        bytes.pop_back();
    }
    bytes.push_back('\0');
    return bytes;
}

Step S(const char* name)
{
    return {Step::Start, name, {}};
}
Step A(const char* name, const char* value)
{
    return {Step::Attribute, name, value};
}
Step T(const char* value)
{
    return {Step::Text, {}, value};
}
Step E()
{
    return {Step::End, {}, {}};
}

TEST(XmlWriterLayout, ScriptsWriteTheBytesOfLibXmlsIndentingWriter)
{
    const std::vector<Script> scripts = {
        {},
        {S("Result"), T("0"), E()},
        {S("Empty"), E(), S("Next"), T("1"), E()},
        {S("Message"), S("MessageType"), T("1"), E(), S("Subject"), E(), E()},
        {S("Message"), E(), S("Message"), E()}, // records without fields
        {S("Resource"), S("Inner"), S("Deeper"), S("Deepest"), T("x"), E(), E(), E(), E()},
        {S("JobID"), A("seqNo", "1"), T("J1"), E(), S("JobID"), A("seqNo", "2"), E()},
        {S("Group"), A("id", "g"), S("Child"), T("c"), E(), E()}, // attribute, then children
        {S("Group"), A("id", ""), E()},
        {S("Two"), A("a", "1"), A("b", "2"), T("v"), E()},
        // whitespace in values: kept whole, also where it ends a value
        {S("Content"), T("hello\nworld  "), E(), S("Blank"), T(" \n\t"), E()},
        // mixed content, as a hand-written record could write it
        {S("Mixed"), T("before"), S("Child"), T("c"), E(), T("after"), E()},
        {S("Mixed"), S("Child"), E(), T("tail"), E()},
        {S("Text"), T("a"), T(""), T("b"), E()},
    };
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(OurDocument(scripts[i]), LibXmlDocument(scripts[i]));
    }
}

TEST(XmlWriterLayout, RandomWellNestedScriptsWriteTheSameBytes)
{
    std::mt19937 random(20261214);
    const char* names[] = {"A", "Message", "ReceiveNumber", "x-y.z_1"};
    const char* values[] = {"", "0", "0101234", " ", "two words", "line\nbreak ", "\xEC\x95\x88"};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        Script script;
        int depth = 0;
        bool tagOpen = false;
        const int steps = static_cast<int>(random() % 40);
        for (int n = 0; n < steps; ++n) {
            const unsigned choice = random() % 4;
            if (choice == 0 || depth == 0) {
                script.push_back(S(names[random() % 4]));
                ++depth;
                tagOpen = true;
            } else if (choice == 1 && tagOpen) {
                script.push_back(A("k", values[1 + random() % 4]));
            } else if (choice == 2) {
                script.push_back(T(values[random() % 7]));
                tagOpen = false;
            } else {
                script.push_back(E());
                --depth;
                tagOpen = false;
            }
        }
        for (; depth > 0; --depth) {
            script.push_back(E());
        }
        ASSERT_EQ(OurDocument(script), LibXmlDocument(script));
    }
}

TEST(XmlWriterLayout, MisusedCallsFailInsteadOfWritingBadMarkup)
{
    const std::vector<std::pair<Script, HRESULT>> cases = {
        {{E()}, E_UNEXPECTED},                              // ends the root from inside the record
        {{S("A"), T("x"), A("k", "v"), E()}, E_UNEXPECTED}, // attribute after content
        {{S("")}, E_INVALIDARG},
        {{S("Open")}, E_UNEXPECTED}, // left open by the record
    };
    for (const auto& [script, expected] : cases) {
        CScripted record(script);
        CHeapStreamBuffer* document = reinterpret_cast<CHeapStreamBuffer*>(1);
        EXPECT_EQ(CXmlArchive::WriteDocument("MAS", "method", "x", record, &document), expected);
        EXPECT_EQ(document, nullptr);
    }
}

} // namespace
} // namespace HVTL
