// The flows that only talk to the message server, each with every socket write and read, every
// allocation on their way and every store step of the server failed once in turn.
#include "tests/unit/faultinject/InjectKit.h"

#include <cctype>
#include <cstring>

namespace faultinject {
namespace {

constexpr int kNetwork = ORV_ERR_NETWORK;
constexpr int kTimeout = ORV_ERR_TIMEOUT;
constexpr int kInternal = ORV_ERR_INTERNAL;
// The server's store could not keep a notification, so the server sent none.
constexpr int kPushRefused = -3;

// One message to "0101" with text content; the strings live in the object.
struct Message {
    std::string to = "0101";
    std::string content = "hello";
    ORV_MESSAGE record{};
    Message()
    {
        record.MessageType = 1;
        record.MessageSubType = 1;
        record.ReceiveNumber = to.data();
        record.Content = content.data();
    }
};

int Connect(InjectE2E& test, int& handle, Observed& seen)
{
    int opened = 0;
    const int code =
        ORVConnect("demo-sp", "demo-user", "demo-key", "demo-ticket", 0, "inject", &opened);
    if (code == ORV_OK) {
        handle = opened;
        test.Attach(handle, seen);
    } else if (opened != 0) {
        return 1000; // a failed connect must leave *handleOut untouched
    }
    return code;
}

int SendSync(InjectE2E&, int& handle, Observed&)
{
    Message m;
    char items[256] = {};
    ORV_SEND_RESULT result{};
    result.ItemText = items;
    result.ItemTextSize = sizeof items;
    const int code = ORVSendMessage(handle, &m.record, 1, nullptr, false, &result);
    if (code == ORV_OK && (result.Result != 0 || std::strlen(items) == 0))
        return 1001; // success must come with the server's answer
    return code;
}

// The send returns once written; the outcome is the result callback, or the lost connection.
int SendAsync(InjectE2E&, int& handle, Observed& seen)
{
    Message m;
    const int code = ORVSendMessageAsync(handle, &m.record, 1, nullptr, false);
    if (code != ORV_OK)
        return code;
    if (!seen.WaitFor([&] { return !seen.results.empty(); }))
        return kOutcomeLost;
    if (seen.Lost())
        return kNetwork;
    std::lock_guard<std::mutex> lock(seen.mutex);
    return seen.results.size() == 1 ? seen.results.front() : 1002;
}

int SetConfig(InjectE2E&, int& handle, Observed&)
{
    return ORVSetConfig(handle, 1);
}

int Delete(InjectE2E&, int& handle, Observed&)
{
    const int code = ORVDeleteMessage(handle, "J-none");
    // The server's "no such job" is this flow's success: the request went and was answered.
    return code == OrvServer::ResultCode::kNoSuchJob ? ORV_OK : code;
}

int ModifyArrival(InjectE2E&, int& handle, Observed&)
{
    return ORVModifyArrivalInfo(handle, 1, nullptr, nullptr, nullptr);
}

int History(InjectE2E&, int& handle, Observed&)
{
    int count = 77;
    ORV_MESSAGE_HISTORY* records = ORVGetMessageHistory(handle, "", "", 0, 0, 0, &count);
    if (records != nullptr)
        return ORV_OK;
    return count == 0 ? kNoRecords : 1003;
}

int Reserved(InjectE2E&, int& handle, Observed&)
{
    int count = 77;
    ORV_MESSAGE_HISTORY* records = ORVGetReserveMessage(handle, "", "", 0, 0, &count);
    if (records != nullptr)
        return ORV_OK;
    return count == 0 ? kNoRecords : 1003;
}

// A pushed report reaches the callback and is acknowledged, or the connection is reported lost.
int Report(InjectE2E& test, int&, Observed& seen)
{
    Protocol::CMASRequestReport report;
    report.JobID = u"J-1";
    report.Result = 0;
    if (test.PushReport(report) != S_OK)
        return kPushRefused;
    if (!seen.WaitFor([&] { return seen.reports > 0; }))
        return kOutcomeLost;
    if (seen.Lost())
        return kNetwork;
    if (!test.WaitAcknowledgedOrLost("res_report", seen))
        return 1005;
    return seen.Lost() ? kNetwork : ORV_OK;
}

int Arrival(InjectE2E& test, int&, Observed& seen)
{
    std::vector<Protocol::CMASArrivalMessage> messages(2);
    messages[0].JobID = "A-1";
    messages[0].Content = "text";
    messages[1].JobID = "A-2";
    messages[1].Attachment["1"] = "/store/a.pcm";
    if (test.PushArrival(std::move(messages)) != S_OK)
        return kPushRefused;
    if (!seen.WaitFor([&] { return seen.arrivals == 2; }))
        return kOutcomeLost;
    if (seen.Lost())
        return kNetwork;
    if (!test.WaitAcknowledgedOrLost("res_arrive_message", seen))
        return 1005;
    return seen.Lost() ? kNetwork : ORV_OK;
}

const FlowCase kFlows[] = {
    {"connect+register", &Connect, {kNetwork, kTimeout, kInternal}, true},
    {"send sync", &SendSync, {kNetwork, kTimeout, kInternal}},
    {"send async", &SendAsync, {kNetwork, kTimeout, kInternal}},
    {"set config", &SetConfig, {kNetwork, kTimeout, kInternal}},
    {"delete message", &Delete, {kNetwork, kTimeout, kInternal}},
    {"modify arrival info", &ModifyArrival, {kNetwork, kTimeout, kInternal}},
    {"message history", &History, {kNoRecords}},
    {"reserved messages", &Reserved, {kNoRecords}},
    {"report delivery", &Report, {kNetwork, kPushRefused}},
    {"arrival delivery", &Arrival, {kNetwork, kPushRefused}},
};

class NetworkFlow : public InjectE2E, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(NetworkFlow, EveryStepFailsOnceAndEndsCleanly)
{
    EXPECT_GT(FailEveryStep(GetParam()), 0) << "no step of the flow was reached";
}

INSTANTIATE_TEST_SUITE_P(Flows, NetworkFlow, ::testing::ValuesIn(kFlows),
                         [](const ::testing::TestParamInfo<FlowCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

} // namespace
} // namespace faultinject
