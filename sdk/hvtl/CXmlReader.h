// The reading side of the XML archive (CXmlArchive.h), offered to records while a document is
// read.
#pragma once

#include "platform/comlite/IStream.h"
#include "sdk/hvtl/CObject.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct _xmlError;
struct _xmlTextReader;

namespace HVTL {

class IXmlSerializable;
namespace XmlScan {
class CDocumentScan;
}

// The reading side offered to records. Only the archive creates one; one thread uses it.
// Texts are UTF-8; a returned view stays valid until the next call on the reader.
class CXmlReader {
public:
    CXmlReader(const CXmlReader&) = delete;
    CXmlReader& operator=(const CXmlReader&) = delete;

    // The value of the element the reader stands on, which it consumes: the text and CDATA
    // inside it at any depth, in document order. Whitespace-only text between elements adds
    // nothing, but an element whose whole content is whitespace has that whitespace as its
    // value. An empty element (<X/> or <X></X>) has the empty value.
    HRESULT ReadElementValue(std::string_view* utf8);
    // The value of the named attribute of the element the reader stands on ("" if absent).
    // Does not move the reader; read the attribute before the element's value.
    HRESULT ReadAttribute(const char* name, std::string_view* utf8);
    // Offers each child element of the current element to record.Serialize in read mode and
    // consumes the element; a failing Serialize ends the read with its result.
    HRESULT ReadRecord(IXmlSerializable& record);
    // Consumes the current element with all its content.
    HRESULT SkipElement();

private:
    friend class CXmlArchive;
    // Elements nested deeper than this fail with XML_E_MAXDEPTH (the root is at depth 0).
    static constexpr int kMaxDepth = 256;
    CXmlReader() = default;
    ~CXmlReader();

    // A document of the fast path's form is read whole and walked as a node list; for any
    // other OpenFast is false, and Open gives the stream, from its start, to libxml2.
    bool OpenFast(IStream* stream);
    HRESULT Open(IStream* stream);
    void Close();
    // The node the reader stands on, from whichever path reads the document.
    bool IsOpen() const { return reader_ != nullptr || scan_ != nullptr; }
    int NodeType() const;
    int Depth() const;
    bool IsEmptyElement() const;
    std::string_view LocalName() const;
    std::string_view NodeValue() const; // of a text node
    HRESULT Advance();                  // next node; a failure or the end of input are errors here
    HRESULT Failure(int ret);
    HRESULT FinishElement(int depth);
    HRESULT ReadToEnd(); // after the root: only comments, PIs and whitespace may follow

    static int OnInput(void* context, char* buffer, int length);
    static void OnError(void* context, _xmlError* error);

    _xmlTextReader* reader_ = nullptr;
    XmlScan::CDocumentScan* scan_ = nullptr; // the fast path's document, borrowed from the thread
    std::size_t at_ = 0;                     // its node the reader stands on
    CRefPtr<IStream> stream_;                // held while open
    HRESULT inputError_ = S_OK;
    bool inputEnded_ = false;
    bool sawInput_ = false;
    bool wideInput_ = false;
    std::uint8_t prolog_ = 0; // where the DOCTYPE watch stands before the root element
    int parseError_ = 0;      // first libxml2 error code of level error or fatal
    bool depthError_ = false;
    std::string value_;      // scratch for ReadElementValue
    std::string whitespace_; // scratch for ReadElementValue
    std::string attribute_;  // scratch for ReadAttribute
};

} // namespace HVTL
