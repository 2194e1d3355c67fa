// Message framing on the wire: every message is one XML document followed by a single zero
// byte. No length prefix, no header; a zero byte cannot occur inside a UTF-8 document, so
// the first one ends the message.
#pragma once

#include "platform/comlite/Win32Errors.h"
#include "sdk/hvtl/CHeapStream.h"
#include "sdk/hvtl/CObject.h"
#include "sdk/hvtl/ISocketBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace HVTL {

// A message that grew past the limit before its terminator.
constexpr HRESULT HR_BAD_LENGTH = HRESULT_FROM_WIN32(ERROR_BAD_LENGTH);

// A send buffer over one finished document (anything with AddRef, Release, Data, Size).
// The bytes are handed out from the document itself: no copy besides the staging buffer.
template <class TDocument> class CSocketSendBufferT : public ISocketSendBuffer {
public:
    // Takes a reference on the document; everything of it is to be sent.
    void Attach(TDocument* document)
    {
        document_ = CRefPtr<TDocument>::Retain(document);
        remaining_ = document_ ? document_->Size() : 0;
    }
    // The document; no reference is added.
    TDocument* Document() const { return document_.get(); }

    std::uint64_t Size() const override { return document_ ? document_->Size() : 0; }
    std::uint64_t Remaining() const override { return remaining_; }
    std::size_t CopyNext(void* destination, std::size_t room) override
    {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(room, remaining_));
        if (n == 0)
            return 0;
        std::memcpy(destination, document_->Data() + (Size() - remaining_), n);
        remaining_ -= n;
        return n;
    }
    const std::uint8_t* Data() const override { return document_ ? document_->Data() : nullptr; }

protected:
    CSocketSendBufferT() = default;
    ~CSocketSendBufferT() override = default;

private:
    std::uint64_t remaining_ = 0;
    CRefPtr<TDocument> document_;
};

// An outgoing XML message. Create with CObject<CSocketSendBufferXml>::CreateInstance().
class CSocketSendBufferXml : public CSocketSendBufferT<CHeapStreamBuffer> {};

// An incoming XML message, collected up to and including its terminator.
class CSocketReceiveBufferXml : public ISocketReceiveBuffer {
public:
    // Longest message accepted, terminator included.
    static constexpr std::uint32_t kMaxMessage = 0x100000;

    // A new empty buffer in *buffer. E_POINTER, E_OUTOFMEMORY.
    static HRESULT Create(CRefPtr<CSocketReceiveBufferXml>* buffer);

    // Takes the bytes up to and including the first zero byte (all of them when there is
    // none). HR_BAD_LENGTH once the message holds more than kMaxMessage bytes.
    HRESULT Append(const std::uint8_t* bytes, std::size_t count, std::size_t* consumed) override;
    bool IsComplete() const override { return complete_ != 0; }

    // The stream holding the message; no reference is added.
    CHeapStream* Stream() const { return stream_.get(); }
    // The message bytes, terminator included once complete.
    const std::uint8_t* Data() const { return stream_->Data(); }
    std::uint32_t Size() const { return stream_->Size(); }
    // The document text without its terminator.
    std::size_t TextSize() const { return Size() - (IsComplete() && Size() ? 1 : 0); }

protected:
    CSocketReceiveBufferXml() = default;
    ~CSocketReceiveBufferXml() override = default;

private:
    CRefPtr<CHeapStream> stream_;
    std::uint32_t complete_ = 0;
};

} // namespace HVTL
