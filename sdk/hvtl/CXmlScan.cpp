// The fast path's scan: every byte is looked at once, markup and text alike; what the scan is
// not sure libxml2 reads the same way it refuses.
#include "sdk/hvtl/CXmlScan.h"

#include "sdk/hvtl/XmlText.h"

#include <cstring>
#include <initializer_list>

namespace HVTL::XmlScan {

namespace {

// These are thread_local, so each thread has its own switch and its own last-read flag. Both start
// false, so the fast path starts enabled and no read is reported as fast.
thread_local bool tFastDisabled = false;
thread_local bool tLastFast = false;

// XML's white space, less CR: a raw CR would be turned into a line feed by libxml2.
inline bool IsSpace(unsigned char c)
{
    return c == ' ' || c == '\n' || c == '\t';
}

// Only ASCII letters and underscore may start a name. A '!' or '?' therefore fails here, which
// refuses comments, PIs and DOCTYPEs.
inline bool IsNameStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool IsNameChar(unsigned char c)
{
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Called only with a character DecodeReference accepted. Example: U+00E9 is below 0x800 and gives
// 0xC0|0x03 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The reference at s (just after '&') up to its ';': its character and length, or 0.
std::size_t DecodeReference(std::string_view s, char32_t* c)
{
    // Only 12 bytes are searched, because the longest body accepted is '#x' plus 8 digits. A lone
    // '&' is refused without scanning on, and so is "&;".
    const std::size_t semicolon = s.substr(0, 12).find(';');
    if (semicolon == std::string_view::npos || semicolon == 0) {
        return 0;
    }
    const std::string_view body = s.substr(0, semicolon);
    if (body[0] != '#') {
        if (body == "amp") {
            *c = '&';
        } else if (body == "lt") {
            *c = '<';
        } else if (body == "gt") {
            *c = '>';
        } else if (body == "quot") {
            *c = '"';
        } else if (body == "apos") {
            *c = '\'';
        } else {
            return 0; // any other entity needs a DTD
        }
        return semicolon + 1;
    }
    // Only a lowercase 'x' selects hex; in "&#X41;" the 'X' fails as a decimal digit and the
    // reference is refused.
    const bool hex = body.size() > 1 && body[1] == 'x';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // The 8-digit cap keeps the sum within char32_t. Example: "#x41;" gives value 0x41 and returns
    // 5, the body plus ';'.
    if (digits.empty() || digits.size() > 8) {
        return 0;
    }
    char32_t value = 0;
    for (const char d : digits) {
        unsigned digit = 0;
        if (d >= '0' && d <= '9') {
            digit = static_cast<unsigned>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
            digit = static_cast<unsigned>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
            digit = static_cast<unsigned>(d - 'A' + 10);
        } else {
            return 0;
        }
        value = value * (hex ? 16 : 10) + digit;
    }
    // A reference to a character the check rejects is left to libxml2 to judge.
    if (!XmlText::IsXmlChar(value)) {
        return 0;
    }
    *c = value;
    return semicolon + 1;
}

} // namespace

void SetFastPathEnabled(bool enabled)
{
    // Affects only the calling thread.
    tFastDisabled = !enabled;
}

bool FastPathEnabled()
{
    return !tFastDisabled;
}

bool LastReadWasFast()
{
    return tLastFast;
}

void NoteRead(bool fast)
{
    // Stored for LastReadWasFast on this thread only.
    tLastFast = fast;
}

bool CDocumentScan::Load(IStream* stream)
{
    // The stream is read in growing pieces; a zero byte ends the document as on the wire.
    document_.clear();
    // Pieces start at 4096 bytes and double until they reach 262144 (256 << 10), then stay at that
    // size. A small document takes one read, and a large one takes few calls.
    std::size_t piece = 4096;
    for (;;) {
        const std::size_t size = document_.size();
        // The check comes before each read, so the last piece may carry the document past the
        // limit. The final check in ScanLoaded refuses that.
        if (size >= kMaxDocument) {
            return false;
        }
        if (document_.capacity() < size + piece) {
            document_.reserve(size + piece);
        }
        // resize_and_overwrite would spare the fill; the fill is small next to the scan.
        document_.resize(size + piece);
        ULONG got = 0;
        const HRESULT hr = stream->Read(document_.data() + size, static_cast<ULONG>(piece), &got);
        // A count above what was asked would make the resize below include bytes never read.
        if (FAILED(hr) || got > piece) {
            return false;
        }
        // Only the new bytes are searched; the document is cut at the zero byte, and bytes after
        // it are ignored.
        const void* zero = std::memchr(document_.data() + size, 0, got);
        if (zero != nullptr) {
            document_.resize(
                static_cast<std::size_t>(static_cast<const char*>(zero) - document_.data()));
            break;
        }
        document_.resize(size + got);
        // The resize comes first, so that at the end of the stream the size is exactly the bytes
        // read.
        if (got == 0) {
            break;
        }
        if (piece < (256u << 10)) {
            piece *= 2;
        }
    }
    return ScanLoaded();
}

bool CDocumentScan::Scan(std::string_view document)
{
    if (document.size() >= kMaxDocument) {
        return false;
    }
    // The copy is needed because every Span points into document_ rather than into the caller's
    // text.
    document_.assign(document);
    return ScanLoaded();
}

bool CDocumentScan::ScanDeclaration(std::size_t* at) const
{
    // The forms writers produce: version 1.0, then optionally the UTF-8 encoding and a
    // standalone declaration, one space before each.
    std::string_view s = document_;
    if (s.substr(0, 5) != "<?xml") {
        // With no declaration *at stays where it was, and the scan begins at offset 0.
        return true; // none
    }
    s.remove_prefix(5);
    // On a match s moves past the closing quote, which must be the same quote that opened the
    // value. On a mismatch s is untouched, so an absent optional pseudo-attribute lets the next
    // one be tried.
    const auto take = [&s](std::string_view name, std::initializer_list<std::string_view> values) {
        // ' name="value"' or ' name='value''
        if (s.size() < name.size() + 3 || s[0] != ' ' || s.substr(1, name.size()) != name ||
            s[name.size() + 1] != '=' ||
            (s[name.size() + 2] != '"' && s[name.size() + 2] != '\'')) {
            return false;
        }
        const char quote = s[name.size() + 2];
        const std::string_view rest = s.substr(name.size() + 3);
        for (const std::string_view value : values) {
            // The > comparison makes sure the closing-quote byte exists before it is read.
            if (rest.size() > value.size() && rest.substr(0, value.size()) == value &&
                rest[value.size()] == quote) {
                s = rest.substr(value.size() + 1);
                return true;
            }
        }
        return false;
    };
    // "<?xml-stylesheet" also begins with "<?xml", but it fails here and the document is refused.
    if (!take("version", {"1.0"})) {
        return false;
    }
    // Any other encoding is not consumed here; it is left in s and fails the "?>" check.
    take("encoding", {"UTF-8", "utf-8"});
    take("standalone", {"yes", "no"});
    if (s.substr(0, 2) != "?>") {
        return false;
    }
    *at = document_.size() - s.size() + 2;
    return true;
}

bool CDocumentScan::ScanName(std::size_t* at, Span* name) const
{
    const std::size_t start = *at;
    const std::size_t n = document_.size();
    if (start >= n || !IsNameStart(static_cast<unsigned char>(document_[start]))) {
        return false;
    }
    std::size_t i = start + 1;
    while (i < n && IsNameChar(static_cast<unsigned char>(document_[i]))) {
        ++i;
    }
    // A colon, or a name character outside ASCII, is left to libxml2.
    if (i - start > kMaxName ||
        (i < n && (document_[i] == ':' || static_cast<unsigned char>(document_[i]) >= 0x80))) {
        return false;
    }
    *name = Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i - start), false};
    *at = i;
    return true;
}

// quote '<' means character data; a quote character means an attribute value. A Span stays in the
// raw document unless a reference appears. Then the text up to each reference is appended to
// decoded_ through `copied`. Example: "a&amp;b<" puts "a&b" in decoded_, a decoded Span of length
// 3.
bool CDocumentScan::ScanText(std::size_t* at, char quote, Span* value, bool* whitespace)
{
    const char* s = document_.data();
    const std::size_t n = document_.size();
    const std::size_t start = *at;
    const bool attribute = quote != '<';
    const std::size_t decodedStart = decoded_.size();
    std::size_t copied = start; // raw bytes before this are in decoded_ (once a reference is)
    bool references = false;
    bool blank = true;
    std::size_t i = start;
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(quote)) {
            break;
        }
        if (c >= 0x80) {
            char32_t code = 0;
            // The bytes are decoded only to check them; the raw bytes stay in the value.
            const std::size_t length = XmlText::DecodeUtf8(std::string_view(s + i, n - i), &code);
            if (length == 0 || !XmlText::IsXmlChar(code)) {
                return false;
            }
            blank = false;
            i += length;
        } else if (c == '&') {
            char32_t code = 0;
            const std::size_t length =
                DecodeReference(std::string_view(s + i + 1, n - i - 1), &code);
            if (length == 0) {
                return false;
            }
            references = true;
            decoded_.append(s + copied, i - copied);
            AppendUtf8(decoded_, code);
            // Whitespace written as a reference, such as &#32; or &#13;, keeps the text blank, so
            // it can still form a Whitespace node.
            if (code != ' ' && code != '\n' && code != '\t' && code != '\r') {
                blank = false;
            }
            i += 1 + length;
            copied = i;
        } else if (c >= 0x20) {
            // In text the loop already stopped at '<', so only an attribute value reaches this.
            if (c == '<') {
                return false; // only in an attribute value: text stops at '<'
            }
            // s[i-1] and s[i-2] stay inside the document, because text starts right after a tag's
            // '>'. When i is the start, s[i-1] is that '>' and the test stops.
            if (c == '>' && !attribute && s[i - 1] == ']' && s[i - 2] == ']') {
                return false; // "]]>" may not stand in text (the text follows a '>')
            }
            if (c != ' ') {
                blank = false;
            }
            ++i;
        } else if ((c == '\n' || c == '\t') && !attribute) {
            ++i; // libxml2 turns a raw tab or line feed in an attribute value into a space
        } else {
            return false; // CR (line ends are normalised) or a control character
        }
    }
    if (i >= n) {
        return false; // the document ends inside an element or a value
    }
    if (references) {
        decoded_.append(s + copied, i - copied);
        *value = Span{static_cast<std::uint32_t>(decodedStart),
                      static_cast<std::uint32_t>(decoded_.size() - decodedStart), true};
    } else {
        *value =
            Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i - start), false};
    }
    *whitespace = blank;
    *at = i;
    return true;
}

// *at stands just past '<'. firstAttribute marks where this element's attributes begin in
// attributes_. They stay contiguous, because children are scanned only after this tag closes. The
// node is pushed only once the whole tag has scanned.
bool CDocumentScan::ScanStartTag(std::size_t* at, std::size_t depth, bool* empty)
{
    const char* s = document_.data();
    const std::size_t n = document_.size();
    Node node;
    node.kind = NodeKind::Element;
    node.depth = static_cast<std::uint16_t>(depth);
    node.firstAttribute = static_cast<std::uint32_t>(attributes_.size());
    std::size_t i = *at;
    if (!ScanName(&i, &node.text)) {
        return false;
    }
    for (;;) {
        bool spaced = false;
        while (i < n && IsSpace(static_cast<unsigned char>(s[i]))) {
            ++i;
            spaced = true;
        }
        if (i >= n) {
            return false;
        }
        if (s[i] == '>') {
            ++i;
            break;
        }
        if (s[i] == '/') {
            if (i + 1 >= n || s[i + 1] != '>') {
                return false;
            }
            i += 2;
            node.empty = true;
            break;
        }
        Attribute attribute;
        // An attribute must follow whitespace, so '<a b="1"c="2">' is refused at c; at most
        // kMaxAttributes (32) are taken.
        if (!spaced || node.attributes >= kMaxAttributes || !ScanName(&i, &attribute.name)) {
            return false;
        }
        // xmlns and xml:* belong to namespaces; the "xml" prefix is reserved for them.
        const std::string_view name = View(attribute.name);
        // The |0x20 folds case, so a name starting "xml", "XML" or "Xml" is refused, xmlns
        // included.
        if (name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
            (name[2] | 0x20) == 'l') {
            return false;
        }
        // A linear compare against at most 31 earlier names of the same element.
        for (std::uint32_t k = 0; k < node.attributes; ++k) {
            if (View(attributes_[node.firstAttribute + k].name) == name) {
                return false; // a duplicate is an error
            }
        }
        while (i < n && IsSpace(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
        if (i >= n || s[i] != '=') {
            return false;
        }
        ++i;
        while (i < n && IsSpace(static_cast<unsigned char>(s[i]))) {
            ++i;
        }
        if (i >= n || (s[i] != '"' && s[i] != '\'')) {
            return false;
        }
        const char quote = s[i++];
        bool blank = false;
        if (!ScanText(&i, quote, &attribute.value, &blank)) {
            return false;
        }
        ++i; // the closing quote
        attributes_.push_back(attribute);
        ++node.attributes;
    }
    nodes_.push_back(node);
    *empty = node.empty;
    *at = i;
    return true;
}

bool CDocumentScan::ScanEndTag(std::size_t* at, Span open)
{
    // *at stands just past "</". The name must equal the innermost open element's name byte for
    // byte; whitespace may come before '>'.
    std::size_t i = *at;
    Span name;
    if (!ScanName(&i, &name) || View(name) != View(open)) {
        return false;
    }
    const std::size_t n = document_.size();
    while (i < n && IsSpace(static_cast<unsigned char>(document_[i]))) {
        ++i;
    }
    if (i >= n || document_[i] != '>') {
        return false;
    }
    *at = i + 1;
    return true;
}

bool CDocumentScan::ScanLoaded()
{
    // Cleared so that a scan object used for several documents keeps nothing of the last one.
    decoded_.clear();
    nodes_.clear();
    attributes_.clear();
    const char* s = document_.data();
    const std::size_t n = document_.size();
    std::size_t i = 0;
    if (!ScanDeclaration(&i)) {
        return false;
    }
    // The names of the unclosed elements, innermost at open[depth-1]; the check before each start
    // tag keeps depth within the 64 entries.
    Span open[kMaxDepth];
    std::size_t depth = 0;
    bool inRoot = false;
    do {
        // Inside the root, anything not at '<' is character data, stored at the depth of a child
        // of the innermost open element.
        if (inRoot && s[i] != '<') {
            Span value;
            bool blank = false;
            if (!ScanText(&i, '<', &value, &blank)) {
                return false;
            }
            Node node;
            node.kind = blank ? NodeKind::Whitespace : NodeKind::Text;
            node.depth = static_cast<std::uint16_t>(depth);
            node.text = value;
            nodes_.push_back(node);
            // ScanText succeeds only when it stops at a '<', so the next pass starts on a tag.
            continue; // text ends at a '<'
        }
        // Before the root only spaces, tabs and line feeds may stand.
        if (!inRoot) {
            while (i < n && IsSpace(static_cast<unsigned char>(s[i]))) {
                ++i;
            }
            if (i >= n || s[i] != '<') {
                return false;
            }
            inRoot = true;
        }
        // "</" at depth 0 would close nothing.
        if (i + 1 < n && s[i + 1] == '/') {
            if (depth == 0) {
                return false;
            }
            i += 2;
            if (!ScanEndTag(&i, open[depth - 1])) {
                return false;
            }
            --depth;
            Node node;
            node.kind = NodeKind::End;
            node.depth = static_cast<std::uint16_t>(depth);
            // After the decrement, open[depth] still holds the closed name, and the End node's
            // depth equals its start node's depth.
            node.text = open[depth];
            nodes_.push_back(node);
        } else {
            if (depth >= kMaxDepth) {
                return false;
            }
            ++i;
            bool empty = false;
            if (!ScanStartTag(&i, depth, &empty)) {
                return false;
            }
            // An element written as <X/> opens nothing and gets no End node. A root written that
            // way ends the loop after one pass.
            if (!empty) {
                open[depth++] = nodes_.back().text;
            }
        }
        // This keeps s[i] readable at the top of the next pass.
        if (depth > 0 && i >= n) {
            return false; // truncated
        }
    } while (depth > 0);
    // After the root only white space.
    while (i < n && IsSpace(static_cast<unsigned char>(s[i]))) {
        ++i;
    }
    // After the root only spaces, tabs and line feeds may follow. Anything else, such as a comment
    // or a second element, is refused.
    return i == n && document_.size() < kMaxDocument;
}

} // namespace HVTL::XmlScan
