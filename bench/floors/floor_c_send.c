/* What the page send costs a C program: the same session the scripting object's SendMsg makes,
   through the client library's C interface, against whatever server ORVMSG_FALLBACK names:
   ORVConnect with the local server's demo account, one synchronous ORVSendMessage of one text
   message to three receivers, ORVClose. Prints one JSON line with the median of COUNT such
   sessions in milliseconds.

       floor_c_send COUNT      (after one unrecorded session) */
#include "floor_common.h"

#include "ORVMSG_VAVU.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int Compare(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* One whole session; ORV_OK, or the first code that was not (the server's Result included). */
static int Session(void)
{
    int handle = 0;
    int code = ORVConnect("demo-sp", "demo-user", "demo-key", "demo-ticket", 0, NULL, &handle);
    if (code != ORV_OK)
        return code;
    char to[] = "01000000001|01000000002|01000000003";
    char content[] = "benchmark message";
    ORV_MESSAGE message;
    memset(&message, 0, sizeof message);
    message.MessageType = 1;
    message.MessageSubType = 1;
    message.ReceiveNumber = to;
    message.Content = content;
    char items[1024] = {0};
    ORV_SEND_RESULT result;
    memset(&result, 0, sizeof result);
    result.ItemText = items;
    result.ItemTextSize = sizeof items;
    code = ORVSendMessage(handle, &message, 1, NULL, false, &result);
    ORVClose(handle);
    if (code == ORV_OK && result.Result != 0)
        code = result.Result;
    if (code == ORV_OK && result.Count != 3)
        code = -1;
    return code;
}

int main(int argc, char** argv)
{
    const int count = argc > 1 ? atoi(argv[1]) : 100;
    if (count < 1) {
        fprintf(stderr, "usage: floor_c_send COUNT\n");
        return 2;
    }
    double* millis = malloc((size_t)count * sizeof *millis);
    if (!millis)
        return 1;
    for (int i = -1; i < count; ++i) {
        const double start = FloorNowMicros();
        const int code = Session();
        const double took = (FloorNowMicros() - start) / 1e3;
        if (code != ORV_OK) {
            const char* name = ORVResultCodeName(code);
            printf("{\"error\": \"session\", \"code\": %d, \"name\": \"%s\"}\n", code,
                   name ? name : "server's Result or count");
            free(millis);
            return 1;
        }
        if (i >= 0)
            millis[i] = took;
    }
    qsort(millis, (size_t)count, sizeof *millis, Compare);
    printf("{\"median_ms\": %.3f, \"count\": %d}\n", millis[count / 2], count);
    free(millis);
    return 0;
}
