#include "server/control/AdminCommands.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <vector>

namespace OrvServer {

namespace {

std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

// Whole-word decimal numbers only: "5x" is not 5.
template <class T> bool Number(std::string_view text, T* value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

AdminReply Error(const std::string& message)
{
    return AdminReply{"error: " + message + "\n", false};
}

AdminReply Done(HRESULT hr, std::uint64_t session, const std::string& what)
{
    if (hr == HR_NO_SESSION) {
        return Error("no open session " + std::to_string(session));
    }
    if (FAILED(hr)) {
        char text[64];
        std::snprintf(text, sizeof text, "failed (hr=0x%08X)", static_cast<unsigned>(hr));
        return Error(text);
    }
    return AdminReply{what + "\n", false};
}

AdminReply ListSessions(CMessageServer& server)
{
    std::ostringstream out;
    const auto sessions = server.Sessions();
    if (sessions.empty()) {
        out << "no open sessions\n";
    }
    for (const SessionInfo& s : sessions) {
        out << s.id << "  " << s.peer << "  " << SessionStateName(s.state);
        if (!s.endUserId.empty()) {
            out << "  " << s.serviceProviderId << "/" << s.endUserId << "  " << s.sessionId;
        }
        if (s.sendReport) {
            out << "  reports=" << *s.sendReport;
        }
        out << "  read=" << s.received << " written=" << s.sent << "\n";
    }
    return AdminReply{out.str(), false};
}

AdminReply ShowTranscript(CMessageServer& server, std::uint64_t session)
{
    if (!server.Session(session)) {
        return Error("no session " + std::to_string(session));
    }
    std::ostringstream out;
    for (const TranscriptEntry& entry : server.Transcript(session)) {
        const char mark = entry.direction == TranscriptDirection::Received ? '<'
                          : entry.direction == TranscriptDirection::Sent   ? '>'
                                                                           : 'x';
        out << mark << ' ';
        if (entry.method.empty())
            out << '(' << entry.text.size() << " raw bytes)";
        else
            out << entry.method;
        out << "\n";
    }
    return AdminReply{out.str(), false};
}

AdminReply ListAccounts(CMessageServer& server)
{
    std::vector<Account> accounts;
    const HRESULT hr = server.Accounts(&accounts);
    if (FAILED(hr)) {
        return Done(hr, 0, "");
    }
    std::ostringstream out;
    for (const Account& a : accounts) {
        out << a.serviceProviderId << "  " << a.endUserId << "  ticket=" << a.authTicket
            << "  key=" << a.authKey << "\n";
    }
    return AdminReply{out.str(), false};
}

AdminReply Recommend(CMessageServer& server, const std::vector<std::string_view>& w)
{
    RecommendAnswer answer = server.CurrentRecommendAnswer();
    if (w.size() == 2 && w[1] == "normal") {
        answer.mode = RecommendMode::Normal;
    } else if (w.size() == 2 && w[1] == "empty") {
        answer.mode = RecommendMode::EmptyAddress;
    } else if (w.size() == 2 && w[1] == "garbage") {
        answer.mode = RecommendMode::Garbage;
    } else if (w.size() == 2 && w[1] == "error") {
        answer.mode = RecommendMode::HttpError;
    } else if (w.size() == 2 && w[1] == "silent") {
        answer.mode = RecommendMode::Silent;
    } else if (w.size() == 3 && w[1] == "result" && Number(w[2], &answer.result)) {
        answer.mode = RecommendMode::ResultNonZero;
    } else {
        return Error("usage: recommend normal|empty|garbage|error|silent|result <n>");
    }
    server.SetRecommendAnswer(answer);
    return AdminReply{"recommendation: " + std::string(w[1]) + "\n", false};
}

constexpr const char* kHelp =
    "sessions | kick <session> <reason> [stay] | close <session> [reset] | delay <ms> [session]\n"
    "drop [session] | result <request-method> <n> | pings off|on | garbage <session>\n"
    "oversize <session> | transcript <session> | accounts | number <sp> <user> [<number>]\n"
    "recommend normal|empty|garbage|error|silent|result <n> | help | quit\n";

} // namespace

AdminReply RunAdminCommand(CMessageServer& server, std::string_view line)
{
    const std::vector<std::string_view> w = Words(line);
    if (w.empty()) {
        return AdminReply{};
    }
    const std::string_view command = w[0];
    std::uint64_t session = 0;
    if (command == "help") {
        return AdminReply{kHelp, false};
    }
    if (command == "quit") {
        return AdminReply{"bye\n", true};
    }
    if (command == "sessions" && w.size() == 1) {
        return ListSessions(server);
    }
    if (command == "accounts" && w.size() == 1) {
        return ListAccounts(server);
    }
    if (command == "kick") {
        std::int32_t reason = 0;
        if ((w.size() != 3 && !(w.size() == 4 && w[3] == "stay")) || !Number(w[1], &session) ||
            !Number(w[2], &reason)) {
            return Error("usage: kick <session> <reason> [stay]");
        }
        return Done(server.Kick(session, reason, w.size() == 3), session,
                    "kicked " + std::to_string(session) + " with reason " + std::to_string(reason));
    }
    if (command == "close") {
        if ((w.size() != 2 && !(w.size() == 3 && w[2] == "reset")) || !Number(w[1], &session)) {
            return Error("usage: close <session> [reset]");
        }
        return Done(
            server.CloseSession(session, w.size() == 3 ? CloseMode::Reset : CloseMode::Graceful),
            session, "closing " + std::to_string(session));
    }
    if (command == "delay") {
        long long ms = 0;
        if (w.size() < 2 || w.size() > 3 || !Number(w[1], &ms) || ms < 0 ||
            (w.size() == 3 && !Number(w[2], &session))) {
            return Error("usage: delay <ms> [session]");
        }
        server.DelayNextResponse(std::chrono::milliseconds(ms), session);
        return AdminReply{"next response delayed by " + std::to_string(ms) + " ms\n", false};
    }
    if (command == "drop") {
        if (w.size() > 2 || (w.size() == 2 && !Number(w[1], &session))) {
            return Error("usage: drop [session]");
        }
        server.DropNextResponse(session);
        return AdminReply{"next response dropped\n", false};
    }
    if (command == "result") {
        std::int32_t result = 0;
        if (w.size() != 3 || !Number(w[2], &result)) {
            return Error("usage: result <request-method> <n>");
        }
        server.ForceNextResult(std::string(w[1]), result);
        return AdminReply{"next answer to " + std::string(w[1]) + " carries Result " +
                              std::to_string(result) + "\n",
                          false};
    }
    if (command == "pings" && w.size() == 2 && (w[1] == "on" || w[1] == "off")) {
        server.SetAnswerPings(w[1] == "on");
        return AdminReply{std::string("pings ") + (w[1] == "on" ? "answered\n" : "ignored\n"),
                          false};
    }
    if ((command == "garbage" || command == "oversize") && w.size() == 2 &&
        Number(w[1], &session)) {
        const HRESULT hr =
            command == "garbage" ? server.SendGarbage(session) : server.SendOversize(session);
        return Done(hr, session, std::string(command) + " sent to " + std::to_string(session));
    }
    if (command == "transcript" && w.size() == 2 && Number(w[1], &session)) {
        return ShowTranscript(server, session);
    }
    if (command == "recommend") {
        return Recommend(server, w);
    }
    if (command == "number" && (w.size() == 3 || w.size() == 4)) {
        // Messages sent to this number arrive in the account's open sessions.
        const std::string number = w.size() == 4 ? std::string(w[3]) : std::string();
        const HRESULT hr = server.SetAccountNumber(std::string(w[1]), std::string(w[2]), number);
        return Done(hr, 0,
                    number.empty() ? "number removed"
                                   : "messages to " + number + " arrive for " +
                                         std::string(w[1]) + "/" + std::string(w[2]));
    }
    return Error("unknown command or arguments: \"" + std::string(line) + "\" (try help)");
}

} // namespace OrvServer
