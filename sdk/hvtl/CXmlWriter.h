// The writing side of the XML archive (CXmlArchive.h), offered to records while a document is
// written.
#pragma once

#include "platform/comlite/IStream.h"
#include "sdk/hvtl/CObject.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct _xmlTextWriter;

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
    ~CXmlWriter();

    HRESULT Open(IStream* stream);
    HRESULT Finish(); // flushes and closes the libxml2 writer
    HRESULT Failure() const;
    HRESULT Escape(std::string_view utf8, bool attribute);
    HRESULT Put(const char* bytes, std::size_t count);

    static int OnOutput(void* context, const char* buffer, int length);

    _xmlTextWriter* writer_ = nullptr;
    IStream* stream_ = nullptr; // borrowed for the duration of one WriteDocument
    HRESULT outputError_ = S_OK;
    std::string heldBack_; // trailing whitespace not yet written
    std::string escaped_;  // scratch for Escape
};

} // namespace HVTL
