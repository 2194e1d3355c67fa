/*
 * stow: the file-storage client. Seven C functions that move files to and from a WebDAV
 * storage server (MKCOL, PUT, GET) over HTTP or HTTPS.
 *
 * Conventions:
 *  1. A session is made by stow_init and ended by exactly one stow_free. Functions that
 *     succeed return non-zero; on zero, stow_get_error_number and stow_get_error_message tell
 *     why. Every call other than those two starts by clearing the session's last error.
 *  2. Access text 1 is the base URL of the storage ("http://127.0.0.1:8080/store"); storage
 *     paths are appended to it, each byte outside A-Z a-z 0-9 "-._~/" percent-encoded, so a
 *     path names a file and never a query. Access text 2 is the credential, sent on every
 *     request as "Authorization: Bearer <access text 2>" (no header when it is empty).
 *  3. Paths are narrow strings: local paths as the file system takes them, storage paths in
 *     UTF-8. Nothing is kept after a call returns.
 *  4. One thread at a time per session; separate sessions may be used on separate threads
 *     at once. Transfers block the calling thread.
 *  5. The progress callback runs on the thread that called stow_upload or stow_download,
 *     only during that call, never after it returns. Inside it only stow_get_error_number
 *     and stow_get_error_message may be called on the same session; a transfer call fails
 *     with STOW_ERR_BUSY, and stow_free stops the transfer, which then returns 0 and ends
 *     the session on its way out.
 *  6. Time limits: connecting gives up after 5 s; a transfer gives up when fewer than 1024
 *     bytes per second move for 30 s in a row. There is no limit on a transfer's total time,
 *     so large files on slow links still complete. Redirects are not followed.
 *  7. Error numbers never take the values 0, 2, 3, 14, 16, 21, 23, 24, 25, 31, 56 or 9999,
 *     so a caller may pass them on beside codes of its own.
 */
#ifndef STOW_H
#define STOW_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(STOW_BUILD) && defined(__GNUC__)
#define STOW_API __attribute__((visibility("default")))
#else
#define STOW_API
#endif

typedef struct stow_session stow_session;

/*
 * Progress of the transfer under way: `done` bytes of `total` (total is -1 while unknown,
 * e.g. before a download's response headers arrived). Called at least once per second while
 * a transfer runs and whenever bytes moved. Answer 1 to go on, 0 to abort: the transfer then
 * fails with STOW_ERR_ABORTED (any other non-zero answer goes on too).
 * A download offers each piece of its body before writing it: `done` already counts the
 * piece, and an answer of 0 means not one byte of it reaches the local file. A caller that
 * enforces a size limit so never has more than the limit written (mode 2 does not even open
 * the file when the first piece, or the announced total, is over it).
 */
typedef int (*stow_progress_callback)(void* user, long long done, long long total);

/* Error numbers. Append only. */
#define STOW_OK 0
#define STOW_ERR_EXISTS 57      /* the directory (or, download mode 0, local file) exists */
#define STOW_ERR_ARGUMENT 60    /* a null session or path, a bad mode or reserved value */
#define STOW_ERR_MEMORY 61      /* out of memory */
#define STOW_ERR_LOCAL_READ 62  /* the local file to upload cannot be opened or read */
#define STOW_ERR_LOCAL_WRITE 63 /* the local file cannot be created, written or renamed */
#define STOW_ERR_CONNECT 64     /* the server could not be reached (refused, no such host) */
#define STOW_ERR_TIMEOUT 65     /* connect time-out, or the transfer stalled */
#define STOW_ERR_TRANSFER 66    /* the connection broke or the answer was cut short */
#define STOW_ERR_ABORTED 67     /* the progress callback answered 0, or stow_free inside it */
#define STOW_ERR_DENIED 68      /* HTTP 401 or 403: the credential was refused */
#define STOW_ERR_NOT_FOUND 69   /* HTTP 404, or 409 (a parent collection is missing) */
#define STOW_ERR_TOO_LARGE 70   /* HTTP 413 or 507: the server will not store that much */
#define STOW_ERR_HTTP 71        /* any other status outside 2xx; the message names it */
#define STOW_ERR_PROTOCOL 72    /* any other transport failure (TLS, malformed answer) */
#define STOW_ERR_BUSY 73        /* a transfer call made from inside the progress callback */

/*
 * Opens a session. access1: base URL (http or https, with a host); access2: credential (no
 * CR or LF). progress may be null; user is handed to it unchanged. No network traffic.
 * Returns the session, which the caller ends with stow_free, or null for a null or malformed
 * argument or when memory runs out.
 */
STOW_API stow_session* stow_init(const char* access1, const char* access2,
                                 stow_progress_callback progress, void* user);

/*
 * Creates the collection at `path` (MKCOL; a trailing "/" is added when missing). Its parent
 * must exist. Returns non-zero on success. On zero: STOW_ERR_EXISTS (HTTP 405) when
 * something exists there already, which callers creating a path level by level ignore;
 * STOW_ERR_NOT_FOUND when the parent is missing; else the numbers above.
 */
STOW_API int stow_make_directory(stow_session* session, const char* path);

/*
 * Uploads the regular file `local_path` to `storage_path` (PUT), replacing what is there;
 * the parent collection must exist. `replace` must be 1 and `offset` and `length` -1 (the
 * whole file; other values are reserved and refused with STOW_ERR_ARGUMENT). Returns non-zero
 * on success. On zero: STOW_ERR_LOCAL_READ (also when the file shrinks while it is sent),
 * STOW_ERR_NOT_FOUND (parent missing), STOW_ERR_TOO_LARGE, STOW_ERR_ABORTED, ...
 */
STOW_API int stow_upload(stow_session* session, const char* local_path, const char* storage_path,
                         int replace, long long offset, long long length);

/*
 * Downloads `storage_path` (GET) into `local_path`. `offset` and `length` must be -1.
 * Modes:
 *   0  create: refuses with STOW_ERR_EXISTS when `local_path` exists, before and after the
 *      transfer (a file that appears meanwhile is kept, not replaced).
 *   1  replace: the ordinary download; an existing file is replaced.
 *   2  in place: the bytes are written to `local_path` as they arrive (for pipes and devices
 *      such as /dev/null); a failed transfer leaves what arrived. As with any write to a
 *      pipe, a reader that has gone raises SIGPIPE: a caller writing to pipes ignores it.
 *      A symbolic link at `local_path` is never followed: it is refused with
 *      STOW_ERR_LOCAL_WRITE before any traffic and left as it is (so a link planted in the
 *      caller's folder cannot send the bytes elsewhere; name the device itself, not
 *      /dev/stdout, which is a link). An existing regular file is truncated only when the
 *      first byte arrives.
 * Modes 0 and 1 write to a temporary file ".<random>.stowtmp" in the same directory and give
 * it the real name only when the whole body arrived, so a failed transfer never leaves a
 * partial file under the real name (nor a temporary file). A non-2xx answer writes nothing.
 * Returns non-zero on success. On zero: STOW_ERR_NOT_FOUND, STOW_ERR_LOCAL_WRITE,
 * STOW_ERR_TRANSFER, STOW_ERR_ABORTED, ...
 */
STOW_API int stow_download(stow_session* session, const char* storage_path, const char* local_path,
                           int mode, long long offset, long long length);

/* The last call's error number, STOW_OK after a success; STOW_ERR_ARGUMENT for null. */
STOW_API int stow_get_error_number(stow_session* session);

/*
 * The last call's error text, e.g. "not found: HTTP 404 for GET /voice/a.pcm", or null when the
 * last call succeeded or the session is null. Owned by the session; valid until the next call on
 * it.
 */
STOW_API const char* stow_get_error_message(stow_session* session);

/* Ends the session and releases everything it holds. Null is ignored. */
STOW_API void stow_free(stow_session* session);

#ifdef __cplusplus
}
#endif

#endif /* STOW_H */
