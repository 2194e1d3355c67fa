// The reader's fast path: one pass over a whole document of a strict, simple form of XML that
// checks it and lays it out as a flat list of nodes, which the reader then walks instead of
// libxml2's text reader. Included only by the archive's own sources and its tests.
//
// The form: UTF-8 without a byte-order mark; at most an XML declaration of the form writers
// produce; one root element; names of ASCII name characters without a colon; attributes in
// either quotes with no raw tab, CR or LF in their values and no duplicates; text and values
// of XML characters with the five predefined entities and character references; no CR at
// all; nesting to kMaxDepth. Anything else (comments, processing instructions, CDATA, a
// DOCTYPE, namespaces, other encodings, any error) is refused, and the reader gives that
// document to libxml2 untouched: a refusal is never a failure of the document.
#pragma once

#include "platform/comlite/IStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace HVTL::XmlScan {

enum class NodeKind : std::uint8_t {
    Element,
    Text,       // character data holding something besides whitespace
    Whitespace, // character data of spaces, tabs, line feeds and CRs only (after references)
    End,        // the end tag of an element written with start and end tags
};

// Offsets into the document (names, raw text) or into the decoded text (values with
// references); 32 bits suffice, documents are refused long before that.
struct Span {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    bool decoded = false; // in the decoded text rather than the document
};

struct Node {
    NodeKind kind = NodeKind::Element;
    bool empty = false;      // <X/>
    std::uint16_t depth = 0; // the root is 0
    Span text;               // name of an element or end, value of text
    std::uint32_t firstAttribute = 0;
    std::uint32_t attributes = 0;
};

struct Attribute {
    Span name;
    Span value;
};

class CDocumentScan {
public:
    // Deeper nesting is left to libxml2, where the reader holds it to CXmlReader::kMaxDepth.
    static constexpr std::size_t kMaxDepth = 64;
    // Longer documents go to libxml2, which reads them as they come instead of holding a
    // copy and a node list of the whole.
    static constexpr std::size_t kMaxDocument = 8u << 20;
    static constexpr std::size_t kMaxAttributes = 32;
    static constexpr std::size_t kMaxName = 1000;

    // Reads the stream from where it stands up to its first zero byte or its end and scans
    // that. False when reading fails, the document is too long or not of the form; the
    // stream's position is then undefined.
    bool Load(IStream* stream);
    // Scans `document` (without terminator). False when it is not of the form.
    bool Scan(std::string_view document);

    // Grown by a large document: not worth keeping for the next.
    bool Large() const
    {
        return document_.capacity() > (1u << 20) || nodes_.capacity() > (1u << 16);
    }

    const std::vector<Node>& Nodes() const { return nodes_; }
    const Attribute* AttributesOf(const Node& node) const
    {
        return attributes_.data() + node.firstAttribute;
    }
    std::string_view View(Span span) const
    {
        const std::string& base = span.decoded ? decoded_ : document_;
        return std::string_view(base.data() + span.offset, span.length);
    }

private:
    bool ScanLoaded();
    bool ScanDeclaration(std::size_t* at) const;
    bool ScanName(std::size_t* at, Span* name) const;
    bool ScanStartTag(std::size_t* at, std::size_t depth, bool* empty);
    bool ScanEndTag(std::size_t* at, Span open);
    // Character data up to the next '<' (or an attribute value up to `quote`).
    bool ScanText(std::size_t* at, char quote, Span* value, bool* whitespace);

    std::string document_;
    std::string decoded_;
    std::vector<Node> nodes_;
    std::vector<Attribute> attributes_;
};

// For tests: the calling thread's reads skip the fast path while disabled, and whether the
// thread's last document was read by it.
void SetFastPathEnabled(bool enabled);
bool FastPathEnabled();
bool LastReadWasFast();
void NoteRead(bool fast);

} // namespace HVTL::XmlScan
