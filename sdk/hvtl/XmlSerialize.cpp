#include "sdk/hvtl/XmlSerialize.h"

#include <limits>

namespace HVTL::XmlValue {

namespace {

// The subject sequence of a base-10 conversion: its sign and the magnitude of its digits,
// the magnitude clamped at 2^64 - 1 with `overflow` set once it no longer fits.
struct Subject {
    bool negative = false;
    bool overflow = false;
    std::uint64_t magnitude = 0;
};

Subject Scan(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    Subject s;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        s.negative = text[i] == '-';
        ++i;
    }
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (s.overflow || s.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            s.overflow = true;
            s.magnitude = std::numeric_limits<std::uint64_t>::max();
            continue; // keep consuming digits; the value stays saturated
        }
        s.magnitude = s.magnitude * 10 + digit;
    }
    if (s.magnitude == 0) {
        s.negative = false; // "-0" and text without digits
    }
    return s;
}

template <class T> T Signed(const Subject& s)
{
    using U = std::make_unsigned_t<T>;
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (!s.negative) {
        return s.overflow || s.magnitude > max ? std::numeric_limits<T>::max()
                                               : static_cast<T>(s.magnitude);
    }
    if (s.overflow || s.magnitude > max + 1) {
        return std::numeric_limits<T>::min();
    }
    // Negate in the unsigned type: -(max + 1) has no positive counterpart in T.
    return static_cast<T>(static_cast<U>(0) - static_cast<U>(s.magnitude));
}

template <class U> U Unsigned(const Subject& s)
{
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<U>::max());
    if (s.overflow || s.magnitude > max) {
        return std::numeric_limits<U>::max();
    }
    const auto value = static_cast<U>(s.magnitude);
    return s.negative ? static_cast<U>(static_cast<U>(0) - value) : value;
}

} // namespace

std::int32_t ParseInt32(std::string_view text)
{
    return Signed<std::int32_t>(Scan(text));
}

std::uint32_t ParseUInt32(std::string_view text)
{
    return Unsigned<std::uint32_t>(Scan(text));
}

std::uint16_t ParseUInt16(std::string_view text)
{
    return static_cast<std::uint16_t>(ParseUInt32(text));
}

std::int64_t ParseInt64(std::string_view text)
{
    return Signed<std::int64_t>(Scan(text));
}

std::uint64_t ParseUInt64(std::string_view text)
{
    return Unsigned<std::uint64_t>(Scan(text));
}

} // namespace HVTL::XmlValue
