// What the probe programs share: the account from the environment, one JSON line of output,
// percentiles. The probes use the client library through its C interface only, as a caller
// does; where the server is comes from ORVMSG_FALLBACK / ORVMSG_RECOMMEND as for any caller.
#pragma once

#include "ORVMSG_VAVU.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace Probe {

using Clock = std::chrono::steady_clock;

inline double MicrosSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// ORVMSG_BENCH_ACCOUNT = SP:USER:TICKET:AUTHKEY:KEYTEXT, else the local server's demo account.
struct Account {
    std::string sp = "demo-sp", user = "demo-user", ticket = "demo-ticket", key = "demo-key";
    int authKey = 0;

    static Account FromEnvironment()
    {
        Account a;
        const char* text = std::getenv("ORVMSG_BENCH_ACCOUNT");
        if (text == nullptr || *text == '\0')
            return a;
        std::vector<std::string> fields(1);
        for (const char* p = text; *p; ++p) {
            if (*p == ':' && fields.size() < 5)
                fields.emplace_back();
            else
                fields.back() += *p;
        }
        if (fields.size() == 5) {
            a.sp = fields[0], a.user = fields[1], a.ticket = fields[2];
            a.authKey = std::atoi(fields[3].c_str());
            a.key = fields[4];
        }
        return a;
    }

    int Connect(int* handle) const
    {
        return ORVConnect(sp.c_str(), user.c_str(), key.c_str(), ticket.c_str(), authKey, nullptr,
                          handle);
    }
};

// The value at fraction q of the sorted values (q = 0.5: median).
inline double Quantile(std::vector<double>& values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size()));
    return values[std::min(at, values.size() - 1)];
}

[[noreturn]] inline void Fail(const char* what, int code)
{
    const char* name = ORVResultCodeName(code);
    std::printf("{\"error\": \"%s\", \"code\": %d, \"name\": \"%s\"}\n", what, code,
                name ? name : "server's Result");
    std::exit(1);
}

} // namespace Probe
