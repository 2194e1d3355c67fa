/* A C99 program using the installed header and the shared library, as a customer would. */
#include "ORVMSG_VAVU.h"

#include <stdio.h>
#include <string.h>

/* Counts every mismatch seen by Expect; main turns it into the exit status. */
static int failures;

/* Reports a mismatch and carries on, so one run lists every call that answered wrongly rather than
   stopping at the first. */
static void Expect(const char* what, int got, int want)
{
    if (got != want) {
        printf("FAIL %s: %d, expected %d\n", what, got, want);
        ++failures;
    }
}

int main(void)
{
    /* Seeded with -7 so the check below can show that a rejected connect never writes the output
       handle. */
    int handle = -7;
    /* Seeded with 5 for the same reason: a failed history query must leave the count as it was. */
    int count = 5;
    ORV_MESSAGE message = {0};

    Expect("connect without handleOut", ORVConnect("sp", "user", "key", "ticket", 0, NULL, NULL),
           ORV_ERR_INVALID_ARG);
    Expect("connect with empty key", ORVConnect("sp", "user", "", "ticket", 0, NULL, &handle),
           ORV_ERR_INVALID_ARG);
    Expect("handleOut untouched", handle, -7);
    /* Closing a handle that was never opened still answers ORV_OK, unlike sending to it. */
    Expect("close unknown", ORVClose(12345), ORV_OK);
    Expect("send to unknown", ORVSendMessage(12345, &message, 1, NULL, false, NULL),
           ORV_ERR_INVALID_HANDLE);
    Expect("query unknown", ORVGetMessageHistory(12345, "", "", 1, 1, 0, &count) == NULL, 1);
    Expect("count untouched", count, 5);
    /* The texts and the version live in the header; a C program reads them without the library. */
    Expect("name of 23", strcmp(ORVResultCodeName(23), "ORV_ERR_INVALID_ARG"), 0);
    Expect("text of 24",
           strcmp(ORVResultCodeText(ORV_ERR_INVALID_HANDLE), "The handle is not open."), 0);
    /* 401 lies outside the library's own result codes, so both lookups give NULL. */
    Expect("server code has no name", ORVResultCodeName(401) == NULL, 1);
    Expect("server code has no text", ORVResultCodeText(401) == NULL, 1);
    {
        char version[32];
        snprintf(version, sizeof version, "%d.%d.%d", ORVMSG_VERSION_MAJOR, ORVMSG_VERSION_MINOR,
                 ORVMSG_VERSION_PATCH);
        Expect("version text", strcmp(version, ORVMSG_VERSION_TEXT), 0);
    }
    if (failures == 0)
        printf("consumer: all calls answered as documented\n");
    /* Exits 0 only if every expectation matched. */
    return failures == 0 ? 0 : 1;
}
