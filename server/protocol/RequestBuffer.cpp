#include "server/protocol/RequestBuffer.h"

#include <cstring>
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
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes) + 1
             : count;
    // Checked before writing, so a runaway document never grows the stream past the bound.
    if (std::uint64_t{stream_->Size()} + take > kMaxRequest) {
        return HVTL::HR_BAD_LENGTH;
    }
    ULONG written = 0;
    const HRESULT hr = stream_->Write(bytes, static_cast<ULONG>(take), &written);
    if (FAILED(hr)) {
        return hr;
    }
    *consumed = take;
    complete_ = zero != nullptr;
    return S_OK;
}

} // namespace OrvServer
