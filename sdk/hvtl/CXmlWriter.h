// The writing side of the XML archive (CXmlArchive.h), offered to records while a document is
// written. The document is built in memory and reaches the stream in one write.
//
// Layout (what receivers of these documents have always been sent): a line per element,
// indented one space per level below the root; a value directly between its tags; an element
// with child elements closes on a line of its own; no line break after the root's end tag.
#pragma once

#include "platform/comlite/IStream.h"
#include "sdk/hvtl/CObject.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace HVTL {

class IXmlSerializable;

// The writing side offered to records. Only the archive creates one; one thread uses it.
// Every element is closed with a full end tag: an empty value is written as <X></X>.
class CXmlWriter {
public:
    CXmlWriter(const CXmlWriter&) = delete;
    CXmlWriter& operator=(const CXmlWriter&) = delete;

    // <name>value</name>
    HRESULT WriteElement(const char* name, std::string_view utf8);
    // <name attribute="key">value</name>
    HRESULT WriteElement(const char* name, const char* attribute, std::string_view key,
                         std::string_view utf8);
    // <name> the record's fields </name>
    HRESULT WriteRecord(const char* name, IXmlSerializable& record);

    // For records that write by hand; every StartElement needs its EndElement.
    HRESULT StartElement(const char* name);
    HRESULT WriteAttribute(const char* name, std::string_view utf8);
    HRESULT WriteText(std::string_view utf8);
    HRESULT EndElement();

private:
    friend class CXmlArchive;
    CXmlWriter() = default;
    ~CXmlWriter() = default;

    void CloseStartTag(); // writes the '>' still owed by the innermost start tag
    void Indent();        // one space per open element below the root
    HRESULT Escape(std::string_view utf8, bool attribute); // appends to out_

    std::string out_;                 // the document so far
    std::string names_;               // the open elements' names, each ended by a zero byte
    std::vector<std::size_t> opened_; // where each open element's name starts in names_
    bool tagOpen_ = false;            // "<name" (and attributes) written, '>' not yet
    bool indentEnd_ = true;           // the next end tag goes on a line of its own
};

} // namespace HVTL
