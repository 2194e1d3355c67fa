// One request document as the server collects it from a connection, up to and including its
// terminator. The framing is the client's (HVTL::CutMessages); only the bound differs: the
// client refuses answers past 1 MiB, while a request to every row of a large workbook is
// several MB (65,000 receivers, each a ciphered number in its own element, come to about
// 6 MB), so the server takes requests up to kMaxRequest and closes a session whose document
// runs past it.
#pragma once

#include "sdk/hvtl/CHeapStream.h"
#include "sdk/hvtl/CSocketBufferXml.h"
#include "sdk/hvtl/CObject.h"
#include "sdk/hvtl/ISocketBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace OrvServer {

class CRequestBuffer : public HVTL::ISocketReceiveBuffer {
public:
    // Longest request accepted, terminator included: ten times the largest workbook send.
    static constexpr std::uint32_t kMaxRequest = 64u * 1024 * 1024;

    // A new empty buffer in *buffer. E_POINTER, E_OUTOFMEMORY.
    static HRESULT Create(HVTL::CRefPtr<CRequestBuffer>* buffer);

    // Takes the bytes up to and including the first zero byte (all of them when there is
    // none). HR_BAD_LENGTH once the document holds more than kMaxRequest bytes.
    HRESULT Append(const std::uint8_t* bytes, std::size_t count, std::size_t* consumed) override;
    bool IsComplete() const override { return complete_; }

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
    bool complete_ = false;
};

} // namespace OrvServer
