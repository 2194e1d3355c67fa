/* The do-nothing loopback HTTP server: what a page's synchronous XHR costs when the server
   does no work at all. It answers every request, kept alive, with one write: a CORS preflight
   (OPTIONS) with 204 and the CORS headers a page needs, anything else with 200 and the body
   {"value":""}, the request's Origin allowed. TCP_NODELAY, one thread, poll().

       floor_http      prints "port=N" on its first line, then serves until killed or until its
                       standard input closes (so a parent that dies takes it along) */
#include "floor_common.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

enum { kMaxConnections = 64, kBuffer = 1 << 16 };

typedef struct Connection {
    int fd;
    char data[kBuffer];
    size_t size;
} Connection;

static Connection connections[kMaxConnections];

/* The value of header `name` in head [head, end): *value and its length, 0 when absent. */
static size_t Header(const char* head, const char* end, const char* name, const char** value)
{
    const size_t length = strlen(name);
    for (const char* line = head; line < end;) {
        const char* eol = memmem(line, (size_t)(end - line), "\r\n", 2);
        if (!eol)
            eol = end;
        if ((size_t)(eol - line) > length + 1 && strncasecmp(line, name, length) == 0 &&
            line[length] == ':') {
            *value = line + length + 1;
            while (**value == ' ')
                ++*value;
            return (size_t)(eol - *value);
        }
        line = eol + 2;
    }
    return 0;
}

/* Answers every whole request in the buffer; false when the connection is to close. */
static int Serve(Connection* c)
{
    for (;;) {
        const char* end = memmem(c->data, c->size, "\r\n\r\n", 4);
        if (!end)
            return c->size < kBuffer;
        const char* origin = "";
        const char* length = NULL;
        const size_t originLength = Header(c->data, end, "Origin", &origin);
        size_t body = Header(c->data, end, "Content-Length", &length) ? strtoul(length, 0, 10) : 0;
        const size_t whole = (size_t)(end - c->data) + 4 + body;
        if (whole > c->size)
            return whole <= kBuffer;
        char reply[1024];
        int n;
        if (strncmp(c->data, "OPTIONS ", 8) == 0)
            n = snprintf(reply, sizeof reply,
                         "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: %.*s\r\n"
                         "Vary: Origin\r\nAccess-Control-Allow-Methods: POST\r\n"
                         "Access-Control-Allow-Headers: Content-Type\r\n"
                         "Access-Control-Max-Age: 600\r\nContent-Length: 0\r\n\r\n",
                         (int)originLength, origin);
        else
            n = snprintf(reply, sizeof reply,
                         "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: %.*s\r\n"
                         "Vary: Origin\r\nCache-Control: no-store\r\n"
                         "Content-Type: application/json; charset=utf-8\r\n"
                         "Content-Length: 12\r\n\r\n{\"value\":\"\"}",
                         (int)originLength, origin);
        if (send(c->fd, reply, (size_t)n, MSG_NOSIGNAL) != n)
            return 0;
        memmove(c->data, c->data + whole, c->size - whole);
        c->size -= whole;
    }
}

int main(void)
{
    int port = 0;
    const int listener = FloorListen(&port);
    if (listener < 0)
        return 1;
    printf("port=%d\n", port);
    fflush(stdout);
    for (int i = 0; i < kMaxConnections; ++i)
        connections[i].fd = -1;
    for (;;) {
        struct pollfd polls[kMaxConnections + 2];
        int owner[kMaxConnections + 2];
        nfds_t count = 0;
        polls[count++] = (struct pollfd){listener, POLLIN, 0};
        polls[count++] = (struct pollfd){STDIN_FILENO, POLLIN, 0};
        for (int i = 0; i < kMaxConnections; ++i) {
            if (connections[i].fd >= 0) {
                owner[count] = i;
                polls[count++] = (struct pollfd){connections[i].fd, POLLIN, 0};
            }
        }
        if (poll(polls, count, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (polls[1].revents) {
            char ignored[64];
            if (read(STDIN_FILENO, ignored, sizeof ignored) <= 0)
                return 0;
        }
        for (nfds_t p = 2; p < count; ++p) {
            if (!polls[p].revents)
                continue;
            Connection* c = &connections[owner[p]];
            const ssize_t got = recv(c->fd, c->data + c->size, kBuffer - c->size, 0);
            if (got > 0)
                c->size += (size_t)got;
            if (got <= 0 || !Serve(c)) {
                close(c->fd);
                c->fd = -1;
                c->size = 0;
            }
        }
        if (polls[0].revents & POLLIN) {
            const int fd = FloorAccept(listener);
            for (int i = 0; fd >= 0 && i < kMaxConnections; ++i) {
                if (connections[i].fd < 0) {
                    connections[i].fd = fd;
                    connections[i].size = 0;
                    break;
                }
                if (i == kMaxConnections - 1)
                    close(fd);
            }
        }
    }
}
