// A blocking loopback client that speaks the framing by hand, for the server's tests: it
// writes whatever bytes it is given and cuts what it reads at zero bytes. Every read is
// bounded by a time limit.
#pragma once

#include "sdk/hvtl/CHeapStream.h"
#include "sdk/protocol/MASMessages.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvtest {

// Parses one document text (terminator optional) into a record of the expected method.
template <Protocol::MASMessage R> HRESULT ParseDocument(const std::string& text, R* record)
{
    HVTL::CRefPtr<HVTL::CHeapStream> stream;
    HRESULT hr = HVTL::CHeapStream::Create(stream.AdoptOut());
    if (FAILED(hr)) {
        return hr;
    }
    hr = stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
    if (SUCCEEDED(hr)) {
        hr = Protocol::ReadMessageDocument(stream.get(), *record);
    }
    return hr;
}

// The "method" of a document text, or "" when its head cannot be read.
std::string MethodOf(const std::string& text);

// One HTTP/1.1 GET on 127.0.0.1 with "Connection: close". The status code (0 when no answer
// came in time) and the body as sent (Content-Length framing).
struct HttpAnswer {
    int status = 0;   // 0: no whole answer in time
    std::string head; // status line and header lines, each ending in CRLF
    std::string body;
};
HttpAnswer HttpGet(std::uint16_t port, const std::string& path, int timeoutMs = 5000);
// One request on a connection of its own to 127.0.0.1:port; a body is sent with its length,
// headerLines ("Name: value") after the request's own (a "Host:" line replaces its own).
HttpAnswer HttpRequest(std::uint16_t port, const std::string& method, const std::string& path,
                       const std::optional<std::string>& body, int timeoutMs = 5000,
                       const std::vector<std::string>& headerLines = {});

class RawClient {
public:
    explicit RawClient(std::uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Closed() const { return closed_; }
    bool SendBytes(const std::string& bytes);
    template <Protocol::MASMessage R> bool Send(R& record)
    {
        std::string bytes;
        return SUCCEEDED(Protocol::MessageBytes(record, &bytes)) && SendBytes(bytes);
    }

    // The next whole document (without its terminator), or nullopt when none arrives in time
    // or the server closed first.
    std::optional<std::string> Next(int timeoutMs = 5000);
    // Next(), which must be of method R, parsed.
    template <Protocol::MASMessage R> std::optional<R> NextAs(int timeoutMs = 5000)
    {
        auto text = Next(timeoutMs);
        R record;
        if (!text || FAILED(ParseDocument(*text, &record))) {
            return std::nullopt;
        }
        return record;
    }
    // Everything until the server closes (true) or the limit passes (false); what was read
    // (beyond the documents already taken) goes to *rest.
    bool WaitClosed(int timeoutMs = 5000, std::string* rest = nullptr);
    // At least `count` raw bytes, or fewer if the server closed or the limit passed.
    std::string ReadRaw(std::size_t count, int timeoutMs = 5000);

    // Registers with the demo account; the Result of res_regist, or -1 without an answer.
    int RegisterDemo();

private:
    // One read into pending_; false on close, error or time-out.
    bool ReadSome(int timeoutMs);

    int fd_ = -1;
    bool closed_ = false;
    std::string pending_;
};

} // namespace orvtest
