// The session commands: connect, and listen (ping), which prints kickouts, reports and
// arrivals as they come.
#include "ORVMSG_VAVU.h"
#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Output.h"
#include "tools/orvmsg/Session.h"
#include "tools/orvmsg/Values.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace Cli {
namespace {

// g_stop is set by the SIGINT and SIGTERM handler, and g_lost by the kickout callback on a library
// thread. The listen loop reads both, which is why they are atomic.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_lost{false};

// The handler only stores a flag; the listen loop notices it within its 50 ms poll.
void OnSignal(int)
{
    g_stop = true;
}

// Callbacks run on the library's threads; one event is one line, written whole under this
// lock and flushed, so a script reading the output sees each event at once and never two
// mixed.
std::mutex g_outputLock;
// g_json is set by CmdListen before any callback is registered, and EmitLine only reads it
// afterwards.
bool g_json = false;

void EmitLine(const nlohmann::json& event, const std::string& plain)
{
    std::lock_guard<std::mutex> lock(g_outputLock);
    if (g_json) {
        EmitJson(event);
    } else {
        // Plain lines are flushed right away while the lock is still held.
        std::printf("%s\n", plain.c_str());
        std::fflush(stdout);
    }
}

std::string Text(const char* text)
{
    // A null C string becomes empty, which Fields then prints as "-".
    return text != nullptr ? text : "";
}

// "name value" pairs with "-" for an empty value, so every event line of a kind has the same
// fields in the same places.
std::string Fields(std::initializer_list<std::pair<const char*, std::string>> fields)
{
    // For example, handle "3" with an empty reason gives "handle 3  reason -": two spaces between
    // pairs, and none before the first.
    std::string line;
    for (const auto& [name, value] : fields) {
        line += line.empty() ? "" : "  ";
        line += std::string(name) + " " + OrDash(value);
    }
    return line;
}

void OnKickout(int handle, int reason, void*)
{
    // ORV_ERR_NETWORK is the only reason treated as a lost connection. Other reasons are reported
    // as the server ending the session and do not stop the listen loop.
    const bool lost = reason == ORV_ERR_NETWORK;
    EmitLine({{"event", "kickout"},
              {"handle", handle},
              {"reason", reason},
              {"connection_lost", lost},
              {"meaning", lost ? "connection lost" : "the server ended the session"}},
             "kickout: " +
                 Fields({{"handle", std::to_string(handle)}, {"reason", std::to_string(reason)}}) +
                 (lost ? "  (connection lost)" : "  (the server ended the session)"));
    // Setting g_lost ends the listen loop, and the command then exits with kExitLost.
    if (lost)
        g_lost = true;
}

void OnReport(int, ORV_REPORT r, void*)
{
    // delivered is true only when the result is 0. The reply is JSON null when there is no reply
    // pointer, and "-" in plain output.
    EmitLine({{"event", "report"},
              {"job_id", r.JobID},
              {"result", ResultJson(r.Result)},
              {"delivered", r.Result == 0},
              {"receive_number", r.ReceiveNumber},
              {"send_number", r.SendNumber},
              {"sequence", r.SequenceNumber},
              {"group_id", r.GroupID},
              {"custom_message_id", r.CustomMessageID},
              {"message_type", r.MessageType},
              {"time", TimeJson(r.Time)},
              {"fee", r.Fee},
              {"reply_info", r.RelpyInfo ? nlohmann::json(r.RelpyInfo) : nlohmann::json()}},
             "report: " + Fields({{"job", r.JobID},
                                  {"result", std::to_string(r.Result)},
                                  {"to", r.ReceiveNumber},
                                  {"seq", std::to_string(r.SequenceNumber)},
                                  {"group", r.GroupID},
                                  {"custom", r.CustomMessageID},
                                  {"time", IsoTime(r.Time)},
                                  {"fee", std::to_string(r.Fee)},
                                  {"reply", Text(r.RelpyInfo)}}));
}

void OnArrival(int, ORV_ARRIVAL_MESSAGE m, void*)
{
    // The plain "from" field joins the service provider id and the end user id with "/".
    EmitLine({{"event", "arrival"},
              {"job_id", m.JobID},
              {"service_provider_id", m.ServiceProviderID},
              {"end_user_id", m.EndUserID},
              {"send_number", m.SendNumber},
              {"receive_number", m.ReceiveNumber},
              {"callback_number", m.CallbackNumber},
              {"message_type", m.MessageType},
              {"message_subtype", m.MessageSubType},
              {"time", TimeJson(m.SuccessTime)},
              {"content", Text(m.Content)}},
             "arrival: " + Fields({{"job", m.JobID},
                                   {"from", std::string(m.ServiceProviderID) + "/" + m.EndUserID},
                                   {"number", m.SendNumber},
                                   {"to", m.ReceiveNumber},
                                   {"type", std::to_string(m.MessageType) + "/" +
                                                std::to_string(m.MessageSubType)},
                                   {"at", IsoTime(m.SuccessTime)},
                                   {"content", Text(m.Content)}}));
}

} // namespace

int CmdConnect(const Invocation& in)
{
    int handle = 0;
    if (OpenSession(in.credentials, &handle) != ORV_OK)
        return kExitFailed;
    const std::string session = ServerSessionId(handle);
    // The session is closed before anything is printed, so the handle shown is one that was
    // already closed.
    ORVClose(handle);
    if (in.json)
        EmitJson({{"result", ResultJson(ORV_OK)}, {"handle", handle}, {"session", session}});
    else
        std::printf("handle %d\nsession %s\n", handle, OrDash(session).c_str());
    return kExitOk;
}

int CmdListen(const Invocation& in)
{
    const ListenArgs& args = in.listen;
    // The current timers are read and only the ping interval is changed, so the other timers keep
    // their values. This happens before the session opens. A zero or negative interval leaves the
    // timers untouched.
    if (args.pingIntervalMs > 0) {
        ORV_DEV_TIMERS timers{};
        ORVDevGetTimers(&timers);
        timers.pingMs = static_cast<std::uint32_t>(args.pingIntervalMs);
        if (const int rc = ORVDevSetTimers(&timers); rc != ORV_OK) {
            PrintFailure("--ping-interval", rc);
            return kExitFailed;
        }
    }
    // g_json is set before any callback can print.
    g_json = in.json;

    int handle = 0;
    if (OpenSession(in.credentials, &handle) != ORV_OK)
        return kExitFailed;
    ORVSetKickoutCallbackFunc(handle, OnKickout, nullptr);
    ORVSetReportCallbackFunc(handle, OnReport, nullptr);
    ORVSetArrivalMessageCallbackFunc(handle, OnArrival, nullptr);
    bool reports = false;
    // If switching reports on fails, the failure is printed but listening goes on, and the ready
    // line shows reports as off.
    if (args.withReports) {
        const int rc = ORVSetConfig(handle, 1);
        if (rc == ORV_OK)
            reports = true;
        else
            PrintFailure("switching reports on failed", rc);
    }
    const std::string session = ServerSessionId(handle);
    // Said once the session is registered and every callback is in place: a script waits
    // for this line instead of sleeping.
    EmitLine({{"event", "ready"}, {"handle", handle}, {"session", session}, {"reports", reports}},
             "ready: " + Fields({{"handle", std::to_string(handle)},
                                 {"session", session},
                                 {"reports", reports ? "on" : "off"}}));

    // The signal handlers are installed only after the ready line is written.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // A seconds value of zero or less means no time limit; 30 ends the loop about 30 s after this
    // point.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(args.seconds);
    while (!g_stop && !g_lost && (args.seconds <= 0 || std::chrono::steady_clock::now() < deadline))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // No callback runs after ORVClose returns, so the last line below is the last one.
    ORVClose(handle);
    EmitLine({{"event", "closed"}, {"connection_lost", g_lost.load()}},
             g_lost ? "closed: connection lost" : "closed");
    // A lost connection exits with kExitLost; a signal or the time limit both exit with kExitOk.
    return g_lost ? kExitLost : kExitOk;
}

} // namespace Cli
