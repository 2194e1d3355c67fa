// The session commands: connect, listen (ping; prints kickouts, reports and arrivals).
#include "ORVMSG_VAVU.h"
#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Credentials.h"
#include "tools/orvmsg/Session.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace Cli {
namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_lost{false};

void OnSignal(int)
{
    g_stop = true;
}

void OnKickout(int handle, int reason, void*)
{
    std::printf("kickout: handle %d, reason %d%s\n", handle, reason,
                reason == ORV_ERR_NETWORK ? " (connection lost)" : "");
    std::fflush(stdout);
    if (reason == ORV_ERR_NETWORK)
        g_lost = true;
}

// Callbacks run on the library's threads, one notification at a time per connection; each
// line is flushed so that a script reading the output sees it at once.
void OnReport(int, ORV_REPORT r, void*)
{
    std::printf("report: job %s  result %d  to %s  seq %d  group %s  custom %s  time %s  fee %d"
                "%s%s\n",
                r.JobID, r.Result, r.ReceiveNumber, r.SequenceNumber, r.GroupID, r.CustomMessageID,
                r.Time, r.Fee, r.RelpyInfo ? "  reply " : "", r.RelpyInfo ? r.RelpyInfo : "");
    std::fflush(stdout);
}

void OnArrival(int, ORV_ARRIVAL_MESSAGE m, void*)
{
    std::printf("arrival: job %s  from %s/%s  number %s  to %s  type %d/%d  at %s  content %s\n",
                m.JobID, m.ServiceProviderID, m.EndUserID, m.SendNumber, m.ReceiveNumber,
                m.MessageType, m.MessageSubType, m.SuccessTime, m.Content ? m.Content : "");
    std::fflush(stdout);
}

} // namespace

int CmdConnect(const Options& options)
{
    Credentials credentials;
    if (!ReadCredentials(options, &credentials))
        return 2;
    int handle = 0;
    int rc = OpenSession(credentials, &handle);
    if (rc != ORV_OK)
        return 1;
    std::printf("handle %d\nsession %s\n", handle, ServerSessionId(handle).c_str());
    ORVClose(handle);
    return 0;
}

int CmdListen(const Options& options)
{
    Credentials credentials;
    if (!ReadCredentials(options, &credentials))
        return 2;
    if (auto interval = options.Get("ping-interval")) {
        ORV_DEV_TIMERS timers{};
        ORVDevGetTimers(&timers);
        timers.pingMs = static_cast<std::uint32_t>(std::strtoul(interval->c_str(), nullptr, 10));
        if (timers.pingMs == 0) {
            std::fprintf(stderr, "orvmsg: --ping-interval needs a positive number\n");
            return 2;
        }
        if (const int rc = ORVDevSetTimers(&timers); rc != ORV_OK) {
            std::fprintf(stderr, "orvmsg: --ping-interval: %s\n", DescribeResult(rc).c_str());
            return 1;
        }
    }
    const long seconds = std::strtol(options.Get("seconds").value_or("0").c_str(), nullptr, 10);

    int handle = 0;
    if (OpenSession(credentials, &handle) != ORV_OK)
        return 1;
    ORVSetKickoutCallbackFunc(handle, OnKickout, nullptr);
    ORVSetReportCallbackFunc(handle, OnReport, nullptr);
    ORVSetArrivalMessageCallbackFunc(handle, OnArrival, nullptr);
    if (options.Has("with-reports")) {
        const int rc = ORVSetConfig(handle, 1);
        if (rc != ORV_OK)
            std::fprintf(stderr, "orvmsg: switching reports on failed: %s\n",
                         DescribeResult(rc).c_str());
    }
    std::printf("handle %d\nsession %s\nlistening\n", handle,
                ServerSessionId(handle).c_str());
    std::fflush(stdout);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_stop && !g_lost && (seconds <= 0 || std::chrono::steady_clock::now() < deadline))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    ORVClose(handle);
    std::printf("closed\n");
    return g_lost ? 3 : 0;
}

} // namespace Cli
