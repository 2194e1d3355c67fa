// How the scripting object reads its text arguments and writes its text results.
#pragma once

#include "platform/comlite/Bstr.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace PellorCOM {

// The BSTR as narrow text in the calling thread's codeset; a null BSTR is "". Throws
// std::bad_alloc when memory runs out.
std::string NarrowArg(BSTR text);

// The integer the C library's atoi reads: leading white space (" \t\n\v\f\r"), one optional
// sign, then decimal digits up to the first other character; no digits give 0. Values past
// the int range stop at INT_MAX / INT_MIN, as the system's own runtime does, instead of
// being undefined.
int AtoiText(std::string_view text);

// The text switches compare exactly and case-sensitively: "TRUE" and "1" are not true.
inline bool IsTrueText(std::string_view text)
{
    return text == "true";
}

// Playing time in whole seconds of a voice file of `fileSize` bytes: the size taken as an
// unsigned 32-bit number, divided by 8000.4 (not 8000) and truncated; 0 becomes 1. So 16000
// bytes give 1 and 24001 bytes give 2.
int PlayingTime(std::int32_t fileSize);

// The WAV file a ".pcm" file converts into: every ".pcm" in the path replaced by ".wav"
// (case-sensitive, all occurrences, folders included). A path without ".pcm" is its own target.
std::string WaveTargetName(std::string_view pcmPath);

// "%d" of the value.
std::string DecimalText(long long value);

// A fixed-size record field as text: up to its first NUL, never past its end.
std::string FieldText(const char* field, std::size_t size);

} // namespace PellorCOM
