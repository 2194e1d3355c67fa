// The header as a C++ consumer includes it: C linkage, the same layout.
#include "ORVMSG_VAVU.h"

#include <type_traits>

static_assert(std::is_standard_layout_v<ORV_MESSAGE>);
static_assert(std::is_trivially_copyable_v<ORV_REPORT>);
static_assert(sizeof(bool) == 1, "perRow crosses the interface as one byte");
static_assert(
    std::is_same_v<decltype(&ORVSendMessage),
                   int (*)(int, ORV_MESSAGE*, unsigned, const wchar_t*, bool, ORV_SEND_RESULT*)>);
static_assert(
    std::is_same_v<decltype(&ORVGetReserveMessage),
                   ORV_MESSAGE_HISTORY* (*)(int, const char*, const char*, int, int, int*)>);

int main()
{
    return ORV_OK;
}
