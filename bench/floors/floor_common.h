/* Loopback helpers of the floor programs: the smallest correct use of the socket interface,
   so the floors measure the kernel and nothing of ours. */
#ifndef ORV_BENCH_FLOOR_COMMON_H
#define ORV_BENCH_FLOOR_COMMON_H

/* accept4, memmem: included first by every floor, before any other system header. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static inline double FloorNowMicros(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static inline void FloorNoDelay(int fd)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

/* A listener on 127.0.0.1 at a port the kernel picks (*port receives it); -1 on failure. */
static inline int FloorListen(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, (struct sockaddr*)&address, length) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, (struct sockaddr*)&address, &length) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

static inline int FloorAccept(int listener)
{
    int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd >= 0)
        FloorNoDelay(fd);
    return fd;
}

static inline int FloorConnect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons((unsigned short)port);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    FloorNoDelay(fd);
    return fd;
}

/* A peer process on a loopback listener: the child runs peer(listener) (which must not
   return), the parent gets a connection to it; -1 on failure. */
static inline int FloorForkPeer(void (*peer)(int listener), pid_t* child)
{
    int port = 0;
    int listener = FloorListen(&port);
    if (listener < 0)
        return -1;
    *child = fork();
    if (*child == 0)
        peer(listener);
    close(listener);
    return *child < 0 ? -1 : FloorConnect(port);
}

static inline int FloorWriteAll(int fd, const void* data, size_t size)
{
    const char* p = (const char*)data;
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return -1;
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

static inline int FloorCompareDoubles(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static inline void FloorSort(double* values, size_t count)
{
    qsort(values, count, sizeof *values, FloorCompareDoubles);
}

#endif
