// The answer of the server-recommendation service: which message server a new session connects
// to. It arrives as the body of an HTTP response, a document with root "RCP" whose "method"
// attribute is read but carries nothing the client uses.
#pragma once

#include "sdk/protocol/MASRecords.h"

#include "platform/comlite/IStream.h"
#include "sdk/hvtl/CHeapStream.h"
#include "sdk/hvtl/CXmlArchive.h"

#include <cstdint>
#include <string>

namespace Protocol {

inline constexpr const char* kRecommendRoot = "RCP";

// The recommended message server.
class CResource : public HVTL::CXmlRecord<CResource> {
public:
    TextW Category;
    TextW ResourceID;
    Text8 Address;          // host name or dotted IPv4 address
    std::uint16_t Port = 0; // a wider number on the wire keeps its low 16 bits

    static constexpr auto XmlFields()
    {
        using R = CResource;
        return std::tuple{
            HVTL::XmlField("Category", &R::Category),
            HVTL::XmlField("ResourceID", &R::ResourceID),
            HVTL::XmlField("Address", &R::Address),
            HVTL::XmlField("Port", &R::Port),
        };
    }
};

class CRecommendServerRes final : public HVTL::CXmlRecord<CRecommendServerRes> {
public:
    std::int32_t Result = 0;
    CResource Resource; // a second <Resource> reads over the first, field by field

    static constexpr auto XmlFields()
    {
        using R = CRecommendServerRes;
        return std::tuple{
            HVTL::XmlField("Result", &R::Result),
            HVTL::XmlField("Resource", &R::Resource),
        };
    }
};

// Reads a whole recommendation document (root "RCP", else E_INVALIDARG) into `record`; fields
// the document lacks keep their values. Errors of the XML reader are returned as they come.
HRESULT ReadRecommendDocument(IStream* stream, CRecommendServerRes& record);

// Writes `record` as a recommendation document (<RCP> without attributes, then the wire's zero
// terminator) for a service that answers with it. On success *document carries one reference
// for the caller; on failure it is nullptr.
HRESULT WriteRecommendDocument(CRecommendServerRes& record, HVTL::CHeapStreamBuffer** document);

} // namespace Protocol
