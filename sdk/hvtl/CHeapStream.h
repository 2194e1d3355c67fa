// A growable in-memory byte stream with the IStream interface, and the reference-counted
// holder in which a finished document travels.
//
// Every stream operation takes the stream's own lock, so one stream may be used from any
// thread. Sizes and positions are 32-bit: a request that would take the stream to 4 GiB
// or beyond is refused, never wrapped.
#pragma once

#include "platform/comlite/IStream.h"
#include "sdk/hvtl/CObject.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>

namespace HVTL {

class CHeapStream final : public IStream {
public:
    // The buffer grows in steps of this many bytes.
    static constexpr std::uint32_t kGrowthUnit = 256;

    // Creates an empty stream with one reference, which the caller owns (*stream is
    // nullptr on failure). E_POINTER, E_OUTOFMEMORY.
    static HRESULT Create(CHeapStream** stream);

    CHeapStream(const CHeapStream&) = delete;
    CHeapStream& operator=(const CHeapStream&) = delete;

    // IUnknown. QueryInterface answers no interface: callers hold the class type.
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // Read: E_POINTER for a null buffer; at or past the end stores 0 and returns S_FALSE.
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    // Write: E_POINTER for a null buffer; E_OUTOFMEMORY when the heap refuses or when
    // position + cb would reach 4 GiB. Writing past the end (after a smaller SetSize)
    // fills the gap with zero bytes.
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    // Seek: STG_E_INVALIDFUNCTION for an unknown origin; STG_E_INVALIDPOINTER for a
    // target below 0, beyond the size, or at or beyond 4 GiB. The size itself is allowed.
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    // SetSize keeps the position and never shrinks the allocation; bytes gained are zero.
    // E_OUTOFMEMORY when the heap refuses or the size is 4 GiB or more.
    HRESULT SetSize(ULARGE_INTEGER libNewSize) override;
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                   ULARGE_INTEGER* pcbWritten) override;
    HRESULT Commit(DWORD grfCommitFlags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    // Clears the whole record, then reports the size and STGM_SHARE_DENY_NONE only.
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    HRESULT Clone(IStream** ppstm) override;

    // The data bytes (nullptr while nothing was ever allocated) and their count. The
    // pointer stays valid until the next Write or SetSize; the caller must not let those
    // run meanwhile (a finished document is no longer written to).
    const std::uint8_t* Data() const;
    std::uint32_t Size() const;
    // Bytes currently allocated for the buffer (the growth rule is observable here).
    std::size_t AllocatedBytes() const;

private:
    CHeapStream() = default;
    ~CHeapStream();

    // Makes room for n bytes; caller holds mutex_.
    HRESULT Reserve(std::uint64_t n);

    std::atomic<ULONG> refs_{1};

    // State below is protected by mutex_.
    mutable std::mutex mutex_;
    std::uint8_t* data_ = nullptr;
    std::size_t allocated_ = 0;
    std::uint32_t size_ = 0;
    std::uint32_t position_ = 0;
};

// A reference-counted holder of one CHeapStream: the unit in which a finished document
// travels to the send queue. The count starts at 0; the first holder calls AddRef, and
// the last Release releases the stream and frees the holder.
class CHeapStreamBuffer final {
public:
    // Creates a holder with a new empty stream and a count of 0. E_POINTER,
    // E_OUTOFMEMORY (*buffer is nullptr on failure).
    static HRESULT Create(CHeapStreamBuffer** buffer);

    CHeapStreamBuffer(const CHeapStreamBuffer&) = delete;
    CHeapStreamBuffer& operator=(const CHeapStreamBuffer&) = delete;

    ULONG AddRef();
    ULONG Release();

    // The held stream; no reference is added (it lives as long as the holder).
    CHeapStream* Stream() const { return stream_.get(); }
    // The document bytes and their count, as CHeapStream::Data and Size.
    const std::uint8_t* Data() const { return stream_->Data(); }
    std::uint32_t Size() const { return stream_->Size(); }

private:
    explicit CHeapStreamBuffer(CRefPtr<CHeapStream>&& stream) : stream_(std::move(stream)) {}
    ~CHeapStreamBuffer() = default;

    std::atomic<ULONG> refs_{0};
    CRefPtr<CHeapStream> stream_;
};

} // namespace HVTL
