/*
 * Collects one incoming message into a heap stream: Create pairs a new buffer with its stream, and
 * each Append writes the bytes up to and including the first zero byte, after which the buffer is
 * complete and refuses more.
 */
#include "sdk/hvtl/CSocketBufferXml.h"

namespace HVTL {

HRESULT CSocketReceiveBufferXml::Create(CRefPtr<CSocketReceiveBufferXml>* buffer)
{
    if (!buffer)
        return E_POINTER;
    *buffer = nullptr;
    CRefPtr<CSocketReceiveBufferXml> created = CObject<CSocketReceiveBufferXml>::New();
    if (!created)
        return E_OUTOFMEMORY;
    HRESULT hr = CHeapStream::Create(created->stream_.AdoptOut());
    if (FAILED(hr))
        return hr;
    *buffer = std::move(created);
    return S_OK;
}

HRESULT CSocketReceiveBufferXml::Append(const std::uint8_t* bytes, std::size_t count,
                                        std::size_t* consumed)
{
    if (!bytes || !consumed)
        return E_POINTER;
    *consumed = 0;
    if (complete_)
        return E_UNEXPECTED; // a complete message takes no more bytes
    const void* zero = std::memchr(bytes, 0, count);
    // With count 10 and a zero byte at index 3, take is 4, and the caller's other 6 bytes belong
    // to the next message.
    std::size_t take = zero ? static_cast<const std::uint8_t*>(zero) - bytes + 1 : count;
    // Checked before writing, so a runaway message never grows the stream past the limit.
    if (static_cast<std::uint64_t>(stream_->Size()) + take > kMaxMessage)
        return HR_BAD_LENGTH;
    ULONG written = 0;
    HRESULT hr = stream_->Write(bytes, static_cast<ULONG>(take), &written);
    if (FAILED(hr))
        return hr;
    *consumed = take;
    if (zero)
        complete_ = 1;
    return S_OK;
}

} // namespace HVTL
