/*
 * Builds a document as text in memory, then writes it to a stream in one call. The writer keeps
 * the output in out_. It keeps the names of open elements back to back in names_, with their start
 * offsets in opened_. tagOpen_ records whether a start tag still lacks its '>'. Calls must follow
 * element order, and attributes must come straight after StartElement. Each level below the root
 * is indented by one space, and each end tag ends its line. WriteDocument adds the declaration,
 * wraps the record's fields in the root, turns the last line feed into the zero terminator and
 * seeks back to the start.
 */
#include "sdk/hvtl/CXmlArchive.h"

#include "sdk/hvtl/XmlText.h"

#include <cstring>

namespace HVTL {

using XmlText::DecodeUtf8;
using XmlText::IsXmlChar;

namespace {

// Version first, then the UTF-8 encoding, both in double quotes: this is the form the fast path's
// declaration check accepts.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Excludes control bytes, DEL, every byte of a multibyte sequence and the characters Escape may
// replace. The single quote passes as it is, because attributes are always written in double
// quotes.
bool IsPlainAscii(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && u != '&' && u != '<' && u != '>' && u != '"';
}

} // namespace

// Escapes a value for element content or a double-quoted attribute. Carriage returns (and, in
// attributes, tabs and line feeds) become character references, or the reader's line-end and
// attribute normalisation would change them. Malformed UTF-8 becomes U+FFFD, as everywhere
// else text is converted.
HRESULT CXmlWriter::Escape(std::string_view utf8, bool attribute)
{
    // Example: "a<b" goes out as the plain run "a", then "&lt;", then the plain run "b".
    while (!utf8.empty()) {
        // Printable ASCII other than the markup characters goes as it is, a run at a time:
        // enciphered fields (Base64) and numbers are nothing else.
        std::size_t plain = 0;
        while (plain < utf8.size() && IsPlainAscii(utf8[plain])) {
            ++plain;
        }
        if (plain > 0) {
            out_.append(utf8.data(), plain);
            utf8.remove_prefix(plain);
            continue;
        }
        char32_t c = 0;
        const std::size_t n = DecodeUtf8(utf8, &c);
        // A malformed sequence costs one byte per step, so each bad byte becomes one EF BF BD.
        if (n == 0) {
            out_.append("\xEF\xBF\xBD");
            utf8.remove_prefix(1);
            continue;
        }
        // Well-formed UTF-8 that XML cannot carry fails the whole write, leaving out_ partly
        // written.
        if (!IsXmlChar(c)) {
            return XML_E_INVALIDCHAR;
        }
        const char* reference = nullptr;
        switch (c) {
        case '&':
            reference = "&amp;";
            break;
        case '<':
            reference = "&lt;";
            break;
        case '>':
            reference = "&gt;";
            break;
        case '\r':
            reference = "&#13;";
            break;
        case '"':
            // In content a double quote, tab and line feed go out raw; only the CR needs a
            // reference there.
            reference = attribute ? "&quot;" : nullptr;
            break;
        case '\t':
            reference = attribute ? "&#9;" : nullptr;
            break;
        case '\n':
            reference = attribute ? "&#10;" : nullptr;
            break;
        default:
            break;
        }
        if (reference != nullptr) {
            out_.append(reference);
        } else {
            // Any other character is copied as its original n bytes.
            out_.append(utf8.data(), n);
        }
        utf8.remove_prefix(n);
    }
    return S_OK;
}

void CXmlWriter::CloseStartTag()
{
    if (tagOpen_) {
        out_.push_back('>');
        tagOpen_ = false;
    }
}

void CXmlWriter::Indent()
{
    // The root gets no indentation. With the root and one child open the size is 2, so the child
    // gets one space.
    if (opened_.size() > 1) {
        out_.append(opened_.size() - 1, ' ');
    }
}

HRESULT CXmlWriter::StartElement(const char* name)
{
    if (name == nullptr) {
        return E_POINTER;
    }
    if (*name == '\0') {
        return E_INVALIDARG;
    }
    // Only the first child closes its parent's start tag here; later children follow an end tag,
    // which already ended its line.
    if (tagOpen_) {
        // The parent's first child: its start tag ends, and the child starts a new line.
        CloseStartTag();
        out_.push_back('\n');
    }
    // The name is stored NUL-terminated after the previous ones, so EndElement finds the innermost
    // name by its offset and drops it with a resize.
    opened_.push_back(names_.size());
    names_.append(name);
    names_.push_back('\0');
    Indent();
    out_.push_back('<');
    out_.append(name);
    tagOpen_ = true;
    return S_OK;
}

HRESULT CXmlWriter::WriteAttribute(const char* name, std::string_view utf8)
{
    if (name == nullptr) {
        return E_POINTER;
    }
    // Valid only between StartElement and the first text or child, while the '>' has not been
    // written.
    if (!tagOpen_) {
        return E_UNEXPECTED; // attributes belong inside a start tag
    }
    out_.push_back(' ');
    out_.append(name);
    out_.append("=\"");
    const HRESULT hr = Escape(utf8, true);
    if (FAILED(hr)) {
        return hr;
    }
    out_.push_back('"');
    indentEnd_ = false;
    return S_OK;
}

HRESULT CXmlWriter::WriteText(std::string_view utf8)
{
    if (utf8.empty()) {
        return S_OK;
    }
    CloseStartTag();
    const HRESULT hr = Escape(utf8, false);
    if (FAILED(hr)) {
        return hr;
    }
    // Text keeps the end tag on the same line, as in <a>text</a>.
    indentEnd_ = false;
    return S_OK;
}

HRESULT CXmlWriter::EndElement()
{
    if (opened_.empty()) {
        return E_UNEXPECTED;
    }
    // With no text or children, the '>' and the end tag follow at once with no indentation, giving
    // <X></X>.
    if (tagOpen_) {
        // Always the full end tag: receivers written for <X></X> must never see <X/>.
        CloseStartTag();
        indentEnd_ = false;
    }
    // indentEnd_ is true after a child's end tag and its line feed, so this end tag starts a line
    // and is indented to its own element's level.
    if (indentEnd_) {
        Indent();
    }
    indentEnd_ = true;
    const std::size_t at = opened_.back();
    out_.append("</");
    // The length excludes the stored NUL.
    out_.append(names_, at, names_.size() - at - 1);
    out_.append(">\n");
    names_.resize(at);
    opened_.pop_back();
    return S_OK;
}

HRESULT CXmlWriter::WriteElement(const char* name, std::string_view utf8)
{
    HRESULT hr = StartElement(name);
    if (SUCCEEDED(hr)) {
        hr = WriteText(utf8);
    }
    if (SUCCEEDED(hr)) {
        hr = EndElement();
    }
    return hr;
}

HRESULT CXmlWriter::WriteElement(const char* name, const char* attribute, std::string_view key,
                                 std::string_view utf8)
{
    HRESULT hr = StartElement(name);
    if (SUCCEEDED(hr)) {
        hr = WriteAttribute(attribute, key);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteText(utf8);
    }
    if (SUCCEEDED(hr)) {
        hr = EndElement();
    }
    return hr;
}

HRESULT CXmlWriter::WriteRecord(const char* name, IXmlSerializable& record)
{
    HRESULT hr = StartElement(name);
    if (SUCCEEDED(hr)) {
        hr = record.Serialize(XML_MODE_WRITE, {}, nullptr, this);
    }
    if (SUCCEEDED(hr)) {
        hr = EndElement();
    }
    return hr;
}

// ---------------------------------------------------------------------------------------
// Archive: the writing entry points

HRESULT CXmlArchive::WriteDocument(IStream* stream, const char* root, const char* attributeName,
                                   std::string_view attributeValue, IXmlSerializable& record)
{
    if (stream == nullptr || root == nullptr) {
        return E_POINTER;
    }
    CXmlWriter writer;
    writer.out_.reserve(1024);
    writer.out_.append(kDeclaration);
    HRESULT hr = writer.StartElement(root);
    if (SUCCEEDED(hr) && attributeName != nullptr && *attributeName != '\0') {
        hr = writer.WriteAttribute(attributeName, attributeValue);
    }
    if (SUCCEEDED(hr)) {
        hr = record.Serialize(XML_MODE_WRITE, {}, nullptr, &writer);
    }
    if (SUCCEEDED(hr)) {
        hr = writer.EndElement();
    }
    // Serialize may have started elements without ending them; their end tags would be missing
    // from the output.
    if (SUCCEEDED(hr) && !writer.opened_.empty()) {
        hr = E_UNEXPECTED; // the record left an element of its own open
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The terminator follows the root's end tag directly.
    std::string& out = writer.out_;
    // out ends with the line feed written by the root's EndElement; overwriting it puts the zero
    // byte right after '>'.
    out.back() = '\0';
    // The length must fit the 32-bit ULONG that Write takes.
    if (out.size() > 0xFFFFFFFFu) {
        return E_OUTOFMEMORY;
    }
    ULONG written = 0;
    hr = stream->Write(out.data(), static_cast<ULONG>(out.size()), &written);
    // A short write counts as a failure, because the receiver would find no terminator.
    if (SUCCEEDED(hr) && written != out.size()) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // Rewinding lets a reader of this stream start at the declaration.
        hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CXmlArchive::WriteDocument(const char* root, const char* attributeName,
                                   std::string_view attributeValue, IXmlSerializable& record,
                                   CHeapStreamBuffer** document)
{
    if (document == nullptr) {
        return E_POINTER;
    }
    *document = nullptr;
    CHeapStreamBuffer* created = nullptr;
    HRESULT hr = CHeapStreamBuffer::Create(&created);
    if (FAILED(hr)) {
        return hr;
    }
    // The holder's count starts at 0: this owner takes the first reference.
    CRefPtr<CHeapStreamBuffer> buffer = CRefPtr<CHeapStreamBuffer>::Retain(created);
    hr = WriteDocument(buffer->Stream(), root, attributeName, attributeValue, record);
    // Leaving the function drops the only reference taken above, so the holder does not outlive a
    // failure.
    if (FAILED(hr)) {
        return hr;
    }
    *document = buffer.Detach();
    return S_OK;
}

} // namespace HVTL
