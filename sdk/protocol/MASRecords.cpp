#include "sdk/protocol/MASRecords.h"

// Included here so the catalogue's compile-time checks run whenever the library builds.
#include "sdk/protocol/MASMessages.h"
#include "sdk/protocol/RecommendServer.h"

#include "platform/text/CodePage.h"

#include <cstdio>

namespace Protocol {

std::string FormatProtocolTime(const std::tm& local)
{
    // Room for six full-width ints: a damaged tm must not truncate into a plausible time.
    char text[6 * 12 + 1];
    const int length =
        std::snprintf(text, sizeof text, "%.4d%.2d%.2d%.2d%.2d%.2d", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::string CurrentProtocolTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        return {};
    }
    return FormatProtocolTime(local);
}

CMASResponseSendMessageAll::CMASResponseSendMessageAll()
    : Time(Platform::Utf8ToUtf16(CurrentProtocolTime()))
{
}

HRESULT ReadRecommendDocument(IStream* stream, CRecommendServerRes& record)
{
    std::string method; // carries nothing the client uses
    return HVTL::CXmlArchive::ReadDocument(stream, kRecommendRoot, record, &method);
}

HRESULT WriteRecommendDocument(CRecommendServerRes& record, HVTL::CHeapStreamBuffer** document)
{
    return HVTL::CXmlArchive::WriteDocument(kRecommendRoot, nullptr, {}, record, document);
}

} // namespace Protocol
