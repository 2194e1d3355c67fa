// The process-wide debug-output channel: where the system's diagnostic lines go instead of
// a debugger.
//
// Silent unless the environment variable ORVMSG_DEBUG_OUTPUT is "stderr" or a file path (the
// file is opened for appending); the variable is read once, on first use. In-process
// listeners (tests, tools) see every text whatever the variable says.
//
// Every text is passed on as UTF-8, exactly as written: no line ending is added, callers end
// their lines with "\r\n" themselves. All functions are safe to call from any thread, never
// throw, and a null text is ignored.
#pragma once

#include <functional>
#include <string_view>

namespace Platform {

// Narrow text in the calling thread's codeset.
void OutputDebugStringA(const char* text) noexcept;
// UTF-16 text; unpaired surrogates become U+FFFD.
void OutputDebugStringW(const char16_t* text) noexcept;

// printf into one text of any length, then OutputDebugStringA. Formats nothing when no one
// would see the text.
void DebugPrintf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Listeners are called on the writing thread, possibly on several threads at once, and must
// not block for long: writers do not wait for each other, but a remover waits for them.
using DebugOutputListener = std::function<void(std::string_view utf8)>;

// Returns the listener's id (> 0), or 0 when it could not be registered (out of memory).
int AddDebugOutputListener(DebugOutputListener listener) noexcept;

// After this returns the listener is never called again: the call waits for calls of it in
// progress on other threads. A listener may remove itself or another listener from inside its
// call; calls on the removing thread itself are not waited for (two listeners that remove each
// other from two threads at once would wait for each other: don't). Unknown ids are ignored.
void RemoveDebugOutputListener(int id) noexcept;

// Closes the output file and makes the next use read ORVMSG_DEBUG_OUTPUT again. Listeners
// stay. For tests; not to be called while other threads write.
void ResetDebugOutputForTesting() noexcept;

} // namespace Platform
