// Reads a protocol document kept as text (a transcript entry) back into its record.
#pragma once

#include "sdk/hvtl/CHeapStream.h"
#include "sdk/protocol/MASMessages.h"

#include <limits>
#include <string_view>

namespace OrvServer {

// E_INVALIDARG when the text is not a document of R's method; otherwise what reading it gives.
template <Protocol::MASMessage R> HRESULT ReadDocumentText(std::string_view text, R& record)
{
    if (text.size() > std::numeric_limits<ULONG>::max())
        return E_INVALIDARG;
    HVTL::CHeapStreamBuffer* created = nullptr;
    HRESULT hr = HVTL::CHeapStreamBuffer::Create(&created);
    if (FAILED(hr))
        return hr;
    // The holder's count starts at 0: this owner takes the first reference.
    const auto buffer = HVTL::CRefPtr<HVTL::CHeapStreamBuffer>::Retain(created);
    ULONG written = 0;
    hr = buffer->Stream()->Write(text.data(), static_cast<ULONG>(text.size()), &written);
    if (FAILED(hr))
        return hr;
    LARGE_INTEGER start{};
    hr = buffer->Stream()->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr))
        return hr;
    return Protocol::ReadMessageDocument(buffer->Stream(), record);
}

} // namespace OrvServer
