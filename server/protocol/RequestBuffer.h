// One request document as the server collects it from a connection, up to and including its
// terminator. The framing is the client's (HVTL::CutMessages); only the bound differs: the
// client refuses answers past 1 MiB, while a request to every row of a large workbook is
// several MB (65,000 receivers, each a ciphered number in its own element, come to about
// 6 MB), so the server reads requests up to kMaxRequest. A longer one is not read but
// answered: its head is kept (the method and the fields that say which request it is), the
// rest skipped up to its terminator, and the document completes as Oversized().
#pragma once

#include "sdk/hvtl/CHeapStream.h"
#include "sdk/hvtl/CObject.h"
#include "sdk/hvtl/CSocketBufferXml.h"
#include "sdk/hvtl/ISocketBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace OrvServer {

class CRequestBuffer : public HVTL::ISocketReceiveBuffer {
public:
    // Longest request read, terminator included: ten times the largest workbook send.
    static constexpr std::uint32_t kMaxRequest = 64u * 1024 * 1024;
    // What is kept of a longer request: its head, where every request names its method and,
    // ahead of any long field, what identifies it (a send's CustomMessageID comes before its
    // receivers and content).
    static constexpr std::size_t kKeptHead = 64 * 1024;
    // A document past this in all without a terminator is no request at all.
    static constexpr std::uint64_t kMostSkipped = 4ull * kMaxRequest;

    // A new empty buffer in *buffer. E_POINTER, E_OUTOFMEMORY.
    static HRESULT Create(HVTL::CRefPtr<CRequestBuffer>* buffer);

    // Takes the bytes up to and including the first zero byte (all of them when there is
    // none). Past kMaxRequest only the first kKeptHead bytes are kept; HR_BAD_LENGTH once
    // the document runs past kMostSkipped without a terminator.
    HRESULT Append(const std::uint8_t* bytes, std::size_t count, std::size_t* consumed) override;
    bool IsComplete() const override { return complete_; }
    // The document ran past kMaxRequest: Stream() holds its first kKeptHead bytes and a
    // terminator, and Length() says how long it was.
    bool Oversized() const { return oversized_; }
    // Bytes of the document seen so far, terminator included.
    std::uint64_t Length() const { return length_; }

    // The stream holding the document once complete (empty before); no reference is added.
    HVTL::CHeapStream* Stream() const { return stream_.get(); }
    const std::uint8_t* Data() const { return stream_->Data(); } // once complete
    std::uint32_t Size() const { return stream_->Size(); }
    // The document text without its terminator.
    std::size_t TextSize() const { return Size() - (IsComplete() && Size() ? 1 : 0); }

protected:
    CRequestBuffer() = default;
    ~CRequestBuffer() override = default;

private:
    // Collected here (growing geometrically) and moved into stream_ in one write when the
    // terminator arrives: a heap stream grows by a fixed unit, which for a request of many MB
    // meant copying it over and over.
    std::string pending_;
    HVTL::CRefPtr<HVTL::CHeapStream> stream_;
    std::uint64_t length_ = 0;
    bool oversized_ = false;
    bool complete_ = false;
};

} // namespace OrvServer
