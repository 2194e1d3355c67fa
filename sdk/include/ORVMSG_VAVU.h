/* ORVMSG_VAVU: messaging client library, C interface.
 *
 * Conventions
 *  1. Every export uses the C calling convention and returns an int result code
 *     (ORV_OK ... ORV_ERR_INTERNAL below), except the two queries, which return a
 *     record pointer or NULL.
 *  2. A session is opened with ORVConnect, which hands out a small positive handle;
 *     every other export takes that handle. ORVClose ends it; afterwards the handle
 *     is invalid and may be handed out again by a later ORVConnect.
 *  3. Strings are NUL-terminated narrow text in the calling thread's LC_CTYPE
 *     codeset (the plain C/POSIX locale counts as UTF-8). The workbook path is
 *     wide text (wchar_t). A fixed-size text field of a record holds its size less
 *     one in bytes of that codeset, not in characters: in UTF-8 a Hangul syllable
 *     takes 3 bytes (the Korean code page CP949 takes 2), so Subject[100] holds 99
 *     ASCII characters or 33 syllables. Longer text does not fit: the caller cuts or
 *     refuses it (the scripting object refuses it with ORV_ERR_INVALID_ARG).
 *  4. Argument checks come before any network work; a failed check returns
 *     ORV_ERR_INVALID_ARG and changes nothing. An unknown handle gives
 *     ORV_ERR_INVALID_HANDLE.
 *  5. Records passed in are owned by the caller; the library copies what it keeps.
 *     Records the library hands out are owned by the library (see each export).
 *  6. Callbacks run on the library's worker threads, never on the caller's thread.
 *     A notification that arrives before its slot is set is dropped. Setting a slot
 *     while a notification is delivered is safe; the notification uses whichever
 *     pointer it read. No kickout callback fires for ORVClose.
 *  7. Exports may be called from any thread. No wait is without a limit while the
 *     connection lives; T below is the request time-out, 20 seconds:
 *     - a request/response export (ORVConnect's registration, ORVSetConfig, the
 *       queries, ORVDeleteMessage, ORVModifyArrivalInfo, the storage tickets and
 *       conversions) waits at most T for its response; on time-out it returns 16 and
 *       the connection is closed. Such requests on one handle are serialised, so one
 *       may also wait for the one before it;
 *     - ORVConnect also waits at most 5 s for the recommendation and 3 s to connect;
 *     - a send first waits while an earlier send on the handle with one of its
 *       CustomMessageIDs (an absent ID counts as the empty one) is pending. That
 *       send is answered or expires within T, so this wait ends within T too (should
 *       it not, the send returns 16 a second later and nothing is sent). This holds
 *       for ORVSendMessageAsync too;
 *     - a synchronous send then waits at most T for the server's acknowledgement;
 *       without one it returns 16 with Result 16 in the record, and the connection
 *       stays open. An asynchronous send that is not acknowledged within T gets one
 *       result callback with Result 16 and its CustomMessageID;
 *     - an acknowledgement that arrives after its send expired is dropped;
 *     - a lost connection ends every wait at once: synchronous sends return 16 with
 *       Result 16, pending asynchronous sends get no callback;
 *     - file transfers (ORVUpload, ORVDownload) take as long as the bytes take.
 *  8. The result callback runs once per asynchronous send that was written: with the
 *     server's answer, or with Result 16 when none came within T. One send with
 *     several records (several CustomMessageIDs) is answered once, by the first
 *     acknowledgement that names any of its IDs.
 *
 * Record layout: natural alignment. On a 32-bit target every size and offset is
 * the documented one (ORV_MESSAGE 548, ORV_SEND_RESULT 128, ORV_FILE_INFO 1036,
 * ORV_REPORT 368, ORV_ARRIVAL_MESSAGE 508, ORV_MESSAGE_HISTORY 728 bytes). On
 * 64-bit Linux pointers are 8 bytes; field order and array sizes stay, and the
 * sizes are ORV_MESSAGE 576, ORV_SEND_RESULT 136, ORV_FILE_INFO 1036,
 * ORV_REPORT 376, ORV_ARRIVAL_MESSAGE 520, ORV_MESSAGE_HISTORY 736 bytes.
 *
 * Link with -lORVMSG_VAVU.
 */
#ifndef ORVMSG_VAVU_H
#define ORVMSG_VAVU_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(ORVMSG_VAVU_BUILD) && defined(__GNUC__)
#define ORVAPI __attribute__((visibility("default")))
#else
#define ORVAPI
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Server Result values and storage-library error numbers (57, 60 to 73:
 * STOW_ERR_* of stow.h, which never collide with these) are passed through unchanged
 * where an export says so. */
enum {
    ORV_OK = 0,                  /* success */
    ORV_ERR_UNUSABLE_RESULT = 2, /* server said 0, but the ticket or converted file is unusable */
    ORV_ERR_BAD_MESSAGE = 3,     /* a message has no receivers, or neither content nor files */
    ORV_ERR_NETWORK = 14,     /* not connected; request not written; no response; no connection */
    ORV_ERR_TIMEOUT = 16,     /* no response or acknowledgement within 20 s (convention 7) */
    ORV_ERR_WORKBOOK = 21,    /* workbook unusable; local file to upload missing or empty */
    ORV_ERR_INVALID_ARG = 23, /* a required argument is missing, empty or out of range */
    ORV_ERR_INVALID_HANDLE = 24,   /* the handle is not open */
    ORV_ERR_BUFFER_TOO_SMALL = 25, /* a path from the server does not fit the 1024-byte field */
    ORV_ERR_ENCRYPT = 31,          /* enciphering a field failed while preparing a message */
    ORV_ERR_FILE_TOO_LARGE = 56,   /* over the ticket's limit; upload 4 GiB+, download 2 GiB+ */
    ORV_ERR_INTERNAL = 9999        /* the handle resolved to no client object, or no memory */
};

/* The version of this header and of the library built with it. The library file also carries
 * its file version, MAJOR.MINOR.PATCH.0, which registration reports to the server. */
#define ORVMSG_VERSION_MAJOR 1
#define ORVMSG_VERSION_MINOR 0
#define ORVMSG_VERSION_PATCH 1
#define ORVMSG_VERSION_TEXT "1.0.1"

/* The name of a result code the library produces ("ORV_ERR_INVALID_ARG" for 23), or NULL for
 * a code passed through from the server or the storage client. Not an export: it lives here. */
static inline const char* ORVResultCodeName(int code)
{
    switch (code) {
    case ORV_OK:
        return "ORV_OK";
    case ORV_ERR_UNUSABLE_RESULT:
        return "ORV_ERR_UNUSABLE_RESULT";
    case ORV_ERR_BAD_MESSAGE:
        return "ORV_ERR_BAD_MESSAGE";
    case ORV_ERR_NETWORK:
        return "ORV_ERR_NETWORK";
    case ORV_ERR_TIMEOUT:
        return "ORV_ERR_TIMEOUT";
    case ORV_ERR_WORKBOOK:
        return "ORV_ERR_WORKBOOK";
    case ORV_ERR_INVALID_ARG:
        return "ORV_ERR_INVALID_ARG";
    case ORV_ERR_INVALID_HANDLE:
        return "ORV_ERR_INVALID_HANDLE";
    case ORV_ERR_BUFFER_TOO_SMALL:
        return "ORV_ERR_BUFFER_TOO_SMALL";
    case ORV_ERR_ENCRYPT:
        return "ORV_ERR_ENCRYPT";
    case ORV_ERR_FILE_TOO_LARGE:
        return "ORV_ERR_FILE_TOO_LARGE";
    case ORV_ERR_INTERNAL:
        return "ORV_ERR_INTERNAL";
    default:
        return NULL;
    }
}

/* A sentence saying when the library returns the code, or NULL for a code passed through from
 * the server or the storage client (stow.h has the texts of its own error numbers). */
static inline const char* ORVResultCodeText(int code)
{
    switch (code) {
    case ORV_OK:
        return "Success.";
    case ORV_ERR_UNUSABLE_RESULT:
        return "The server accepted the request, but the storage ticket or converted file it "
               "described is unusable.";
    case ORV_ERR_BAD_MESSAGE:
        return "A message has no receivers, or has neither content nor files.";
    case ORV_ERR_NETWORK:
        return "Not connected, the request could not be written, no response arrived, or the "
               "connection could not be set up.";
    case ORV_ERR_TIMEOUT:
        return "No response within 20 seconds, or the session closed before a synchronous send "
               "was acknowledged.";
    case ORV_ERR_WORKBOOK:
        return "The receiver workbook cannot be used, or a local file to upload is missing or "
               "empty.";
    case ORV_ERR_INVALID_ARG:
        return "A required argument is missing, empty or out of range.";
    case ORV_ERR_INVALID_HANDLE:
        return "The handle is not open.";
    case ORV_ERR_BUFFER_TOO_SMALL:
        return "A path returned by the server does not fit the 1024-byte path field.";
    case ORV_ERR_ENCRYPT:
        return "Enciphering a field failed while the message was being prepared.";
    case ORV_ERR_FILE_TOO_LARGE:
        return "The file exceeds the size the storage ticket allows, is 4 GiB or larger to "
               "upload, or 2 GiB or larger to download (FileSize would not hold it).";
    case ORV_ERR_INTERNAL:
        return "The handle resolved to no client object, or memory ran out.";
    default:
        return NULL;
    }
}

/* One message to send. Text fields hold at most the bytes noted, NUL excluded
 * (convention 3: bytes, not characters). */
typedef struct ORV_MESSAGE {
    int Priority;             /* 1 to 3; other values leave the server default */
    int MessageType;          /* 1 text, 2 voice, 3 fax, 4 other; other values are
                                 rewritten to 1 in this record */
    int MessageSubType;       /* 1 to 6, the server's; other values are rewritten to 1 in
                                 this record. Voice with 6: Content goes as text, not speech */
    int MessageClass;         /* 1 to 4; other values leave the default */
    int StoreLevel;           /* 1 or 2; other values leave the default */
    char ReserveTime[16];     /* "YYYYMMDDhhmmss" (14 bytes), empty for immediate sending */
    char ReserveDTime[16];    /* 15 bytes */
    char* ReceiveNumber;      /* receiver numbers, several joined by "|" */
    char CallbackNumber[32];  /* 31 bytes */
    char CustomMessageID[48]; /* 47 bytes */
    char CallbackUrl[256];    /* 255 bytes */
    char Subject[100];        /* 99 bytes: 99 ASCII characters, 33 Hangul syllables in UTF-8 */
    char* Content;            /* content text */
    int FileCount;            /* number of attached file paths */
    char* FilePaths;          /* FileCount NUL-terminated paths laid end to end */
    int FileSize;
    int PageCount;
    char CdrTime[16]; /* 15 bytes */
    char CdrId[20];   /* 19 bytes */
} ORV_MESSAGE;

/* Outcome of a send. */
typedef struct ORV_SEND_RESULT {
    int Result; /* Result reported by the server */
    char CustomMessageID[48];
    char GroupID[64]; /* assigned by the server */
    int Count;        /* Count reported by the server */
    char* ItemText;   /* the server's per-item strings joined by "|" */
    int ItemTextSize; /* size in bytes of the buffer at ItemText (caller sets it) */
} ORV_SEND_RESULT;

/* A file in storage, or the result of a conversion or download. */
typedef struct ORV_FILE_INFO {
    char Path[1024];
    int FileSize;
    int PageCount;
    int Duration;
} ORV_FILE_INFO;

/* A delivery report, passed by value to the report callback. */
typedef struct ORV_REPORT {
    int Result;
    char Time[24];
    char CustomMessageID[48];
    char JobID[64];
    char GroupID[64];
    char Reserved[40]; /* always zero */
    char SendNumber[32];
    char ReceiveNumber[32];
    char CallbackNumber[32];
    int SequenceNumber;
    int MessageType;
    int FinishPage;
    int Duration;
    char* RelpyInfo; /* or NULL; valid during the callback only */
    int Fee;
    int TelcoInfo;
} ORV_REPORT;

/* A message that arrived for the user, passed by value to the arrival callback. */
typedef struct ORV_ARRIVAL_MESSAGE {
    char JobID[64];
    char ServiceProviderID[20];
    char EndUserID[20];
    int MessageType;
    int MessageSubType;
    char SuccessTime[24];
    char SendNumber[32];
    char ReceiveNumber[32];
    char CallbackNumber[32];
    char* Content; /* or the first attachment; valid during the callback only */
    char CallbackUrl[256];
    char* REPLY_INFO; /* or NULL; valid during the callback only */
    int Duration;
    int PageCount;
    int FileSize;
} ORV_ARRIVAL_MESSAGE;

/* One entry of a history or reservation query. Owned by the library. */
typedef struct ORV_MESSAGE_HISTORY {
    char JobID[64];
    char GroupID[64];
    int SequenceNumber;
    int MessageType;
    int MessageSubType;
    int Priority;
    int MessageClass;
    int ServiceType;
    int Status;
    int Result;
    char SubmitTime[16];
    char ReserveTime[16];
    char ReserveDTime[16];
    char SuccessTime[16];
    char CustomMessageID[48];
    char SendNumber[32];
    char ReceiveNumber[32];
    char CallbackNumber[32];
    char CallbackUrl[256];
    char Subject[100];
    char* Content; /* or NULL */
} ORV_MESSAGE_HISTORY;

/* Callbacks. Each receives the handle and the user value given with it. */
typedef void (*ORVKickoutCallbackFunc)(int handle, int reason, void* user);
typedef void (*ORVResultCallbackFunc)(int handle, ORV_SEND_RESULT* result, void* user);
typedef void (*ORVReportCallbackFunc)(int handle, ORV_REPORT report, void* user);
typedef void (*ORVArrivalMessageCallbackFunc)(int handle, ORV_ARRIVAL_MESSAGE message, void* user);

/* Opens a session: finds the server, connects and registers.
 * serviceProviderId, endUserId, keyText and authTicket must be non-empty and authKey
 * 0 or more; userVersion is optional. keyText is never sent: it keys the field cipher.
 * Returns ORV_OK and writes the handle to *handleOut; ORV_ERR_INVALID_ARG for a bad
 * argument (nothing sent); ORV_ERR_NETWORK when no connection could be made;
 * ORV_ERR_TIMEOUT when registration timed out; otherwise the server's Result. On failure
 * *handleOut is left untouched. */
ORVAPI int ORVConnect(const char* serviceProviderId, const char* endUserId, const char* keyText,
                      const char* authTicket, int authKey, const char* userVersion, int* handleOut);

/* Ends the session; no kickout callback fires. Always ORV_OK, also for an unknown handle.
 * Nothing of this handle is called back after ORVClose returns. */
ORVAPI int ORVClose(int handle);

/* Sends count messages, or the messages a receiver workbook yields when workbookPath is
 * non-empty (then count must be 1 and messages is the template; perRow selects one
 * message per row). With a result record the call waits for the acknowledgement, at
 * most the request time-out (convention 7), and fills it (ItemText/ItemTextSize set by
 * the caller); without one it returns once the request is written and the outcome goes
 * to the result callback (convention 8). Either kind may first wait, at most the
 * time-out, for an earlier send with one of its CustomMessageIDs.
 * Returns ORV_OK, ORV_ERR_BAD_MESSAGE, ORV_ERR_NETWORK, ORV_ERR_TIMEOUT,
 * ORV_ERR_WORKBOOK, ORV_ERR_INVALID_ARG, ORV_ERR_INVALID_HANDLE, ORV_ERR_ENCRYPT,
 * ORV_ERR_INTERNAL, a conversion's code or the server's Result. MessageType and
 * MessageSubType out of range are rewritten to 1 in the caller's records. */
ORVAPI int ORVSendMessage(int handle, ORV_MESSAGE* messages, unsigned count,
                          const wchar_t* workbookPath, bool perRow, ORV_SEND_RESULT* result);

/* Exactly ORVSendMessage with a null result record. */
ORVAPI int ORVSendMessageAsync(int handle, ORV_MESSAGE* messages, unsigned count,
                               const wchar_t* workbookPath, bool perRow);

/* Converts text on the server: fileType 1 to 4, conversion 1 (fax), 2 (female speech)
 * or 3 (male speech); reserved is not read. Fills *out.
 * Returns ORV_OK, ORV_ERR_UNUSABLE_RESULT, ORV_ERR_NETWORK, ORV_ERR_TIMEOUT,
 * ORV_ERR_INVALID_ARG, ORV_ERR_INVALID_HANDLE, ORV_ERR_BUFFER_TOO_SMALL, ORV_ERR_INTERNAL
 * or the server's Result. */
ORVAPI int ORVUploadData(int handle, int fileType, int conversion, const char* text, int reserved,
                         ORV_FILE_INFO* out);

/* Uploads local files (several joined by "|" for fax only) and has them converted as
 * kind selects (0 automatic, 1 fax, 2 female speech, 3 male speech, 4 none).
 * *out is zeroed first. Returns ORV_OK, ORV_ERR_UNUSABLE_RESULT, ORV_ERR_NETWORK,
 * ORV_ERR_TIMEOUT, ORV_ERR_WORKBOOK, ORV_ERR_INVALID_ARG, ORV_ERR_INVALID_HANDLE,
 * ORV_ERR_BUFFER_TOO_SMALL, ORV_ERR_FILE_TOO_LARGE, ORV_ERR_INTERNAL, a storage error
 * number (STOW_ERR_* of stow.h) or the server's Result. */
ORVAPI int ORVUpload(int handle, int fileType, int kind, const char* paths, const char* coverText,
                     ORV_FILE_INFO* out);

/* Downloads a stored file into the existing directory localDir; a ".pcm" voice file is
 * turned into ".wav". kind 1 creates the file (STOW_ERR_EXISTS, 57, when the name is
 * taken), 2 replaces what has the name (a symbolic link is replaced, not followed), 3
 * writes into the name in place: only into a regular file or a free name; a symbolic link,
 * folder, device or pipe there is refused with STOW_ERR_LOCAL_WRITE (63) before any
 * request and left as it is, so the file never lands outside localDir.
 * The storage ticket's size limit holds as for uploads, checked while the bytes arrive: a
 * larger file, or one whose size (after the WAV conversion) does not fit FileSize, gives
 * ORV_ERR_FILE_TOO_LARGE and leaves no file in localDir (kind 3 removes the partly written
 * file). *out is zeroed first, then receives the local path and size; on failure it stays
 * zeroed. Returns ORV_OK, ORV_ERR_UNUSABLE_RESULT, ORV_ERR_NETWORK, ORV_ERR_TIMEOUT,
 * ORV_ERR_INVALID_ARG, ORV_ERR_INVALID_HANDLE, ORV_ERR_BUFFER_TOO_SMALL,
 * ORV_ERR_FILE_TOO_LARGE, ORV_ERR_INTERNAL, a storage error number (STOW_ERR_* of stow.h)
 * or the server's Result. */
ORVAPI int ORVDownload(int handle, const char* remotePath, const char* localDir, int kind,
                       ORV_FILE_INFO* out);

/* Changes the user's arrival settings; messageType 1 to 4 (type 2 needs a file or
 * content). Returns ORV_OK, ORV_ERR_NETWORK, ORV_ERR_TIMEOUT, ORV_ERR_INVALID_ARG,
 * ORV_ERR_INVALID_HANDLE, ORV_ERR_INTERNAL or the server's Result. */
ORVAPI int ORVModifyArrivalInfo(int handle, int messageType, const char* filePath,
                                const char* content, const char* ums);

/* Switches the server's delivery reports for this session.
 * Returns ORV_OK, ORV_ERR_NETWORK, ORV_ERR_TIMEOUT, ORV_ERR_INVALID_HANDLE,
 * ORV_ERR_INTERNAL or the server's Result. */
ORVAPI int ORVSetConfig(int handle, int sendReport);

/* The four setters store the callback and its user value (NULL empties the slot).
 * Return ORV_OK, ORV_ERR_INVALID_HANDLE or ORV_ERR_INTERNAL. */
ORVAPI int ORVSetReportCallbackFunc(int handle, ORVReportCallbackFunc fn, void* user);
ORVAPI int ORVSetArrivalMessageCallbackFunc(int handle, ORVArrivalMessageCallbackFunc fn,
                                            void* user);
ORVAPI int ORVSetKickoutCallbackFunc(int handle, ORVKickoutCallbackFunc fn, void* user);
ORVAPI int ORVSetResultCallbackFunc(int handle, ORVResultCallbackFunc fn, void* user);

/* Queries sent messages. Returns the library-owned records, valid until the next query
 * on this handle or ORVClose, and their number in *countOut (countOut may be NULL);
 * or NULL. An unknown handle returns NULL and leaves *countOut untouched; any other
 * failure sets *countOut to 0. */
ORVAPI ORV_MESSAGE_HISTORY* ORVGetMessageHistory(int handle, const char* startSubmitTime,
                                                 const char* endSubmitTime, int messageType,
                                                 int messageSubType, int serviceType,
                                                 int* countOut);

/* As ORVGetMessageHistory, for messages reserved for later sending. */
ORVAPI ORV_MESSAGE_HISTORY* ORVGetReserveMessage(int handle, const char* startSubmitTime,
                                                 const char* endSubmitTime, int messageType,
                                                 int messageSubType, int* countOut);

/* Deletes a stored or reserved message (a NULL jobId sends no JobID).
 * Returns ORV_OK, ORV_ERR_NETWORK, ORV_ERR_TIMEOUT, ORV_ERR_INVALID_HANDLE,
 * ORV_ERR_INTERNAL or the server's Result. */
ORVAPI int ORVDeleteMessage(int handle, const char* jobId);

#ifdef __cplusplus
}
#endif

#endif /* ORVMSG_VAVU_H */
