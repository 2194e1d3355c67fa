/*
 * Implements an IStream over one heap buffer that grows by realloc, plus a counted holder that
 * carries one such stream. Write and SetSize grow the buffer through Reserve while holding the
 * stream's mutex, and they zero any bytes that join the stream without being written. Read and
 * Seek move one position that is bounded by the size. Reference counts are atomic and kept outside
 * the lock; the last Release deletes the object, and the destructor frees the buffer. Data returns
 * the raw buffer, which a later growth may move.
 */
#include "sdk/hvtl/CHeapStream.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace HVTL {

namespace {

// Sizes and positions are 32-bit: 4 GiB is the first value the stream cannot hold.
constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 32;

constexpr HRESULT kNoInterface = MakeHResult(0x80004002u); // E_NOINTERFACE

} // namespace

HRESULT CHeapStream::Create(CHeapStream** stream)
{
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = new (std::nothrow) CHeapStream();
    // Nothrow new yields nullptr instead of throwing, and the new stream starts with one reference
    // from the refs_ initializer.
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

CHeapStream::~CHeapStream()
{
    std::free(data_);
}

HRESULT CHeapStream::QueryInterface(REFIID, void** object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    return kNoInterface;
}

ULONG CHeapStream::AddRef()
{
    // Relaxed ordering is enough here because the caller already holds a reference, so the object
    // cannot be freed during the increment.
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CHeapStream::Release()
{
    // acq_rel: the thread that frees must see every write made under other references.
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT CHeapStream::Reserve(std::uint64_t n)
{
    // n is 64-bit, so a position plus a count that passes 32 bits is refused here instead of
    // wrapping, and it is reported as E_OUTOFMEMORY.
    if (n >= kSizeLimit) {
        return E_OUTOFMEMORY;
    }
    if (n <= allocated_) {
        return S_OK;
    }
    // The smallest multiple of the unit strictly above n: at most 4 GiB, so it fits size_t.
    const std::size_t want = static_cast<std::size_t>(kGrowthUnit * (n / kGrowthUnit + 1));
    void* grown = std::realloc(data_, want);
    if (grown == nullptr) {
        return E_OUTOFMEMORY; // the old buffer is still ours and intact
    }
    data_ = static_cast<std::uint8_t*>(grown);
    allocated_ = want;
    return S_OK;
}

HRESULT CHeapStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (pv == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // This also covers an empty stream, whose data_ is still null.
    if (position_ >= size_) {
        if (pcbRead != nullptr) {
            *pcbRead = 0;
        }
        return S_FALSE;
    }
    if (data_ == nullptr) {
        return E_UNEXPECTED;
    }
    // For example, with size 10, position 7 and cb 5, only 3 bytes are copied and the position
    // becomes 10.
    const ULONG n = cb < size_ - position_ ? cb : size_ - position_;
    std::memcpy(pv, data_ + position_, n);
    position_ += n;
    if (pcbRead != nullptr) {
        *pcbRead = n;
    }
    return S_OK;
}

HRESULT CHeapStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pv == nullptr) {
        return E_POINTER;
    }
    // Returning before Reserve means a zero-length write allocates nothing and leaves any gap past
    // the size unfilled.
    if (cb == 0) {
        if (pcbWritten != nullptr) {
            *pcbWritten = 0;
        }
        return S_OK;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The sum is done in 64 bits so that Reserve sees the true end; for example, position 2^32-10
    // plus cb 20 is refused instead of becoming 10.
    const std::uint64_t end = std::uint64_t{position_} + cb;
    const HRESULT hr = Reserve(end);
    if (FAILED(hr)) {
        return hr;
    }
    // For example, after SetSize(100) with the position at 150, writing 10 bytes zeroes bytes 100
    // to 149, and the size becomes 160.
    if (position_ > size_) {
        // Only a smaller SetSize leaves the position past the end; never expose stale heap.
        std::memset(data_ + size_, 0, position_ - size_);
    }
    std::memcpy(data_ + position_, pv, cb);
    position_ = static_cast<std::uint32_t>(end);
    // A write that ends inside the stream leaves the size unchanged.
    if (position_ > size_) {
        size_ = position_;
    }
    if (pcbWritten != nullptr) {
        *pcbWritten = cb;
    }
    return S_OK;
}

HRESULT CHeapStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t base = 0;
    switch (dwOrigin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = position_;
        break;
    case STREAM_SEEK_END:
        base = size_;
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    std::int64_t target = 0;
    // Because the target may not pass the size, which is always below 4 GiB, it fits the 32-bit
    // position. For example, with size 100, SEEK_END with -10 gives 90, and then SEEK_CUR with +20
    // is refused.
    if (__builtin_add_overflow(base, dlibMove, &target) || target < 0 || target > size_) {
        return STG_E_INVALIDPOINTER;
    }
    position_ = static_cast<std::uint32_t>(target);
    if (plibNewPosition != nullptr) {
        *plibNewPosition = position_;
    }
    return S_OK;
}

HRESULT CHeapStream::SetSize(ULARGE_INTEGER libNewSize)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Reserve runs first, so a failure leaves the size unchanged. A shrink returns at once from
    // Reserve and keeps the allocation, and the position is not moved, so it may end up past the
    // new end.
    const HRESULT hr = Reserve(libNewSize);
    if (FAILED(hr)) {
        return hr;
    }
    const auto newSize = static_cast<std::uint32_t>(libNewSize);
    if (newSize > size_) {
        // After a shrink and a regrow, the old contents would otherwise show again.
        std::memset(data_ + size_, 0, newSize - size_);
    }
    size_ = newSize;
    return S_OK;
}

HRESULT CHeapStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}

HRESULT CHeapStream::Commit(DWORD)
{
    return E_NOTIMPL;
}

HRESULT CHeapStream::Revert()
{
    return E_NOTIMPL;
}

HRESULT CHeapStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT CHeapStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

HRESULT CHeapStream::Stat(STATSTG* pstatstg, DWORD)
{
    if (pstatstg == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::memset(pstatstg, 0, sizeof *pstatstg);
    pstatstg->cbSize = size_;
    pstatstg->grfMode = STGM_SHARE_DENY_NONE;
    return S_OK;
}

HRESULT CHeapStream::Clone(IStream**)
{
    return E_NOTIMPL;
}

const std::uint8_t* CHeapStream::Data() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer is used after the lock is released, so it holds only while nothing writes to or
    // resizes the stream.
    return data_;
}

std::uint32_t CHeapStream::Size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return size_;
}

std::size_t CHeapStream::AllocatedBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return allocated_;
}

HRESULT CHeapStreamBuffer::Create(CHeapStreamBuffer** buffer)
{
    if (buffer == nullptr) {
        return E_POINTER;
    }
    *buffer = nullptr;
    CRefPtr<CHeapStream> stream;
    HRESULT hr = CHeapStream::Create(stream.AdoptOut());
    if (FAILED(hr)) {
        return hr;
    }
    *buffer = new (std::nothrow) CHeapStreamBuffer(std::move(stream));
    return *buffer != nullptr ? S_OK : E_OUTOFMEMORY;
}

ULONG CHeapStreamBuffer::AddRef()
{
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CHeapStreamBuffer::Release()
{
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

} // namespace HVTL
