/*
 * A program built against an installed ORVMSG: connects with the account given in the
 * environment (the local server's demo account by default), sends one text message to one
 * receiver, prints the result and closes. Exit status 0 when the send was acknowledged.
 */
#include <ORVMSG_VAVU.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* Setting(const char* name, const char* fallback)
{
    const char* value = getenv(name);
    return value != NULL && value[0] != '\0' ? value : fallback;
}

int main(void)
{
    printf("header %s\n", ORVMSG_VERSION_TEXT);

    int handle = 0;
    int rc = ORVConnect(Setting("ORVMSG_PROVIDER", "demo-sp"), Setting("ORVMSG_USER", "demo-user"),
                        Setting("ORVMSG_KEY", "demo-key"), Setting("ORVMSG_TICKET", "demo-ticket"),
                        atoi(Setting("ORVMSG_AUTH_KEY", "0")), NULL, &handle);
    printf("ORVConnect %d\n", rc);
    if (rc != ORV_OK)
        return 1;

    char receiver[64];
    snprintf(receiver, sizeof receiver, "%s", Setting("ORVMSG_TO", "01012345678"));
    char content[] = "Hello from an installed ORVMSG";
    char items[1024] = "";
    ORV_MESSAGE message;
    memset(&message, 0, sizeof message);
    message.MessageType = 1;
    message.MessageSubType = 1;
    message.ReceiveNumber = receiver;
    message.Content = content;
    ORV_SEND_RESULT result = {0, "", "", 0, items, sizeof items};

    rc = ORVSendMessage(handle, &message, 1, NULL, false, &result);
    printf("ORVSendMessage %d Result %d Count %d GroupID %s jobs %s\n", rc, result.Result,
           result.Count, result.GroupID, items);
    ORVClose(handle);
    return rc == ORV_OK && result.Result == 0 ? 0 : 1;
}
