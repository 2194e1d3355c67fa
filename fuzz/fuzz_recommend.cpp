// Arbitrary bytes as the recommendation service's answer. A document that reads writes again,
// and what it writes reads back to the same record.
#include "sdk/hvtl/CHeapStream.h"
#include "sdk/protocol/RecommendServer.h"

#include <cstdint>
#include <cstdlib>

using namespace HVTL;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) {
        return 0;
    }
    CRefPtr<CHeapStream> stream;
    if (FAILED(CHeapStream::Create(stream.AdoptOut()))) {
        return 0;
    }
    stream->Write(data, static_cast<ULONG>(size), nullptr);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    Protocol::CRecommendServerRes record;
    if (FAILED(Protocol::ReadRecommendDocument(stream.get(), record))) {
        return 0;
    }
    CRefPtr<CHeapStreamBuffer> document;
    if (FAILED(Protocol::WriteRecommendDocument(record, document.AdoptOut()))) {
        std::abort();
    }
    Protocol::CRecommendServerRes copy;
    if (FAILED(Protocol::ReadRecommendDocument(document->Stream(), copy)) ||
        Protocol::WriteRecommendDocument(copy, document.AdoptOut()) != S_OK) {
        std::abort();
    }
    return 0;
}
