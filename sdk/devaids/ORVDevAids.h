/* Development aids for the project's own tools and tests: what the C interface of
 * libORVMSG_VAVU.so does not offer. Internal: never installed beside ORVMSG_VAVU.h, and free
 * to change with the library.
 *
 * 1. Aids marked "state" act on the one client library in the process. The library hands this
 *    library its entry points when it is loaded, through ORVDevAidsAttach, which no other host
 *    defines; the library exports nothing for it. Until then (or in a process without the
 *    library) they return ORV_ERR_INTERNAL, or null.
 * 2. Text goes out through a buffer and its size; a buffer that is too small is left untouched.
 * 3. The cipher aids are the library's field cipher run locally: nothing is kept between
 *    calls; they return HRESULTs.
 * 4. Every function may be called from any thread. */
#ifndef ORVDEVAIDS_H
#define ORVDEVAIDS_H

#include "ORVMSG_VAVU.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* State. The SessionID the server gave the handle at registration ("" when none) into
 * buffer[size]: ORV_OK; ORV_ERR_INVALID_HANDLE; ORV_ERR_INVALID_ARG for a null or short
 * buffer; ORV_ERR_INTERNAL when not attached. */
int ORVDevServerSessionId(int handle, char* buffer, size_t size);

/* The session timers in milliseconds. Each session copies them when ORVConnect creates it. */
typedef struct ORV_DEV_TIMERS {
    uint32_t connectMs;          /* transport connect time-out */
    uint32_t requestMs;          /* wait for the response of one request */
    uint32_t pingMs;             /* keep-alive period */
    uint32_t recommendConnectMs; /* HTTP connect to the recommendation service */
    uint32_t recommendTotalMs;   /* whole recommendation request */
} ORV_DEV_TIMERS;

/* State. The timers new sessions start with: ORV_OK; ORV_ERR_INVALID_ARG for null;
 * ORV_ERR_INTERNAL when not attached (*timers untouched on failure). */
int ORVDevGetTimers(ORV_DEV_TIMERS* timers);

/* State. Replaces the timers of sessions created from now on; open sessions keep theirs.
 * ORV_OK; ORV_ERR_INVALID_ARG for null or a zero value; ORV_ERR_INTERNAL when not attached. */
int ORVDevSetTimers(const ORV_DEV_TIMERS* timers);

/* Progress of the storage transfers of the process: done of total bytes (total -1 while
 * unknown), on the thread that called the transfer, during the transfer only. */
typedef void (*ORV_DEV_PROGRESS)(long long done, long long total);

/* State. Sets the process-wide progress hook (null removes it); it cannot stop a transfer.
 * ORV_OK; ORV_ERR_INTERNAL when not attached. */
int ORVDevSetStorageProgressHook(ORV_DEV_PROGRESS hook);

/* State. "ORV_ERR_INVALID_ARG" for 23: the name of a code the library produces or of a storage
 * client's error number it passes through ("STOW_ERR_NOT_FOUND"), or null for a server Result
 * (and when not attached). */
const char* ORVDevResultCodeName(int code);

/* State. A readable text for any result code, the storage client's own for its error numbers;
 * never null. */
const char* ORVDevResultCodeText(int code);

/* State. The messages of the handle's last workbook send (ORVSendMessage with a workbook), in
 * the order sent, one line each: the sheet row it came from (counted from 0, as the workbook
 * reader numbers rows), a tab, its receivers as sent ("|" between two), a line feed. "" before
 * the handle's first workbook send and after one whose workbook could not be used. Into
 * buffer[size] with a NUL; *length (optional) is the text's length without the NUL, or, when
 * the buffer is too small, the size needed with it. ORV_OK; ORV_ERR_INVALID_HANDLE;
 * ORV_ERR_INVALID_ARG for a null or short buffer; ORV_ERR_INTERNAL when not attached. */
int ORVDevWorkbookRows(int handle, char* buffer, size_t size, size_t* length);

/* The libORVMSG_VAVU.so mapped into this process: its file path into path[pathSize] and the
 * file version of its ".orvmsg_version" record ("1.0.1.0") into version[versionSize]; the
 * version is "" when the record is damaged. Read from the file, so it needs no attach.
 * ORV_OK; ORV_ERR_INVALID_ARG for a null or short buffer (both left untouched);
 * ORV_ERR_INTERNAL when no such library is mapped. */
int ORVDevLibraryFileVersion(char* path, size_t pathSize, char* version, size_t versionSize);

/* The two HRESULTs callers of the cipher aids act on. */
#define ORV_DEV_E_NOT_SUFFICIENT_BUFFER ((int32_t)0x8007007A)
#define ORV_DEV_NTE_BAD_DATA ((int32_t)0x80090005)

/* The field cipher on one NUL-terminated value under passPhrase. On S_OK the result and a NUL
 * are in out[outSize] and *length (optional) is its length without the NUL; decrypted text may
 * hold zero bytes of its own. When out is too small: ORV_DEV_E_NOT_SUFFICIENT_BUFFER, *length the
 * size needed with the NUL, out untouched. Otherwise the cipher's codes: E_FAIL (Base64 cut),
 * ORV_DEV_NTE_BAD_DATA (damaged text or the wrong pass phrase), E_OUTOFMEMORY, NTE_FAIL, and
 * E_INVALIDARG for a null argument. */
int32_t ORVDevEncryptField(const char* passPhrase, const char* plain, char* out, size_t outSize,
                           size_t* length);
int32_t ORVDevDecryptField(const char* passPhrase, const char* encoded, char* out, size_t outSize,
                           size_t* length);

/* Deciphers and splits at runs of "|" as the storage ticket is read: S_OK with *count tokens
 * laid end to end in out, a NUL after each; S_FALSE when the text has no "|" after its first
 * character (nothing written, *count 0). Other codes as ORVDevDecryptField. */
int32_t ORVDevDecryptAndSplit(const char* passPhrase, const char* encoded, char* out,
                              size_t outSize, size_t* length, size_t* count);

/* Defined here, looked up by the client library at load; not for callers. */
struct ORVDevAidsEntries;
void ORVDevAidsAttach(const struct ORVDevAidsEntries* entries);

#ifdef __cplusplus
}
#endif

#endif /* ORVDEVAIDS_H */
