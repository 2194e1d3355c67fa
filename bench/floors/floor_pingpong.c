/* The floor of a synchronous request/acknowledgement: 500-byte zero-terminated messages
   bounced over loopback TCP with TCP_NODELAY between this process and a forked echo side.
   Prints one JSON line with the median and the 99th percentile round trip in microseconds.

       floor_pingpong [ROUNDS]     (default 20000, after 1000 unrecorded warm-up rounds) */
#include "floor_common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kSize = 500, kWarmUp = 1000 };

/* Reads up to and including the terminator; the peer never sends past it, so nothing is lost. */
static int ReadMessage(int fd, char* buffer)
{
    size_t have = 0;
    while (have == 0 || buffer[have - 1] != '\0') {
        ssize_t n = recv(fd, buffer + have, kSize - have, 0);
        if (n <= 0)
            return -1;
        have += (size_t)n;
    }
    return 0;
}

static void Echo(int listener)
{
    int fd = FloorAccept(listener);
    char buffer[kSize];
    while (fd >= 0 && ReadMessage(fd, buffer) == 0 && FloorWriteAll(fd, buffer, kSize) == 0) {
    }
    _exit(0);
}

int main(int argc, char** argv)
{
    long rounds = argc > 1 ? atol(argv[1]) : 20000;
    if (rounds <= 0)
        return 2;
    pid_t child = 0;
    int fd = FloorForkPeer(Echo, &child);
    if (fd < 0)
        return 1;
    char message[kSize], answer[kSize];
    memset(message, 'x', kSize - 1);
    message[kSize - 1] = '\0';
    double* micros = malloc(sizeof(double) * (size_t)rounds);
    if (!micros)
        return 1;
    for (long i = -kWarmUp; i < rounds; ++i) {
        double start = FloorNowMicros();
        if (FloorWriteAll(fd, message, kSize) != 0 || ReadMessage(fd, answer) != 0) {
            free(micros);
            return 1;
        }
        if (i >= 0)
            micros[i] = FloorNowMicros() - start;
    }
    close(fd);
    waitpid(child, NULL, 0);
    FloorSort(micros, (size_t)rounds);
    printf("{\"median_us\": %.2f, \"p99_us\": %.2f, \"rounds\": %ld}\n", micros[rounds / 2],
           micros[rounds * 99 / 100], rounds);
    free(micros);
    return 0;
}
