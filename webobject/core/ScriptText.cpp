/*
 * Helpers that turn BSTR arguments into narrow text and integers, and build the text results the
 * scripting object stores; each is a standalone function with no shared state.
 */
#include "webobject/core/ScriptText.h"

#include "platform/text/CodePage.h"

#include <climits>
#include <cstring>

namespace PellorCOM {

std::string NarrowArg(BSTR text)
{
    if (text == nullptr)
        return {};
    return Platform::Utf16ToNarrow(std::u16string_view(text, SysStringLen(text)));
}

int AtoiText(std::string_view text)
{
    std::size_t i = 0;
    // The C locale's white space, which is what atoi skips whatever the codeset.
    while (i < text.size() && std::strchr(" \t\n\v\f\r", text[i]) != nullptr && text[i] != '\0')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping as soon as value reaches limit keeps the long long from overflowing; with a
        // minus sign the limit is 2147483648, so negating gives INT_MIN exactly.
        if (value >= limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

int PlayingTime(std::int32_t fileSize)
{
    // The size is taken as unsigned first, so -1 reads as 4294967295 bytes rather than giving a
    // negative time.
    const double seconds = static_cast<double>(static_cast<std::uint32_t>(fileSize)) / 8000.4;
    const auto whole = static_cast<std::uint32_t>(seconds);
    return whole == 0 ? 1 : static_cast<int>(whole);
}

std::string WaveTargetName(std::string_view pcmPath)
{
    static constexpr std::string_view from = ".pcm";
    static constexpr std::string_view to = ".wav";
    std::string target;
    target.reserve(pcmPath.size());
    std::size_t start = 0;
    // Each search resumes just after the replaced match, so "a.pcm.pcm" becomes "a.wav.wav".
    for (std::size_t at; (at = pcmPath.find(from, start)) != std::string_view::npos;
         start = at + from.size()) {
        target.append(pcmPath.substr(start, at - start));
        target.append(to);
    }
    target.append(pcmPath.substr(start));
    return target;
}

std::string DecimalText(long long value)
{
    return std::to_string(value);
}

std::string FieldText(const char* field, std::size_t size)
{
    // strnlen never reads past size, so a field filled to its end without a NUL yields all size
    // bytes.
    return std::string(field, strnlen(field, size));
}

} // namespace PellorCOM
