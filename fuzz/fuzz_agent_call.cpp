// Arbitrary bytes as the body of a page's call or create request to the agent. A body that
// decodes stays within the agent's limits, and every argument it gives converts back to JSON.
#include "webobject/agent/DispatchCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace PellorAgent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    std::string why;
    CallRequest call;
    const HRESULT hr = DecodeCall(body, &call, &why);
    if (SUCCEEDED(hr)) {
        if (call.member.empty() || call.member.size() > kMaxNameLength ||
            call.args.size() > kMaxArguments) {
            std::abort();
        }
        for (const Platform::CVariant& arg : call.args) {
            nlohmann::json back;
            if (FAILED(VariantToJson(arg.value(), &back))) {
                std::abort();
            }
        }
    } else if (hr == E_INVALIDARG && why.empty()) {
        std::abort(); // a refused body always says why
    }
    std::u16string progId;
    why.clear();
    if (SUCCEEDED(DecodeCreate(body, &progId, &why))) {
        if (progId.empty() || progId.size() > kMaxNameLength) {
            std::abort();
        }
    }
    return 0;
}
