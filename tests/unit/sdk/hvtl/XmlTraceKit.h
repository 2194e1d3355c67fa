// A record that reads whatever it is offered and writes down every call it makes on the reader
// and what came back: the names offered, values, attributes, nested records and HRESULTs.
// Two reads of one document that give the same trace looked the same to every record.
//
// What it does with a child depends on the child's name's first letter, so that documents
// can steer it: R reads a nested trace record, S skips, P reads only an attribute and leaves
// the rest for the reader to pass over, E ends the read with a failure of its own, D reads
// the value and then tries every call again on the consumed element; anything else reads the
// value.
#pragma once

#include "sdk/hvtl/CHeapStream.h"
#include "sdk/hvtl/CXmlArchive.h"
#include "sdk/hvtl/CXmlScan.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace HVTL::XmlTraceKit {

constexpr HRESULT kRecordFailure = MakeHResult(0x80040E99u);

inline void Note(std::string& trace, std::string_view what, HRESULT hr, std::string_view value = {})
{
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
    trace.append(what).append(" ").append(code);
    if (!value.empty() || SUCCEEDED(hr)) {
        trace.append(" [").append(value).append("]");
    }
    trace.push_back('\n');
}

class CTraceRecord : public IXmlSerializable {
public:
    explicit CTraceRecord(std::string& trace, int level = 0) : trace_(trace), level_(level) {}

    HRESULT Serialize(XmlMode mode, std::string_view name, CXmlReader* reader,
                      CXmlWriter* writer) override
    {
        if (mode != XML_MODE_READ || reader == nullptr || writer != nullptr) {
            return E_INVALIDARG;
        }
        trace_.append(static_cast<std::size_t>(level_) * 2, ' ').append("<").append(name);
        trace_.push_back('\n');
        std::string_view text;
        HRESULT hr = reader->ReadAttribute("a", &text);
        Note(trace_, "attr a", hr, text);
        hr = reader->ReadAttribute("seqNo", &text);
        Note(trace_, "attr seqNo", hr, text);
        switch (name.empty() ? '\0' : name[0]) {
        case 'R': {
            CTraceRecord inner(trace_, level_ + 1);
            hr = reader->ReadRecord(inner);
            Note(trace_, "record", hr);
            return hr;
        }
        case 'S':
            hr = reader->SkipElement();
            Note(trace_, "skip", hr);
            return hr;
        case 'P':
            return S_OK;
        case 'E':
            return kRecordFailure;
        case 'D': {
            hr = reader->ReadElementValue(&text);
            Note(trace_, "value", hr, text);
            hr = reader->ReadElementValue(&text);
            Note(trace_, "value again", hr, text);
            hr = reader->ReadAttribute("a", &text);
            Note(trace_, "attr after", hr, text);
            CTraceRecord inner(trace_, level_ + 1);
            hr = reader->ReadRecord(inner);
            Note(trace_, "record after", hr);
            hr = reader->SkipElement();
            Note(trace_, "skip after", hr);
            return S_OK;
        }
        default:
            hr = reader->ReadElementValue(&text);
            Note(trace_, "value", hr, text);
            return hr;
        }
    }

private:
    std::string& trace_;
    int level_;
};

// Reads `bytes` as a received document: the head of root MAS with its method, the body into a
// trace record, then the body once more (which finds nothing to read). `fast` false sends the
// document to libxml2; *tookFast tells whether the fast path read it.
inline std::string Trace(std::string_view bytes, bool fast, bool* tookFast = nullptr)
{
    std::string trace;
    CRefPtr<CHeapStream> stream;
    if (FAILED(CHeapStream::Create(stream.AdoptOut())) ||
        FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr))) {
        return "no stream";
    }
    XmlScan::SetFastPathEnabled(fast);
    {
        CXmlArchive archive;
        std::string method = "untouched";
        HRESULT hr = archive.ReadHead(stream.get(), "MAS", "method", &method);
        Note(trace, "head", hr, method);
        if (tookFast != nullptr) {
            *tookFast = XmlScan::LastReadWasFast();
        }
        CTraceRecord record(trace);
        hr = archive.ReadBody(record, "MAS");
        Note(trace, "body", hr);
        hr = archive.ReadBody(record, "MAS");
        Note(trace, "body again", hr);
    }
    XmlScan::SetFastPathEnabled(true);
    return trace;
}

} // namespace HVTL::XmlTraceKit
