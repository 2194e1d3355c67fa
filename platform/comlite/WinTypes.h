// The Windows integer names the system's code is written with, at their Windows widths.
#pragma once

#include <cstdint>

using BOOL = int; // nonzero for true
// Some C library headers define these as macros; theirs then stand in for ours.
#ifndef FALSE
constexpr BOOL FALSE = 0;
#endif
#ifndef TRUE
constexpr BOOL TRUE = 1;
#endif
using INT = std::int32_t;
using UINT = std::uint32_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using LCID = std::uint32_t;
