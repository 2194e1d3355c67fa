// inbox_store PATH SENDS: writes a store (orvmsg-server --db PATH) holding SENDS sends of the
// demo account, made by the server's own store code as req_send_message and the report desk make
// them: one message per send, one job per receiver (every tenth send has five), each job
// reported (every twentieth failed), submit times a minute apart ending now. Prints one JSON
// line: {"sends":N,"jobs":N,"ms":T}.
#include "server/store/ServerStore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using OrvServer::CServerStore;

// The protocol's 14-digit local time of `when`.
std::string ProtocolTime(std::time_t when)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
    return text;
}

int Fail(const char* what, HRESULT hr, const CServerStore* store)
{
    std::printf("{\"error\":\"%s (hr=0x%08X) %s\"}\n", what, static_cast<unsigned>(hr),
                store ? store->LastError().c_str() : "");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: inbox_store PATH SENDS\n");
        return 2;
    }
    const long sends = std::strtol(argv[2], nullptr, 10);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<CServerStore> store;
    HRESULT hr = CServerStore::Open(argv[1], &store);
    if (FAILED(hr))
        return Fail("cannot open the store", hr, nullptr);
    const OrvServer::Account demo = OrvServer::DemoAccount();
    hr = store->PutAccount(demo);
    if (FAILED(hr))
        return Fail("cannot add the demo account", hr, store.get());

    const std::time_t now = std::time(nullptr);
    long jobs = 0;
    for (long n = 1; n <= sends; ++n) {
        CServerStore::SentMessage message;
        message.groupId = "G1-" + std::to_string(n);
        message.serviceProviderId = demo.serviceProviderId;
        message.endUserId = demo.endUserId;
        message.customMessageId = "bench-" + std::to_string(n);
        message.messageType = 1;
        message.messageSubType = 1;
        message.priority = 2;
        message.messageClass = 1;
        message.storeLevel = 1;
        message.callbackNumber = "0212345678";
        message.content = "Your order " + std::to_string(100000 + n) +
                          " has shipped and arrives tomorrow between 9 and 12.";
        message.submitTime = ProtocolTime(now - (sends - n) * 60);
        for (int r = 0; r < (n % 10 == 0 ? 5 : 1); ++r) {
            char number[16];
            std::snprintf(number, sizeof number, "010%08ld", (n * 7 + r) % 100000000);
            message.receivers.push_back(number);
        }
        std::vector<std::string> jobIds;
        hr = store->StoreSentMessage(message, 1, &jobIds);
        if (FAILED(hr))
            return Fail("cannot store a send", hr, store.get());
        for (std::size_t j = 0; j < jobIds.size(); ++j) {
            hr = store->RecordReport(jobIds[j], (n + static_cast<long>(j)) % 20 == 0 ? 7 : 0,
                                     message.submitTime);
            if (FAILED(hr))
                return Fail("cannot record a report", hr, store.get());
        }
        jobs += static_cast<long>(jobIds.size());
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("{\"sends\":%ld,\"jobs\":%ld,\"ms\":%.1f}\n", sends, jobs, ms);
    return 0;
}
