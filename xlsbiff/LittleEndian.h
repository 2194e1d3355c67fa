// Little-endian fields of the container and of BIFF records, read from unaligned bytes.
#pragma once

#include <bit>
#include <cstdint>

namespace XlsBiff {

inline std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline double LeDouble(const std::uint8_t* p)
{
    return std::bit_cast<double>(Le32(p) | std::uint64_t{Le32(p + 4)} << 32);
}

} // namespace XlsBiff
