/* Sends one text message to two receivers and waits for the server's acknowledgement. */
#include "ORVMSG_VAVU.h"

#include <stdio.h>
#include <string.h>

/* Connects one session, sends a single message whose two receivers are joined by '|', prints the
   return code, result and job text, then closes the handle; the exit status reflects only the
   send's return code. */
int main(void)
{
    int handle = 0;
    int rc = ORVConnect("demo-sp", "demo-user", "demo-key", "demo-ticket", 0, NULL, &handle);
    if (rc != ORV_OK) {
        printf("ORVConnect: %d\n", rc);
        return 1;
    }

    char items[1024] = "";
    ORV_MESSAGE message;
    memset(&message, 0, sizeof message);
    message.MessageType = 1;
    message.MessageSubType = 1;
    message.ReceiveNumber = "01012345678|01098765432";
    message.Content = "Hello from ORVMSG";
    /* The last two fields hand over the job-text buffer and its size; items starts empty so the
       printf below is defined even when nothing is written. */
    ORV_SEND_RESULT result = {0, "", "", 0, items, sizeof items};

    rc = ORVSendMessage(handle, &message, 1, NULL, false, &result);
    printf("ORVSendMessage: %d, Result %d, GroupID %s, jobs %s\n", rc, result.Result,
           result.GroupID, items);
    /* Closed whatever the send returned. */
    ORVClose(handle);
    return rc == ORV_OK ? 0 : 1;
}
