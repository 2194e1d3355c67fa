// What libORVMSG_VAVU.so hands the development-aids library (sdk/devaids/ORVDevAids.h): its
// internal entry points, so that the aids act on the library's one state without the library
// exporting anything beyond its sixteen functions.
//
// Versioning: `size` comes first and is sizeof the table the library filled. Entries are only
// appended; a reader uses an entry only when `size` covers it.
#pragma once

#include <cstddef>
#include <cstdint>

struct ORV_DEV_TIMERS;

struct ORVDevAidsEntries {
    std::size_t size;
    int (*serverSessionId)(int handle, char* buffer, std::size_t size);
    int (*getTimers)(ORV_DEV_TIMERS* timers);
    int (*setTimers)(const ORV_DEV_TIMERS* timers);
    void (*setStorageProgressHook)(void (*hook)(long long done, long long total));
    const char* (*resultCodeName)(int code);
    const char* (*resultCodeText)(int code);
    int (*workbookRows)(int handle, char* buffer, std::size_t size, std::size_t* length);
};

// The name the library looks up in the host process when it is loaded, and again (with null)
// when it is unloaded. A host without it pays one failed look-up.
inline constexpr char kDevAidsAttachName[] = "ORVDevAidsAttach";
using DevAidsAttachFunc = void (*)(const ORVDevAidsEntries* entries);
