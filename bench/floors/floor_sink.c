/* The floor of asynchronous sending: one write() per message into a loopback TCP connection
   whose forked far side reads and discards. The clock stops when the sink has read every
   byte, so buffered-but-unread data does not count as sent. Prints one JSON line.

       floor_sink [MESSAGES] [BYTES]     (defaults 200000 messages of 500 bytes) */
#include "floor_common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

static void Sink(int listener)
{
    int fd = FloorAccept(listener);
    static char buffer[1 << 16];
    while (fd >= 0 && recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    /* The sender's shutdown reached us: everything was read. */
    if (fd >= 0 && FloorWriteAll(fd, "", 1) != 0)
        _exit(1);
    _exit(0);
}

int main(int argc, char** argv)
{
    long messages = argc > 1 ? atol(argv[1]) : 200000;
    long bytes = argc > 2 ? atol(argv[2]) : 500;
    if (messages <= 0 || bytes <= 0)
        return 2;
    pid_t child = 0;
    int fd = FloorForkPeer(Sink, &child);
    if (fd < 0)
        return 1;
    char* message = malloc((size_t)bytes);
    if (!message)
        return 1;
    memset(message, 'x', (size_t)bytes - 1);
    message[bytes - 1] = '\0';
    double start = FloorNowMicros();
    int failed = 0;
    for (long i = 0; i < messages && !failed; ++i)
        failed = FloorWriteAll(fd, message, (size_t)bytes) != 0;
    free(message);
    if (failed)
        return 1;
    char done;
    if (shutdown(fd, SHUT_WR) != 0 || recv(fd, &done, 1, 0) != 1)
        return 1;
    double seconds = (FloorNowMicros() - start) / 1e6;
    close(fd);
    waitpid(child, NULL, 0);
    printf("{\"per_second\": %.0f, \"messages\": %ld, \"bytes\": %ld}\n", messages / seconds,
           messages, bytes);
    return 0;
}
