#include "sdk/api/ResultCodes.h"

#include "ORVMSG_VAVU.h"
#include "stow/StowErrors.h"

#include <algorithm>

namespace OrvApi {
namespace {

// The names and texts come from the public header, so C users and the library say the same.
constexpr int kValues[] = {
    ORV_OK,
    ORV_ERR_UNUSABLE_RESULT,
    ORV_ERR_BAD_MESSAGE,
    ORV_ERR_NETWORK,
    ORV_ERR_TIMEOUT,
    ORV_ERR_WORKBOOK,
    ORV_ERR_INVALID_ARG,
    ORV_ERR_INVALID_HANDLE,
    ORV_ERR_BUFFER_TOO_SMALL,
    ORV_ERR_ENCRYPT,
    ORV_ERR_FILE_TOO_LARGE,
    ORV_ERR_INTERNAL,
};

struct Ledger {
    ResultCodeInfo rows[std::size(kValues)];
    Ledger()
    {
        for (std::size_t i = 0; i < std::size(kValues); ++i) {
            rows[i] = {kValues[i], ORVResultCodeName(kValues[i]), ORVResultCodeText(kValues[i])};
        }
    }
};

const Ledger& TheLedger()
{
    static const Ledger ledger;
    return ledger;
}

} // namespace

std::span<const ResultCodeInfo> ResultCodes()
{
    return TheLedger().rows;
}

const ResultCodeInfo* FindResultCode(int value)
{
    const auto& rows = TheLedger().rows;
    auto it = std::find_if(std::begin(rows), std::end(rows),
                           [value](const ResultCodeInfo& c) { return c.value == value; });
    return it == std::end(rows) ? nullptr : &*it;
}

const char* ResultCodeText(int value)
{
    if (const char* text = ORVResultCodeText(value))
        return text;
    // A storage client's error number, passed through by the storage exports: its own text.
    if (const char* storage = Stow::StowErrorText(value))
        return storage;
    return "A result passed through from the server.";
}

} // namespace OrvApi
