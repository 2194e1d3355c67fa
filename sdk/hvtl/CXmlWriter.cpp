#include "sdk/hvtl/CXmlArchive.h"

#include "sdk/hvtl/LibXmlGlue.h"
#include "sdk/hvtl/XmlText.h"

#include <libxml/xmlwriter.h>

namespace HVTL {

using LibXml::CThreadErrorSilencer;
using LibXml::InitLibXml;
using LibXml::X;
using XmlText::DecodeUtf8;
using XmlText::IsXmlChar;

// ---------------------------------------------------------------------------------------
// Writer

CXmlWriter::~CXmlWriter()
{
    if (writer_ != nullptr) {
        CThreadErrorSilencer silence;
        xmlFreeTextWriter(writer_);
        writer_ = nullptr;
    }
}

HRESULT CXmlWriter::Put(const char* bytes, std::size_t count)
{
    ULONG written = 0;
    const HRESULT hr = stream_->Write(bytes, static_cast<ULONG>(count), &written);
    if (FAILED(hr)) {
        return hr;
    }
    return written == count ? S_OK : E_FAIL;
}

// The writer ends its last line with a line break; the terminator must follow the root's end
// tag directly, so a trailing run of whitespace is held back until more markup follows it.
int CXmlWriter::OnOutput(void* context, const char* buffer, int length)
{
    auto* self = static_cast<CXmlWriter*>(context);
    if (FAILED(self->outputError_)) {
        return -1;
    }
    const std::string_view chunk(buffer, static_cast<std::size_t>(length));
    const std::size_t last = chunk.find_last_not_of(" \t\r\n");
    const std::size_t body = last == std::string_view::npos ? 0 : last + 1;
    if (body > 0) {
        HRESULT hr = S_OK;
        if (!self->heldBack_.empty()) {
            hr = self->Put(self->heldBack_.data(), self->heldBack_.size());
            self->heldBack_.clear();
        }
        if (SUCCEEDED(hr)) {
            hr = self->Put(buffer, body);
        }
        if (FAILED(hr)) {
            self->outputError_ = hr;
            return -1;
        }
    }
    self->heldBack_.append(chunk.substr(body));
    return length;
}

HRESULT CXmlWriter::Open(IStream* stream)
{
    stream_ = stream;
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(OnOutput, nullptr, this, nullptr);
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    writer_ = xmlNewTextWriter(out); // owns out from here on, even on failure
    if (writer_ == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (xmlTextWriterSetIndent(writer_, 1) < 0) {
        return Failure();
    }
    return S_OK;
}

HRESULT CXmlWriter::Failure() const
{
    // A libxml2 writer call fails either because our stream refused bytes or because the
    // library could not allocate.
    return FAILED(outputError_) ? outputError_ : E_OUTOFMEMORY;
}

HRESULT CXmlWriter::Finish()
{
    const int flushed = xmlTextWriterFlush(writer_);
    xmlFreeTextWriter(writer_); // closes the output buffer, which writes what it still holds
    writer_ = nullptr;
    if (flushed < 0 || FAILED(outputError_)) {
        return Failure();
    }
    return S_OK;
}

// Escapes a value for element content or a double-quoted attribute into escaped_. Carriage
// returns (and, in attributes, tabs and line feeds) become character references, or the
// reader's line-end and attribute normalisation would change them. Malformed UTF-8 becomes
// U+FFFD, as everywhere else text is converted.
namespace {

bool IsPlainAscii(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && u != '&' && u != '<' && u != '>' && u != '"';
}

} // namespace

HRESULT CXmlWriter::Escape(std::string_view utf8, bool attribute)
{
    escaped_.clear();
    escaped_.reserve(utf8.size());
    while (!utf8.empty()) {
        // Printable ASCII other than the markup characters goes as it is, a run at a time:
        // enciphered fields (Base64) and numbers are nothing else.
        std::size_t plain = 0;
        while (plain < utf8.size() && IsPlainAscii(utf8[plain])) {
            ++plain;
        }
        if (plain > 0) {
            escaped_.append(utf8.data(), plain);
            utf8.remove_prefix(plain);
            continue;
        }
        char32_t c = 0;
        const std::size_t n = DecodeUtf8(utf8, &c);
        if (n == 0) {
            escaped_.append("\xEF\xBF\xBD");
            utf8.remove_prefix(1);
            continue;
        }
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
            escaped_.append(reference);
        } else {
            escaped_.append(utf8.data(), n);
        }
        utf8.remove_prefix(n);
    }
    return S_OK;
}

HRESULT CXmlWriter::StartElement(const char* name)
{
    if (name == nullptr) {
        return E_POINTER;
    }
    return xmlTextWriterStartElement(writer_, X(name)) < 0 ? Failure() : S_OK;
}

HRESULT CXmlWriter::WriteAttribute(const char* name, std::string_view utf8)
{
    if (name == nullptr) {
        return E_POINTER;
    }
    HRESULT hr = Escape(utf8, true);
    if (FAILED(hr)) {
        return hr;
    }
    if (xmlTextWriterStartAttribute(writer_, X(name)) < 0 ||
        xmlTextWriterWriteRawLen(writer_, X(escaped_.c_str()), static_cast<int>(escaped_.size())) <
            0 ||
        xmlTextWriterEndAttribute(writer_) < 0) {
        return Failure();
    }
    return S_OK;
}

HRESULT CXmlWriter::WriteText(std::string_view utf8)
{
    HRESULT hr = Escape(utf8, false);
    if (FAILED(hr)) {
        return hr;
    }
    if (escaped_.empty()) {
        return S_OK;
    }
    return xmlTextWriterWriteRawLen(writer_, X(escaped_.c_str()),
                                    static_cast<int>(escaped_.size())) < 0
               ? Failure()
               : S_OK;
}

HRESULT CXmlWriter::EndElement()
{
    // Always the full end tag: receivers written for <X></X> must never see <X/>.
    return xmlTextWriterFullEndElement(writer_) < 0 ? Failure() : S_OK;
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

HRESULT CXmlArchive::WriteDocument(IStream* stream, const char* root, const char* attributeName,
                                   std::string_view attributeValue, IXmlSerializable& record)
{
    if (stream == nullptr || root == nullptr) {
        return E_POINTER;
    }
    InitLibXml();
    CThreadErrorSilencer silence;
    CXmlWriter writer;
    HRESULT hr = writer.Open(stream);
    if (SUCCEEDED(hr) &&
        xmlTextWriterStartDocument(writer.writer_, nullptr, "UTF-8", nullptr) < 0) {
        hr = writer.Failure();
    }
    if (SUCCEEDED(hr)) {
        hr = writer.StartElement(root);
    }
    if (SUCCEEDED(hr) && attributeName != nullptr && *attributeName != '\0') {
        hr = writer.WriteAttribute(attributeName, attributeValue);
    }
    if (SUCCEEDED(hr)) {
        hr = record.Serialize(XML_MODE_WRITE, {}, nullptr, &writer);
    }
    if (SUCCEEDED(hr)) {
        hr = writer.EndElement();
    }
    if (SUCCEEDED(hr) && xmlTextWriterEndDocument(writer.writer_) < 0) {
        hr = writer.Failure();
    }
    if (SUCCEEDED(hr)) {
        hr = writer.Finish();
    }
    if (SUCCEEDED(hr)) {
        static const std::uint8_t terminator = 0;
        hr = stream->Write(&terminator, 1, nullptr);
    }
    if (SUCCEEDED(hr)) {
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
    if (FAILED(hr)) {
        return hr;
    }
    *document = buffer.Detach();
    return S_OK;
}

} // namespace HVTL
