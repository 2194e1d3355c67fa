/* The minimal acking peer: the least a message server must do for the client's sends to
   complete. It accepts connections on 127.0.0.1, reads zero-terminated documents and answers
   each with a canned document of the right kind:
     req_regist        -> res_regist, Result 0
     req_send_message  -> res_send_message_all, Result 0, the request's first CustomMessageID
                          (the client matches acknowledgements by it), Count and one JobID per
                          receiver
     req_ping, req_set -> res_ping, res_set, Result 0
   Anything else is read and left unanswered. One thread, poll(), no XML parser: it finds the
   few names it needs by text search, which is safe for the client's own documents.

       acking_peer     prints "port=N" on its first line, then serves until killed or until its
                       standard input closes (so a parent that dies takes it along) */
#include "floors/floor_common.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxConnections = 256, kInitialBuffer = 1 << 16 };

typedef struct Connection {
    int fd;
    char* data; /* bytes read, not yet a whole document */
    size_t size, capacity;
} Connection;

static Connection connections[kMaxConnections];
static char reply[1 << 20];

/* The text between `open` and the next '<' inside [doc, end), or an empty view. */
static size_t Between(const char* doc, const char* end, const char* open, const char** value)
{
    const char* at = memmem(doc, (size_t)(end - doc), open, strlen(open));
    if (!at)
        return 0;
    *value = at + strlen(open);
    const char* close = memchr(*value, '<', (size_t)(end - *value));
    return close ? (size_t)(close - *value) : 0;
}

static size_t Count(const char* doc, const char* end, const char* needle)
{
    size_t count = 0, length = strlen(needle);
    for (const char* at = doc; (at = memmem(at, (size_t)(end - at), needle, length)) != NULL;
         at += length)
        ++count;
    return count;
}

/* Appends the answer to one document at reply + used; returns the new length. */
static size_t Answer(const char* doc, size_t length, size_t used)
{
    static const char head[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MAS method=\"";
    const char* end = doc + length;
    const char* method = memmem(doc, length, "method=\"", 8);
    const char* quote = method ? memchr(method + 8, '"', (size_t)(end - method - 8)) : NULL;
    if (!quote)
        return used;
    method += 8;
    const size_t methodLength = (size_t)(quote - method);
    size_t room = sizeof reply - used;
    int n = 0;
    if (methodLength == 10 && memcmp(method, "req_regist", 10) == 0) {
        n = snprintf(reply + used, room,
                     "%sres_regist\"><Result>0</Result><SessionID>peer</SessionID></MAS>", head);
    } else if (methodLength == 16 && memcmp(method, "req_send_message", 16) == 0) {
        const char* id = "";
        int idLength = (int)Between(doc, end, "<CustomMessageID>", &id);
        size_t receivers = Count(doc, end, "<ReceiveNumber>");
        n = snprintf(reply + used, room,
                     "%sres_send_message_all\"><Result>0</Result><CustomMessageID>%.*s"
                     "</CustomMessageID><Count>%zu</Count><GroupID>G1</GroupID>",
                     head, idLength, id, receivers);
        for (size_t i = 0; n > 0 && (size_t)n < room && i < receivers; ++i)
            n += snprintf(reply + used + n, room - (size_t)n, "<JobID seqNo=\"%zu\">J%zu</JobID>",
                          i, i);
        if (n > 0 && (size_t)n < room)
            n += snprintf(reply + used + n, room - (size_t)n, "</MAS>");
    } else if ((methodLength == 8 && memcmp(method, "req_ping", 8) == 0) ||
               (methodLength == 7 && memcmp(method, "req_set", 7) == 0)) {
        n = snprintf(reply + used, room, "%sres_%.*s\"><Result>0</Result></MAS>", head,
                     (int)methodLength - 4, method + 4);
    } else {
        return used;
    }
    if (n <= 0 || (size_t)n + 1 > room) {
        fprintf(stderr, "acking_peer: answer does not fit\n");
        exit(1);
    }
    return used + (size_t)n + 1; /* the snprintf terminator is the wire's */
}

static void Drop(Connection* c)
{
    close(c->fd);
    free(c->data);
    memset(c, 0, sizeof *c);
    c->fd = -1;
}

/* Reads what is there, answers every whole document in one write. */
static void Serve(Connection* c)
{
    if (c->capacity - c->size < 4096) {
        size_t capacity = c->capacity ? c->capacity * 2 : kInitialBuffer;
        char* data = realloc(c->data, capacity);
        if (!data) {
            Drop(c);
            return;
        }
        c->data = data, c->capacity = capacity;
    }
    ssize_t n = recv(c->fd, c->data + c->size, c->capacity - c->size, 0);
    if (n <= 0) {
        if (n < 0 && errno == EINTR)
            return;
        Drop(c);
        return;
    }
    c->size += (size_t)n;
    size_t start = 0, used = 0;
    for (char* zero; (zero = memchr(c->data + start, '\0', c->size - start)) != NULL;) {
        size_t length = (size_t)(zero - (c->data + start));
        used = Answer(c->data + start, length, used);
        start += length + 1;
    }
    memmove(c->data, c->data + start, c->size - start);
    c->size -= start;
    if (used && FloorWriteAll(c->fd, reply, used) != 0)
        Drop(c);
}

int main(void)
{
    int port = 0;
    int listener = FloorListen(&port);
    if (listener < 0) {
        fprintf(stderr, "acking_peer: no listener on 127.0.0.1\n");
        return 1;
    }
    printf("port=%d\n", port);
    fflush(stdout);
    for (int i = 0; i < kMaxConnections; ++i)
        connections[i].fd = -1;
    struct pollfd polls[kMaxConnections + 2];
    for (;;) {
        int count = 0;
        polls[count++] = (struct pollfd){listener, POLLIN, 0};
        polls[count++] = (struct pollfd){STDIN_FILENO, POLLIN, 0};
        int which[kMaxConnections];
        for (int i = 0; i < kMaxConnections; ++i) {
            if (connections[i].fd >= 0) {
                which[count - 2] = i;
                polls[count++] = (struct pollfd){connections[i].fd, POLLIN, 0};
            }
        }
        if (poll(polls, (nfds_t)count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (polls[1].revents) {
            char byte;
            if (read(STDIN_FILENO, &byte, 1) <= 0)
                return 0;
        }
        for (int p = 2; p < count; ++p) {
            if (polls[p].revents)
                Serve(&connections[which[p - 2]]);
        }
        if (polls[0].revents & POLLIN) {
            int fd = FloorAccept(listener);
            int slot = 0;
            while (fd >= 0 && slot < kMaxConnections && connections[slot].fd >= 0)
                ++slot;
            if (fd >= 0 && slot == kMaxConnections)
                close(fd);
            else if (fd >= 0)
                connections[slot].fd = fd;
        }
    }
}
