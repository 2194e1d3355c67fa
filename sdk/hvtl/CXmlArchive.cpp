// The reading side of the archive and its entry points. A document of the plain form writers
// produce is checked and laid out by one scan (CXmlScan.h) and read from that; libxml2's text
// reader parses every other document. Both serve the same node walk below, so a record sees
// the same calls, values and results whichever path reads its document.
// Readers are reset for each document (a thread keeps one spare) and each is used by one
// thread at a time; the library's process-wide state is touched only by the one-time
// initialisation and by the per-thread error handlers saved and restored around each call.
#include "sdk/hvtl/CXmlArchive.h"

#include "sdk/hvtl/CXmlScan.h"
#include "sdk/hvtl/LibXmlGlue.h"

#include <libxml/xmlreader.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace HVTL {

using LibXml::CThreadErrorSilencer;
using LibXml::InitLibXml;
using LibXml::View;
using LibXml::X;

// ---------------------------------------------------------------------------------------
// Reader

// Before the root element, the input is watched for a DOCTYPE so that a DTD is refused
// before libxml2 parses any declaration in it (entity expansion included). The watch ends at
// the first thing that is neither whitespace, a comment nor a processing instruction.
namespace {

enum PrologState : std::uint8_t {
    kPrologText, // between markup
    kPrologLt,   // after '<'
    kPrologPi,   // inside <? ... ?>
    kPrologPiQ,  // after '?' inside a PI
    kPrologBang, // after "<!"
    kPrologDash, // after "<!-"
    kComment,    // inside <!-- ... -->
    kCommentD1,  // after '-' inside a comment
    kCommentD2,  // after "--" inside a comment
    kPrologDone, // root reached (or malformed: the parser reports it)
};

// Returns false when the byte shows a DOCTYPE.
bool WatchProlog(std::uint8_t* state, unsigned char c)
{
    switch (*state) {
    case kPrologText:
        if (c == '<') {
            *state = kPrologLt;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c < 0xBB) {
            // Byte-order marks (EF BB BF, FE FF, FF FE) pass; any other byte here ends the
            // prolog, and the parser judges it.
            *state = kPrologDone;
        }
        break;
    case kPrologLt:
        *state = c == '?' ? kPrologPi : c == '!' ? kPrologBang : kPrologDone;
        break;
    case kPrologPi:
        if (c == '?') {
            *state = kPrologPiQ;
        }
        break;
    case kPrologPiQ:
        *state = c == '>' ? kPrologText : c == '?' ? kPrologPiQ : kPrologPi;
        break;
    case kPrologBang:
        if (c == 'D') {
            return false; // "<!D" in the prolog can only begin a DOCTYPE
        }
        *state = c == '-' ? kPrologDash : kPrologDone;
        break;
    case kPrologDash:
        *state = c == '-' ? kComment : kPrologDone;
        break;
    case kComment:
        if (c == '-') {
            *state = kCommentD1;
        }
        break;
    case kCommentD1:
        *state = c == '-' ? kCommentD2 : kComment;
        break;
    case kCommentD2:
        *state = c == '>' ? kPrologText : kPrologDone;
        break;
    default:
        break;
    }
    return true;
}

} // namespace

// Setting up a text reader (parser context, dictionary, buffers) cost more than reading a
// short document with it, so each thread keeps the last reader it finished with and resets it
// for its next document instead. Freed when the thread ends.
class CSpareReader {
public:
    CSpareReader() = default;
    ~CSpareReader()
    {
        if (reader_ != nullptr) {
            xmlFreeTextReader(reader_);
        }
    }
    CSpareReader(const CSpareReader&) = delete;
    CSpareReader& operator=(const CSpareReader&) = delete;

    xmlTextReaderPtr Take() { return std::exchange(reader_, nullptr); }
    // Keeps `reader` (whose document is done with) unless one is kept already.
    void Give(xmlTextReaderPtr reader)
    {
        if (reader_ == nullptr) {
            reader_ = reader;
        } else {
            xmlFreeTextReader(reader);
        }
    }

private:
    xmlTextReaderPtr reader_ = nullptr;
};

thread_local CSpareReader tSpareReader;

// The fast path's buffers (document, decoded text, nodes) likewise stay with the thread for its
// next document, unless a large document grew them.
class CSpareScan {
public:
    XmlScan::CDocumentScan* Take()
    {
        if (scan_ != nullptr) {
            return scan_.release();
        }
        return new (std::nothrow) XmlScan::CDocumentScan;
    }
    void Give(XmlScan::CDocumentScan* scan)
    {
        std::unique_ptr<XmlScan::CDocumentScan> given(scan);
        if (scan_ == nullptr && !given->Large()) {
            scan_ = std::move(given);
        }
    }

private:
    std::unique_ptr<XmlScan::CDocumentScan> scan_;
};

thread_local CSpareScan tSpareScan;

CXmlReader::~CXmlReader()
{
    Close();
}

void CXmlReader::Close()
{
    if (reader_ != nullptr) {
        CThreadErrorSilencer silence;
        tSpareReader.Give(reader_);
        reader_ = nullptr;
    }
    if (scan_ != nullptr) {
        tSpareScan.Give(scan_);
        scan_ = nullptr;
    }
    at_ = 0;
    stream_.Reset();
    inputError_ = S_OK;
    inputEnded_ = false;
    sawInput_ = false;
    wideInput_ = false;
    prolog_ = kPrologText;
    parseError_ = 0;
    depthError_ = false;
}

int CXmlReader::OnInput(void* context, char* buffer, int length)
{
    auto* self = static_cast<CXmlReader*>(context);
    if (FAILED(self->inputError_)) {
        return -1;
    }
    if (self->inputEnded_ || length <= 0) {
        return 0;
    }
    ULONG got = 0;
    const HRESULT hr = self->stream_->Read(buffer, static_cast<ULONG>(length), &got);
    if (FAILED(hr)) {
        self->inputError_ = hr;
        return -1;
    }
    if (got == 0) {
        self->inputEnded_ = true;
        return 0;
    }
    if (!self->sawInput_) {
        // UTF-16 and UTF-32 put zero bytes inside characters; only byte-wide encodings end at
        // the first zero byte.
        self->sawInput_ = true;
        const auto b0 = static_cast<unsigned char>(buffer[0]);
        self->wideInput_ = b0 == 0 || b0 == 0xFE || b0 == 0xFF || (got > 1 && buffer[1] == 0);
    }
    for (ULONG i = 0; i < got; ++i) {
        const auto c = static_cast<unsigned char>(buffer[i]);
        if (c == 0) {
            if (self->wideInput_) {
                continue;
            }
            // The wire terminator (or a zero byte, which no UTF-8 document holds): the
            // document ends here.
            self->inputEnded_ = true;
            got = i;
            break;
        }
        if (self->prolog_ != kPrologDone && !WatchProlog(&self->prolog_, c)) {
            self->inputError_ = XML_E_DTDPROHIBITED;
            return -1;
        }
    }
    return static_cast<int>(got);
}

void CXmlReader::OnError(void* context, xmlError* error)
{
    auto* self = static_cast<CXmlReader*>(context);
    if (error == nullptr || error->level < XML_ERR_ERROR || self->parseError_ != 0) {
        return;
    }
    self->parseError_ = error->code != 0 ? error->code : XML_ERR_INTERNAL_ERROR;
    self->depthError_ = error->code == XML_ERR_INTERNAL_ERROR && error->message != nullptr &&
                        std::strstr(error->message, "depth") != nullptr;
}

bool CXmlReader::OpenFast(IStream* stream)
{
    Close();
    if (!XmlScan::FastPathEnabled() || FAILED(stream->Seek(0, STREAM_SEEK_SET, nullptr))) {
        return false;
    }
    XmlScan::CDocumentScan* scan = tSpareScan.Take();
    if (scan == nullptr) {
        return false;
    }
    bool accepted = false;
    try {
        accepted = scan->Load(stream);
    } catch (const std::bad_alloc&) {
        accepted = false; // libxml2 gets its chance, with less to hold
    }
    if (!accepted) {
        tSpareScan.Give(scan);
        return false;
    }
    scan_ = scan;
    at_ = 0; // the root element
    stream_ = CRefPtr<IStream>::Retain(stream);
    return true;
}

int CXmlReader::NodeType() const
{
    if (scan_ != nullptr) {
        const auto& nodes = scan_->Nodes();
        if (at_ >= nodes.size()) {
            return XML_READER_TYPE_NONE;
        }
        switch (nodes[at_].kind) {
        case XmlScan::NodeKind::Element:
            return XML_READER_TYPE_ELEMENT;
        case XmlScan::NodeKind::Text:
            return XML_READER_TYPE_TEXT;
        case XmlScan::NodeKind::Whitespace:
            return XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
        case XmlScan::NodeKind::End:
            return XML_READER_TYPE_END_ELEMENT;
        }
        return XML_READER_TYPE_NONE;
    }
    return reader_ != nullptr ? xmlTextReaderNodeType(reader_) : XML_READER_TYPE_NONE;
}

int CXmlReader::Depth() const
{
    if (scan_ != nullptr) {
        const auto& nodes = scan_->Nodes();
        return at_ < nodes.size() ? nodes[at_].depth : 0;
    }
    return xmlTextReaderDepth(reader_);
}

bool CXmlReader::IsEmptyElement() const
{
    if (scan_ != nullptr) {
        const auto& nodes = scan_->Nodes();
        return at_ < nodes.size() && nodes[at_].kind == XmlScan::NodeKind::Element &&
               nodes[at_].empty;
    }
    return xmlTextReaderIsEmptyElement(reader_) == 1;
}

std::string_view CXmlReader::LocalName() const
{
    if (scan_ != nullptr) {
        const auto& nodes = scan_->Nodes();
        // Names hold no colon here: the local name is the name.
        return at_ < nodes.size() && nodes[at_].kind != XmlScan::NodeKind::Text &&
                       nodes[at_].kind != XmlScan::NodeKind::Whitespace
                   ? scan_->View(nodes[at_].text)
                   : std::string_view();
    }
    return View(xmlTextReaderConstLocalName(reader_));
}

std::string_view CXmlReader::NodeValue() const
{
    if (scan_ != nullptr) {
        return scan_->View(scan_->Nodes()[at_].text);
    }
    return View(xmlTextReaderConstValue(reader_));
}

HRESULT CXmlReader::Open(IStream* stream)
{
    Close();
    HRESULT hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    stream_ = CRefPtr<IStream>::Retain(stream);
    // A reset reader reads its input as UTF-8 without looking at the first bytes, so only a
    // document that starts with four plain ASCII bytes (no byte-order mark, no zero bytes of
    // UTF-16 or UTF-32) may use one; any other start gets a new reader, which detects it.
    // A stream that fails here fails again, where the parser reads it, with the same result.
    unsigned char head[4] = {};
    ULONG got = 0;
    const bool peeked = SUCCEEDED(stream->Read(head, sizeof head, &got));
    hr = stream->Seek(0, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        stream_.Reset();
        return hr;
    }
    const bool plainStart =
        peeked && got == sizeof head &&
        std::all_of(head, head + sizeof head, [](unsigned char c) { return c != 0 && c < 0x80; });
    // No XML_PARSE_NOENT / DTDLOAD / DTDATTR: nothing from a DTD is ever applied.
    // XML_PARSE_HUGE lifts libxml2's own bound of 10,000,000 bytes on one text: a request the
    // server takes (up to its request bound) may carry a message text of several MB, and a
    // client never reads a document past its 1 MiB framing bound anyway. What else the
    // option lifts stays bounded here: DTDs (so entities) are refused before the parser sees
    // them, and nesting is held to kMaxDepth by Advance.
    constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_HUGE;
    reader_ = plainStart ? tSpareReader.Take() : nullptr;
    if (reader_ != nullptr &&
        xmlReaderNewIO(reader_, OnInput, nullptr, this, nullptr, nullptr, kOptions) != 0) {
        xmlFreeTextReader(reader_);
        reader_ = nullptr;
        if (FAILED(inputError_)) {
            return inputError_;
        }
    }
    if (reader_ == nullptr) {
        reader_ = xmlReaderForIO(OnInput, nullptr, this, nullptr, nullptr, kOptions);
    }
    if (reader_ == nullptr) {
        return FAILED(inputError_) ? inputError_ : E_OUTOFMEMORY;
    }
    xmlTextReaderSetStructuredErrorHandler(reader_, OnError, this);
    return S_OK;
}

HRESULT CXmlReader::Failure(int ret)
{
    // A reader reset for this document may give up on a prolog-only input before it has read
    // the input's end, where a new reader reads it all first; reading the rest through the
    // watch here makes the verdict the same for both.
    char rest[4096];
    while (!inputEnded_ && SUCCEEDED(inputError_) && prolog_ != kPrologDone &&
           OnInput(this, rest, sizeof rest) > 0) {
    }
    if (FAILED(inputError_)) {
        return inputError_;
    }
    if (depthError_) {
        return XML_E_MAXDEPTH;
    }
    if (inputEnded_ && prolog_ != kPrologDone) {
        return XML_E_INPUTEND; // nothing but a prolog, if that
    }
    return parseError_ == 0 && ret == 0 ? XML_E_INPUTEND : XML_E_MALFORMED;
}

HRESULT CXmlReader::Advance()
{
    if (scan_ != nullptr) {
        // The scan saw the whole document well-formed: past its last node is only its end,
        // which libxml2 reports as the end of input.
        if (at_ + 1 < scan_->Nodes().size()) {
            ++at_;
            return S_OK;
        }
        at_ = scan_->Nodes().size();
        return XML_E_INPUTEND;
    }
    if (reader_ == nullptr) {
        return E_UNEXPECTED;
    }
    const int ret = xmlTextReaderRead(reader_);
    // Recoverable errors (an undeclared namespace prefix) do not stop libxml2; they stop us.
    if (ret != 1 || parseError_ != 0 || FAILED(inputError_)) {
        return Failure(ret);
    }
    const int type = xmlTextReaderNodeType(reader_);
    if (type == XML_READER_TYPE_DOCUMENT_TYPE) {
        return XML_E_DTDPROHIBITED;
    }
    if (type == XML_READER_TYPE_ELEMENT && xmlTextReaderDepth(reader_) >= kMaxDepth) {
        return XML_E_MAXDEPTH;
    }
    return S_OK;
}

HRESULT CXmlReader::ReadElementValue(std::string_view* utf8)
{
    if (utf8 == nullptr) {
        return E_POINTER;
    }
    value_.clear();
    whitespace_.clear();
    *utf8 = {};
    if (!IsOpen() || NodeType() != XML_READER_TYPE_ELEMENT) {
        return E_UNEXPECTED;
    }
    if (IsEmptyElement()) {
        return S_OK;
    }
    const int depth = Depth();
    bool onlyWhitespace = true;
    // A fast-path text stays valid until the document closes: a value of one text node is
    // handed out in place, no copy.
    std::string_view single;
    int texts = 0;
    for (;;) {
        const HRESULT hr = Advance();
        if (FAILED(hr)) {
            return hr;
        }
        switch (NodeType()) {
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
            onlyWhitespace = false;
            if (scan_ != nullptr && texts == 0) {
                single = NodeValue();
            } else {
                if (scan_ != nullptr && texts == 1) {
                    value_.assign(single);
                }
                value_.append(NodeValue());
            }
            ++texts;
            break;
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            // Kept aside: it is the value only when the element holds nothing else.
            if (onlyWhitespace) {
                whitespace_.append(NodeValue());
            }
            break;
        case XML_READER_TYPE_ELEMENT:
            onlyWhitespace = false;
            break;
        case XML_READER_TYPE_END_ELEMENT:
            if (Depth() == depth) {
                if (onlyWhitespace) {
                    *utf8 = whitespace_;
                } else if (scan_ != nullptr && texts == 1) {
                    *utf8 = single;
                } else {
                    *utf8 = value_;
                }
                return S_OK;
            }
            break;
        default:
            break;
        }
    }
}

HRESULT CXmlReader::ReadAttribute(const char* name, std::string_view* utf8)
{
    if (name == nullptr || utf8 == nullptr) {
        return E_POINTER;
    }
    attribute_.clear();
    *utf8 = {};
    if (!IsOpen() || NodeType() != XML_READER_TYPE_ELEMENT) {
        return E_UNEXPECTED;
    }
    if (scan_ != nullptr) {
        const XmlScan::Node& node = scan_->Nodes()[at_];
        const XmlScan::Attribute* attributes = scan_->AttributesOf(node);
        const std::string_view wanted(name);
        for (std::uint32_t i = 0; i < node.attributes; ++i) {
            if (scan_->View(attributes[i].name) == wanted) {
                *utf8 = scan_->View(attributes[i].value);
                break;
            }
        }
        return S_OK;
    }
    xmlChar* value = xmlTextReaderGetAttribute(reader_, X(name));
    if (value != nullptr) {
        attribute_.assign(View(value));
        xmlFree(value);
    }
    *utf8 = attribute_;
    return S_OK;
}

HRESULT CXmlReader::FinishElement(int depth)
{
    // A hand-written Serialize may leave a child partly read; move past its end tag so the
    // next child is read at the right level.
    for (;;) {
        const int type = NodeType();
        const int at = Depth();
        if (at == depth && (type == XML_READER_TYPE_END_ELEMENT ||
                            (type == XML_READER_TYPE_ELEMENT && IsEmptyElement()))) {
            return S_OK;
        }
        if (at < depth) {
            return E_UNEXPECTED;
        }
        const HRESULT hr = Advance();
        if (FAILED(hr)) {
            return hr;
        }
    }
}

HRESULT CXmlReader::ReadRecord(IXmlSerializable& record)
{
    if (!IsOpen() || NodeType() != XML_READER_TYPE_ELEMENT) {
        return E_UNEXPECTED;
    }
    if (IsEmptyElement()) {
        return S_OK;
    }
    const int depth = Depth();
    for (;;) {
        HRESULT hr = Advance();
        if (FAILED(hr)) {
            return hr;
        }
        const int type = NodeType();
        if (type == XML_READER_TYPE_END_ELEMENT && Depth() == depth) {
            return S_OK;
        }
        if (type != XML_READER_TYPE_ELEMENT) {
            continue; // text, whitespace, comments and PIs between fields carry nothing
        }
        // Names come from the reader's dictionary (or the scanned document) and outlive the
        // node.
        const std::string_view name = LocalName();
        hr = record.Serialize(XML_MODE_READ, name, this, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        hr = FinishElement(depth + 1);
        if (FAILED(hr)) {
            return hr;
        }
    }
}

HRESULT CXmlReader::ReadToEnd()
{
    if (scan_ != nullptr) {
        at_ = scan_->Nodes().size(); // the scan saw only white space after the root
        return S_OK;
    }
    for (;;) {
        const int ret = xmlTextReaderRead(reader_);
        if (ret == 0 && parseError_ == 0 && SUCCEEDED(inputError_)) {
            return S_OK;
        }
        if (ret != 1 || parseError_ != 0 || FAILED(inputError_)) {
            return Failure(ret);
        }
    }
}

HRESULT CXmlReader::SkipElement()
{
    std::string_view ignored;
    return ReadElementValue(&ignored);
}

// ---------------------------------------------------------------------------------------
// Archive

HRESULT CXmlArchive::ReadHead(IStream* stream, std::string_view root, const char* attributeName,
                              std::string* value)
{
    if (stream == nullptr || attributeName == nullptr || value == nullptr) {
        return E_POINTER;
    }
    const bool fast = reader_.OpenFast(stream);
    XmlScan::NoteRead(fast);
    std::optional<CThreadErrorSilencer> silence;
    HRESULT hr = S_OK;
    if (!fast) {
        InitLibXml();
        silence.emplace();
        hr = reader_.Open(stream);
    }
    while (SUCCEEDED(hr) && reader_.NodeType() != XML_READER_TYPE_ELEMENT) {
        hr = reader_.Advance();
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (reader_.LocalName() != root) {
        return E_INVALIDARG;
    }
    std::string_view attribute;
    hr = reader_.ReadAttribute(attributeName, &attribute);
    if (FAILED(hr)) {
        return hr;
    }
    value->assign(attribute);
    return S_OK;
}

HRESULT CXmlArchive::ReadBody(IXmlSerializable& record, std::string_view root)
{
    if (!reader_.IsOpen()) {
        return E_UNEXPECTED;
    }
    std::optional<CThreadErrorSilencer> silence;
    if (reader_.reader_ != nullptr) {
        silence.emplace();
    }
    if (reader_.NodeType() != XML_READER_TYPE_ELEMENT || reader_.LocalName() != root) {
        return E_INVALIDARG;
    }
    const HRESULT hr = reader_.ReadRecord(record);
    // libxml2 parses a small document whole before it hands out the first node, so content
    // after the root would fail some documents and not others; checking to the end makes it
    // fail them all.
    return FAILED(hr) ? hr : reader_.ReadToEnd();
}

HRESULT CXmlArchive::ReadDocument(IStream* stream, std::string_view root, IXmlSerializable& record,
                                  std::string* method)
{
    if (method == nullptr) {
        return E_POINTER;
    }
    CXmlArchive archive;
    std::string head;
    HRESULT hr = archive.ReadHead(stream, root, "method", &head);
    if (SUCCEEDED(hr)) {
        hr = archive.ReadBody(record, root);
    }
    if (SUCCEEDED(hr)) {
        *method = std::move(head);
    }
    return hr;
}

} // namespace HVTL
