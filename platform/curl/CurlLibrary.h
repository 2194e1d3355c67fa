// libcurl, loaded when it is first needed, as a Windows build delay-loads a DLL.
//
// Linking libcurl costs every process that loads the client library or the storage client
// its whole closure at start-up (TLS, Kerberos, LDAP, SSH: some thirty libraries and their
// symbol relocations), although only a server recommendation or a storage call uses it. So
// neither library lists libcurl as a dependency: the first of those calls opens it here and
// takes the functions below from it.
//
// <curl/curl.h> still gives the types and constants. Each member of CurlFunctions has the type
// of the header's declaration of the function it holds, so the table cannot drift from the
// header. Members drop the "curl_" prefix: calling the header's own names would reference the
// library at link time (and curl_easy_setopt / curl_easy_getinfo are type-checking macros
// there). The trap of calling through the table: a variadic setopt or getinfo gets no type
// check, so pass exactly the type the option takes (long options as 0L, not 0).
#pragma once

#include "platform/comlite/hresult.h"

#include <curl/curl.h>

namespace Platform {

// The name the library is opened by: the SONAME of libcurl's ABI 4.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// What a failed load answers, under the names a delay-load failure has on Windows:
// the library is not there (or one of its own dependencies is not), or it lacks a function.
constexpr HRESULT HR_CURL_MODULE_NOT_FOUND = HRESULT_FROM_WIN32(126); // ERROR_MOD_NOT_FOUND
constexpr HRESULT HR_CURL_PROC_NOT_FOUND = HRESULT_FROM_WIN32(127);   // ERROR_PROC_NOT_FOUND

// X(member): every libcurl function the project calls; the member holds curl_<member>.
#define ORV_CURL_FUNCTIONS(X)                                                                      \
    X(global_init)                                                                                 \
    X(easy_init)                                                                                   \
    X(easy_cleanup)                                                                                \
    X(easy_reset)                                                                                  \
    X(easy_setopt)                                                                                 \
    X(easy_perform)                                                                                \
    X(easy_getinfo)                                                                                \
    X(easy_strerror)                                                                               \
    X(slist_append)                                                                                \
    X(slist_free_all)                                                                              \
    X(url)                                                                                         \
    X(url_set)                                                                                     \
    X(url_get)                                                                                     \
    X(url_cleanup)                                                                                 \
    X(free)

struct CurlFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `member` is the name declared, not an expression
#define ORV_CURL_MEMBER(member) decltype(&::curl_##member) member = nullptr;
    ORV_CURL_FUNCTIONS(ORV_CURL_MEMBER)
#undef ORV_CURL_MEMBER
};

// Opens libcurl, takes every function of CurlFunctions from it and runs curl_global_init:
// once per process, on the first call; every later call answers what the first one did (a
// failure is not retried). Safe to call from any thread; never throws.
//
// S_OK: *functions points at the table, valid until the process ends (the library is never
// closed, and curl_global_cleanup is never called: another user of libcurl in the process may
// still need it). Otherwise *functions is nullptr and the result is HR_CURL_MODULE_NOT_FOUND,
// HR_CURL_PROC_NOT_FOUND, or E_FAIL when curl_global_init fails; the first call wrote one line
// to the debug output naming the library and the loader's reason (dlerror).
HRESULT LoadCurl(const CurlFunctions** functions);

// One load of `fileName` into *table, shared with nobody and without curl_global_init: the
// part of LoadCurl that can fail. On success *library is the handle to dlclose, after which
// *table is void; on failure nothing stays open, *table is left empty and one line was
// written to the debug output. For LoadCurl and tests.
HRESULT LoadCurlFunctions(const char* fileName, CurlFunctions* table, void** library) noexcept;

// Makes the process's first LoadCurl open `fileName` instead of kCurlLibrary (a name that does
// not exist shows the failure path). No effect once a load was made; the text must stay valid
// until then. For tests.
void SetCurlLibraryForTesting(const char* fileName) noexcept;

} // namespace Platform
