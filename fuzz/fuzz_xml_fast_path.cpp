// The reader's two paths must agree: arbitrary bytes read as a document through the fast
// path and through libxml2 alone, by a record that writes down every call and result, must
// give the same trace. With a first byte of 0xF0 or more the rest of the input is spliced into
// a real answer document at a place the second byte picks, so mutations stay close to the
// documents the paths mostly see.
#include "tests/unit/sdk/hvtl/XmlTraceKit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<MAS method=\"res_send_message_all\"><Result>0</Result><Time>20240305070809</Time>"
    "<CustomMessageID>20240305-1 &amp; &#xE9;</CustomMessageID><Count>2</Count>"
    "<GroupID>G1</GroupID><JobID seqNo=\"0\">J0</JobID><JobID seqNo='1'>J1</JobID>"
    "<R><Subject>  </Subject><S a=\"x\"><y/>z</S><P/><D>v</D></R></MAS>";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20) {
        return 0; // the framing refuses longer messages
    }
    std::string document(reinterpret_cast<const char*>(data), size);
    if (size >= 2 && data[0] >= 0xF0) {
        const std::size_t at = data[1] * kAnswer.size() / 256;
        document = std::string(kAnswer.substr(0, at)) + document.substr(2) +
                   std::string(kAnswer.substr(at));
    }
    bool tookFast = false;
    const std::string fast = HVTL::XmlTraceKit::Trace(document, true, &tookFast);
    if (!tookFast) {
        // Both reads were libxml2's. Its verdict on a broken document can come at a different
        // call depending on the reader's previous document (a reset reader reads its input in
        // other pieces); only the end result is fixed, and that is its own matter.
        return 0;
    }
    const std::string slow = HVTL::XmlTraceKit::Trace(document, false);
    if (fast != slow) {
        std::fprintf(stderr, "fast path:\n%s\nlibxml2:\n%s\n", fast.c_str(), slow.c_str());
        std::abort();
    }
    return 0;
}
