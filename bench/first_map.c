/* How long a desktop program takes to put its first window on the screen: the time from the
   start of the process (just before fork) to the X server's MapNotify of its first top-level
   window (not override-redirect), seen by watching the root window's substructure. The
   program is then killed (SIGKILL: no shutdown of its own is timed). Prints one JSON line:

       first_map SECONDS PROGRAM [ARGS...]    {"mapped_ms": N, "cpu_ms": C}, or {"error": ...}
                                              when the program ended or mapped nothing within
                                              SECONDS

   cpu_ms is the processor time (user and system, all threads) the program had used when it
   was stopped, just after the map: on a loaded machine it varies less than the wall time.

   The display is DISPLAY's. Nothing of the program is changed or told: two programs are
   measured exactly the same way. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double NowMillis(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int Error(const char* what)
{
    printf("{\"error\": \"%s\"}\n", what);
    return 1;
}

/* Kills the child and reaps it; its processor time in milliseconds. */
static double Stop(pid_t child)
{
    struct rusage usage;
    kill(child, SIGKILL);
    if (wait4(child, NULL, 0, &usage) != child)
        return -1;
    return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

int main(int argc, char** argv)
{
    if (argc < 3 || atof(argv[1]) <= 0) {
        fprintf(stderr, "usage: first_map SECONDS PROGRAM [ARGS...]\n");
        return 2;
    }
    const double limit = atof(argv[1]) * 1e3;
    /* A display busy with the last program's teardown may refuse a moment: before the clock. */
    xcb_connection_t* connection = xcb_connect(NULL, NULL);
    for (int tries = 1; xcb_connection_has_error(connection) && tries < 50; ++tries) {
        xcb_disconnect(connection);
        usleep(20 * 1000);
        connection = xcb_connect(NULL, NULL);
    }
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return Error("no X display (DISPLAY)");
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* refused = xcb_request_check(
        connection,
        xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask));
    if (refused) {
        free(refused);
        xcb_disconnect(connection);
        return Error("cannot watch the root window");
    }
    const int fd = xcb_get_file_descriptor(connection);
    fcntl(fd, F_SETFD, FD_CLOEXEC);

    const double start = NowMillis();
    const pid_t child = fork();
    if (child < 0) {
        xcb_disconnect(connection);
        return Error("fork failed");
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    double mapped = -1;
    const char* failure = NULL;
    int ended = 0;
    while (mapped < 0 && !failure) {
        xcb_generic_event_t* event;
        while (mapped < 0 && (event = xcb_poll_for_event(connection)) != NULL) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const xcb_map_notify_event_t* map = (const xcb_map_notify_event_t*)event;
                if (map->event == root && !map->override_redirect)
                    mapped = NowMillis() - start;
            }
            free(event);
        }
        if (mapped >= 0)
            break;
        if (xcb_connection_has_error(connection))
            failure = "the X connection failed";
        else if ((ended = waitpid(child, NULL, WNOHANG) == child))
            failure = "the program ended before it mapped a window";
        else if (NowMillis() - start > limit)
            failure = "no window within the time limit";
        else {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) < 0 && errno != EINTR)
                failure = "poll failed";
        }
    }
    const double cpu = ended ? -1 : Stop(child);
    xcb_disconnect(connection);
    if (failure)
        return Error(failure);
    printf("{\"mapped_ms\": %.2f, \"cpu_ms\": %.1f}\n", mapped, cpu);
    return 0;
}
