// The XML archive: writes a record as one document into a heap stream and reads a document
// from any IStream back into a record. libxml2 parses; nothing of it shows here.
//
// Document shape: an XML declaration, one root element carrying one attribute (the message
// name), and the record's fields as child elements. UTF-8; a reader accepts a leading
// byte-order mark and ignores everything from the first zero byte on (the wire terminator).
//
// Records describe themselves through IXmlSerializable::Serialize; XmlSerialize.h turns a
// field list into that operation, so most records never write it by hand.
//
// Safety: documents with a DOCTYPE are refused before any declaration in them takes effect,
// so there is no entity expansion, no external entity and no network access; nesting deeper
// than the parser's limit (256) fails. Errors are reported as HRESULTs only, never printed.
#pragma once

#include "platform/comlite/IStream.h"
#include "sdk/hvtl/CHeapStream.h"
#include "sdk/hvtl/CXmlReader.h"
#include "sdk/hvtl/CXmlWriter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace HVTL {

// Failures of the archive, in the facility of the system XML parser (0xC00CEExx).
// The input holds no root element (it is empty, or only a declaration, comments and
// whitespace).
constexpr HRESULT XML_E_INPUTEND = MakeHResult(0xC00CEE01u);
// A value holds a character XML 1.0 cannot carry (a control character other than tab,
// line feed and carriage return, or U+FFFE / U+FFFF); the write fails rather than produce
// a document no receiver can parse.
constexpr HRESULT XML_E_INVALIDCHAR = MakeHResult(0xC00CEE2Bu);
// The document is not well-formed XML: any other parser error, a truncated document, or
// content after the root element.
constexpr HRESULT XML_E_MALFORMED = MakeHResult(0xC00CEE2Du);
// The document carries a DOCTYPE; DTDs are never processed.
constexpr HRESULT XML_E_DTDPROHIBITED = MakeHResult(0xC00CEE3Au);
// Elements are nested deeper than the parser allows.
constexpr HRESULT XML_E_MAXDEPTH = MakeHResult(0xC00CEE81u);

// The mode argument of Serialize.
enum XmlMode : int {
    XML_MODE_READ = 1,
    XML_MODE_WRITE = 2,
};

// A record that reads and writes itself as the children of one element.
class IXmlSerializable {
public:
    virtual ~IXmlSerializable() = default;

    // Read mode (reader set, writer null): the reader stands on a child element whose local
    // name is `name`; the record reads it into the field of that name, or skips it with its
    // content when no field has that name. Write mode (writer set, reader null, name
    // empty): the record writes every field, in its fixed order, as child elements.
    virtual HRESULT Serialize(XmlMode mode, std::string_view name, CXmlReader* reader,
                              CXmlWriter* writer) = 0;
};

// One document in, or one document out. An archive object reads one document: ReadHead,
// then ReadBody. The static writers and ReadDocument need no object.
class CXmlArchive {
public:
    CXmlArchive() = default;
    ~CXmlArchive() = default;
    CXmlArchive(const CXmlArchive&) = delete;
    CXmlArchive& operator=(const CXmlArchive&) = delete;

    // Writes the whole document at the stream's position: the declaration, <root
    // attributeName="attributeValue"> (no attribute when attributeName is null or ""), the
    // record's fields, </root>, then directly one zero byte; seeks the stream back to its
    // start. On failure the stream may hold a partial document.
    static HRESULT WriteDocument(IStream* stream, const char* root, const char* attributeName,
                                 std::string_view attributeValue, IXmlSerializable& record);
    // The same into a new stream in a new holder. On success *document carries one
    // reference for the caller; on failure it is nullptr and nothing is left allocated.
    static HRESULT WriteDocument(const char* root, const char* attributeName,
                                 std::string_view attributeValue, IXmlSerializable& record,
                                 CHeapStreamBuffer** document);

    // Reads from the start of the stream up to the first element, which must be named
    // `root` exactly (else E_INVALIDARG), and stores the value of its attribute
    // attributeName in *value ("" when absent; untouched on failure). The archive keeps a
    // reference on the stream until it is destroyed or reads another head.
    HRESULT ReadHead(IStream* stream, std::string_view root, const char* attributeName,
                     std::string* value);
    // Reads the children of the root found by ReadHead into the record, then checks that
    // nothing but comments, processing instructions and whitespace follows the root (the
    // record may hold what was read when that check fails). E_INVALIDARG when the root is
    // not named `root`; E_UNEXPECTED without a head.
    HRESULT ReadBody(IXmlSerializable& record, std::string_view root);

    // ReadHead with attribute "method", then ReadBody, in one step.
    static HRESULT ReadDocument(IStream* stream, std::string_view root, IXmlSerializable& record,
                                std::string* method);

private:
    CXmlReader reader_;
};

} // namespace HVTL
