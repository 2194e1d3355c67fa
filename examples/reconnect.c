/* A client that outlives its server: sends COUNT text messages, one every INTERVAL_MS, and
 * when the session is lost connects again with capped exponential back-off and jitter.
 *
 *   orvmsg-reconnect [COUNT [INTERVAL_MS [MAX_BACKOFF_MS]]]      (defaults 10, 1000, 30000)
 *
 * The library never reconnects by itself: a lost connection fires the kickout callback with
 * reason 14, and every later call on the handle answers 14. What to do then is the caller's:
 *
 *  - The callback only records the loss and wakes the main thread. Reconnecting inside it
 *    would hold a library thread for as long as ORVConnect takes.
 *  - The main thread closes the dead handle and connects again, waiting between attempts:
 *    base * 2^attempt, capped, half of it fixed and half random, so that many clients cut
 *    off by one outage do not come back in step.
 *  - Only a lost connection or a time-out is worth another attempt. A refusal by the server
 *    (bad credentials) or a bad argument would fail the same way again.
 *  - A new handle is a new session: callbacks and the report switch are set again.
 *  - A send that returned 14 was not written: send it again. A send that returned 16 may
 *    have reached the server (the connection died, or the acknowledgement did not come in
 *    time): look its CustomMessageID up in the history first, and send it again only when
 *    the server does not have it, so that a loss does not deliver a message twice.
 *  - A kickout with another reason is the server ending the session on purpose: stop.
 *
 * ORVMSG_RECOMMEND (and ORVMSG_FALLBACK) say where the server is, as for every client.
 * Exit status: 0 when every message is in the server's history exactly once, 1 otherwise,
 * 3 when the server ended the session.
 */
#define _POSIX_C_SOURCE 200809L

#include "ORVMSG_VAVU.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define BASE_BACKOFF_MS 100u
#define MAX_ATTEMPTS 50u

/* What the callbacks tell the main thread. Guarded by lock. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int lost_handle;    /* the handle whose connection went, or 0 */
static int kickout_reason; /* the last kickout's reason */

/* Runs on a library thread. It records and wakes; the reconnecting happens elsewhere. */
static void on_kickout(int handle, int reason, void* user)
{
    (void)user;
    pthread_mutex_lock(&lock);
    /* A server's kickout is followed by the close of its connection (reason 14): keep the
     * server's reason, which says not to come back. */
    if (lost_handle != handle || reason != ORV_ERR_NETWORK)
        kickout_reason = reason;
    lost_handle = handle;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void on_report(int handle, ORV_REPORT report, void* user)
{
    (void)handle;
    (void)user;
    printf("report %s result %d\n", report.JobID, report.Result);
}

static void sleep_ms(unsigned ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000u;
    t.tv_nsec = (long)(ms % 1000u) * 1000000L;
    while (nanosleep(&t, &t) == -1 && errno == EINTR) {
    }
}

/* Sleeps up to ms, or less when a kickout comes in. */
static void wait_ms_or_kickout(unsigned ms)
{
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000u;
    until.tv_nsec += (long)(ms % 1000u) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&lock);
    while (lost_handle == 0) {
        if (pthread_cond_timedwait(&changed, &lock, &until) == ETIMEDOUT)
            break;
    }
    pthread_mutex_unlock(&lock);
}

/* Capped exponential back-off with "equal jitter": between half the step and the step. */
static unsigned backoff_ms(unsigned attempt, unsigned cap, unsigned* seed)
{
    unsigned step = BASE_BACKOFF_MS;
    while (attempt-- > 0 && step < cap)
        step *= 2u;
    if (step > cap)
        step = cap;
    return step / 2u + (unsigned)rand_r(seed) % (step / 2u + 1u);
}

/* Connects, retrying what is worth retrying. The handle, or 0 when giving up. */
static int connect_with_backoff(unsigned cap, unsigned* seed)
{
    unsigned attempt;
    for (attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        int handle = 0;
        unsigned pause;
        const int rc =
            ORVConnect("demo-sp", "demo-user", "demo-key", "demo-ticket", 0, NULL, &handle);
        if (rc == ORV_OK) {
            /* Per-handle state: set again on every new session. */
            ORVSetKickoutCallbackFunc(handle, on_kickout, NULL);
            ORVSetReportCallbackFunc(handle, on_report, NULL);
            ORVSetConfig(handle, 1);
            printf("connected: handle %d after %u failed attempts\n", handle, attempt);
            return handle;
        }
        if (rc != ORV_ERR_NETWORK && rc != ORV_ERR_TIMEOUT) {
            printf("connect refused with %d: not retrying\n", rc);
            return 0;
        }
        pause = backoff_ms(attempt, cap, seed);
        printf("connect failed with %d: next attempt in %u ms\n", rc, pause);
        sleep_ms(pause);
    }
    printf("giving up after %u attempts\n", attempt);
    return 0;
}

/* How often the server's history holds CustomMessageID id, or -1 when the query failed
 * (the session is gone). */
static int count_in_history(int handle, const char* id)
{
    int count = 0, found = 0, i;
    const ORV_MESSAGE_HISTORY* rows = ORVGetMessageHistory(handle, "", "", 0, 0, 0, &count);
    if (rows == NULL)
        return -1;
    for (i = 0; i < count; ++i) {
        if (strcmp(rows[i].CustomMessageID, id) == 0)
            ++found;
    }
    return found;
}

/* The reason of a loss recorded for `handle`, or 0 when none was. */
static int recorded_loss(int handle)
{
    int reason;
    pthread_mutex_lock(&lock);
    reason = lost_handle == handle && handle != 0 ? kickout_reason : 0;
    pthread_mutex_unlock(&lock);
    return reason;
}

/* Ends a session. No callback of it runs after ORVClose, so a loss it recorded can be
 * forgotten for good: a later session may get the same handle number. Answers the server's
 * reason when the server ended the session on purpose (do not come back), else 0. */
static int close_session(int* handle)
{
    int server_reason = 0;
    ORVClose(*handle);
    pthread_mutex_lock(&lock);
    if (lost_handle == *handle) {
        if (kickout_reason != ORV_ERR_NETWORK)
            server_reason = kickout_reason;
        lost_handle = 0;
    }
    pthread_mutex_unlock(&lock);
    *handle = 0;
    if (server_reason != 0)
        printf("the server ended the session (reason %d): not reconnecting\n", server_reason);
    return server_reason;
}

int main(int argc, char** argv)
{
    const unsigned count = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 10u;
    const unsigned interval = argc > 2 ? (unsigned)strtoul(argv[2], NULL, 10) : 1000u;
    const unsigned cap = argc > 3 ? (unsigned)strtoul(argv[3], NULL, 10) : 30000u;
    unsigned seed = (unsigned)time(NULL) ^ ((unsigned)getpid() << 16);
    unsigned next = 0, i;
    int handle = 0, unknown = 0, reason = 0;
    char id[48];
    char jobs[1024];

    setvbuf(stdout, NULL, _IOLBF, 0); /* the callbacks print too, from other threads */
    while (next < count) {
        ORV_MESSAGE m;
        ORV_SEND_RESULT r;
        int rc;

        reason = recorded_loss(handle);
        if (reason != 0) {
            printf("session lost: kickout reason %d\n", reason);
            if (close_session(&handle) != 0)
                return 3;
        }
        if (handle == 0) {
            handle = connect_with_backoff(cap < BASE_BACKOFF_MS ? BASE_BACKOFF_MS : cap, &seed);
            if (handle == 0)
                return 1;
        }
        snprintf(id, sizeof id, "reconnect-%ld-%u", (long)getpid(), next);
        if (unknown) {
            /* The last try of this message may have reached the server. */
            const int seen = count_in_history(handle, id);
            if (seen < 0) {
                if (close_session(&handle) != 0) /* the session went while we asked */
                    return 3;
                continue;
            }
            unknown = 0;
            if (seen > 0) {
                printf("%s: outcome was unknown, the server has it: not sent again\n", id);
                ++next;
                continue;
            }
            printf("%s: outcome was unknown, the server does not have it: sending again\n", id);
        }

        memset(&m, 0, sizeof m);
        m.MessageType = 1;
        m.MessageSubType = 1;
        m.ReceiveNumber = "01012345678";
        m.Content = "Sent through outages";
        strcpy(m.CustomMessageID, id);
        memset(&r, 0, sizeof r);
        r.ItemText = jobs;
        r.ItemTextSize = sizeof jobs;

        rc = ORVSendMessage(handle, &m, 1, NULL, false, &r);
        if (rc == ORV_OK) {
            printf("delivered %u: %s group %s job %s\n", next + 1, id, r.GroupID, jobs);
            ++next;
            if (next < count)
                wait_ms_or_kickout(interval);
        } else if (rc == ORV_ERR_NETWORK) {
            /* Not written: the session is gone. The same message goes on the next one. */
            printf("session lost: %s not written (14)\n", id);
            if (close_session(&handle) != 0)
                return 3;
        } else if (rc == ORV_ERR_TIMEOUT) {
            printf("%s: no acknowledgement (16)\n", id);
            unknown = 1;
        } else {
            /* The server answered and refused it: sending it again would be refused too. */
            printf("%s: refused with %d, skipped\n", id, rc);
            ++next;
        }
    }

    /* Every message once: none lost to an outage, none sent twice. */
    for (i = 0; i < count; ++i) {
        int seen;
        snprintf(id, sizeof id, "reconnect-%ld-%u", (long)getpid(), i);
        seen = count_in_history(handle, id);
        if (seen != 1) {
            printf("%s is %d times in the history\n", id, seen);
            close_session(&handle);
            return 1;
        }
    }
    printf("done: %u messages, each once in the server's history\n", count);
    close_session(&handle);
    return 0;
}
