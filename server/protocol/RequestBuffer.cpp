#include "server/protocol/RequestBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace OrvServer {

HRESULT CRequestBuffer::Create(HVTL::CRefPtr<CRequestBuffer>* buffer)
{
    if (!buffer) {
        return E_POINTER;
    }
    *buffer = nullptr;
    HVTL::CRefPtr<CRequestBuffer> created = HVTL::CObject<CRequestBuffer>::New();
    if (!created) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = HVTL::CHeapStream::Create(created->stream_.AdoptOut());
    if (FAILED(hr)) {
        return hr;
    }
    *buffer = std::move(created);
    return S_OK;
}

HRESULT CRequestBuffer::Append(const std::uint8_t* bytes, std::size_t count, std::size_t* consumed)
{
    if (!bytes || !consumed) {
        return E_POINTER;
    }
    *consumed = 0;
    if (complete_) {
        return E_UNEXPECTED; // a complete document takes no more bytes
    }
    const void* zero = std::memchr(bytes, 0, count);
    const std::size_t take =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes) + 1 : count;
    // Checked before taking the bytes, so a runaway document never grows past the bounds.
    if (length_ + take > kMostSkipped) {
        return HVTL::HR_BAD_LENGTH;
    }
    if (!oversized_ && length_ + take > kMaxRequest) {
        // From here on only the head is kept; what it held beyond that goes now.
        oversized_ = true;
        if (pending_.size() > kKeptHead) {
            pending_.resize(kKeptHead);
            pending_.shrink_to_fit();
        }
    }
    const std::size_t text = zero != nullptr ? take - 1 : take;
    const std::size_t keep =
        oversized_ ? std::min(text, kKeptHead - std::min(pending_.size(), kKeptHead)) : take;
    try {
        pending_.append(reinterpret_cast<const char*>(bytes), keep);
        if (oversized_ && zero != nullptr) {
            pending_.push_back('\0'); // the head reads as a document cut short
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    length_ += take;
    if (zero != nullptr) {
        ULONG written = 0;
        const HRESULT hr =
            stream_->Write(pending_.data(), static_cast<ULONG>(pending_.size()), &written);
        if (FAILED(hr)) {
            return hr;
        }
        std::string().swap(pending_);
        complete_ = true;
    }
    *consumed = take;
    return S_OK;
}

} // namespace OrvServer
