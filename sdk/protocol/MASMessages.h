// Everything of the session protocol in one include: the catalogue, the 25 records, and the few
// helpers that put a record into a document or take it out again.
//
// MASMessageTypes lists the record classes in catalogue order; the checks below make the build
// fail when a record's kMethod or kDirection disagrees with its row of kMethods, so a dispatch
// or writer generated from either cannot drift from the other.
#pragma once

#include "sdk/protocol/MASCatalogue.h"
#include "sdk/protocol/MASRecords.h"
#include "sdk/protocol/MASRequests.h"
#include "sdk/protocol/MASResponses.h"

#include "platform/comlite/IStream.h"
#include "sdk/hvtl/CHeapStream.h"
#include "sdk/hvtl/CXmlArchive.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Protocol {

using MASMessageTypes =
    std::tuple<CMASRequestRegist, CMASResponseRegist, CMASRequestUnregist, CMASRequestStorage,
               CMASResponseStorage, CMASRequestFinishUpload, CMASRequestConvert,
               CMASRequestConvertData, CMASResponseConvert, CMASRequestModifyArrivalInfo,
               CMASResponseModifyArrivalInfo, CMASRequestSendMessage, CMASResponseSendMessageAll,
               CMASRequestReport, CMASResponseReport, CMASRequestArrivalMessage,
               CMASResponseArrivalMessage, CMASRequestMessageHistory, CMASResponseMessageHistory,
               CMASRequestDeleteMessage, CMASResponseDeleteMessage, CMASRequestPing,
               CMASResponsePing, CMASRequestSet, CMASResponseSet>;

// A record that travels as a document of its own.
template <class R>
concept MASMessage = std::is_base_of_v<HVTL::IXmlSerializable, R> &&
    std::is_convertible_v<decltype(R::kMethod), const char*> &&
    std::is_same_v<std::remove_cv_t<decltype(R::kDirection)>, Direction>;

namespace Detail {

template <std::size_t I> constexpr bool RowMatches()
{
    using R = std::tuple_element_t<I, MASMessageTypes>;
    return MASMessage<R> && std::string_view(R::kMethod) == kMethods[I].method &&
           R::kDirection == kMethods[I].direction;
}

template <std::size_t... I> constexpr bool TypesMatchCatalogue(std::index_sequence<I...>)
{
    return (RowMatches<I>() && ...);
}

} // namespace Detail

static_assert(std::tuple_size_v<MASMessageTypes> == kMethods.size());
static_assert(Detail::TypesMatchCatalogue(std::make_index_sequence<kMethods.size()>()),
              "a record's kMethod or kDirection disagrees with its row of kMethods");

// Calls f(std::type_identity<R>{}) for every record type R, in catalogue order.
template <class F> void ForEachMessageType(F&& f)
{
    std::apply([&](auto... tag) { (f(std::type_identity<decltype(tag)>{}), ...); },
               MASMessageTypes{});
}

// Calls f(std::type_identity<R>{}) for the record type whose kMethod is `method` (exact) and
// returns true, or returns false for a name the protocol lacks.
template <class F> bool VisitMessageType(std::string_view method, F&& f)
{
    bool found = false;
    ForEachMessageType([&](auto type) {
        using R = typename decltype(type)::type;
        if (!found && method == R::kMethod) {
            found = true;
            f(type);
        }
    });
    return found;
}

// Writes `record` as <MAS method="R::kMethod">...</MAS> plus the zero terminator. On success
// *document carries one reference for the caller; on failure it is nullptr.
template <MASMessage R> HRESULT WriteMessageDocument(R& record, HVTL::CHeapStreamBuffer** document)
{
    return HVTL::CXmlArchive::WriteDocument(kMessageRoot, kMethodAttribute, R::kMethod, record,
                                            document);
}

// Whether the bytes of a written document keep the zero byte that ends every document on the
// session's connection. A carrier that frames documents itself (HTTP) takes the text alone.
enum class Terminator { Keep, Drop };

// A written document as bytes.
inline std::string DocumentBytes(const HVTL::CHeapStreamBuffer& document,
                                 Terminator terminator = Terminator::Keep)
{
    const auto* data = reinterpret_cast<const char*>(document.Data());
    std::size_t size = document.Size();
    if (terminator == Terminator::Drop && size > 0 && data[size - 1] == 0)
        --size;
    return std::string(data, size);
}

// `record` as the bytes that travel: the document and its zero terminator. *bytes is replaced
// on success and left untouched on failure.
template <MASMessage R> HRESULT MessageBytes(R& record, std::string* bytes)
{
    HVTL::CRefPtr<HVTL::CHeapStreamBuffer> document;
    const HRESULT hr = WriteMessageDocument(record, document.AdoptOut());
    if (FAILED(hr))
        return hr;
    *bytes = DocumentBytes(*document);
    return S_OK;
}

// Reads a whole document into `record`: E_INVALIDARG when the root is not "MAS" or its method
// is not R::kMethod (then nothing is read); otherwise what the archive returns. Fields the
// document lacks keep their values.
template <MASMessage R> HRESULT ReadMessageDocument(IStream* stream, R& record)
{
    HVTL::CXmlArchive archive;
    std::string method;
    HRESULT hr = archive.ReadHead(stream, kMessageRoot, kMethodAttribute, &method);
    if (FAILED(hr)) {
        return hr;
    }
    if (method != R::kMethod) {
        return E_INVALIDARG;
    }
    return archive.ReadBody(record, kMessageRoot);
}

} // namespace Protocol
