/*
 * Turns one admin command line into a call on CMessageServer and a text reply. RunAdminCommand
 * splits the line into words, finds the kCommands entry whose name equals the first word, and
 * hands every word to its handler, name included, so arguments start at w[1]. A handler returns
 * nullopt when the word count or a number does not fit, and the dispatcher then answers with that
 * command's usage, built from the same table that help prints. HRESULT failures from the server
 * become "error: " lines through Done.
 */
#include "server/control/AdminCommands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

namespace OrvServer {

namespace {

// The columns of the sessions table; ListSessions writes it as its first line and Help quotes it,
// so both always agree.
constexpr const char* kSessionsHeader =
    "id\tpeer\tstate\tprovider\tuser\tsession-id\treports\tread\twritten";

// Splits on runs of spaces, tabs and carriage returns, so a CRLF ending or doubled blanks change
// nothing: "kick  5 2\r" yields kick, 5, 2. A blank line yields no words.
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
    // from_chars refuses empty text, a leading "+", a "-" for an unsigned T and values out of T's
    // range. A parse that stops early, as on "5x", still writes 5 into *value, so a caller must
    // ignore the value when this returns false.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

AdminReply Error(const std::string& message)
{
    // Every error reply starts with "error: " and ends in a newline; its second field is false, as
    // in every reply but quit's.
    return AdminReply{"error: " + message + "\n", false};
}

AdminReply Done(HRESULT hr, std::uint64_t session, const std::string& what)
{
    // HR_NO_SESSION is itself a failing HRESULT, so it must be tested before FAILED to get the
    // session message instead of the hex code. Other failures print the HRESULT as eight
    // upper-case hex digits.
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

// A field of the sessions table: never empty and never holding the separator, so every row
// has the same columns.
std::string Column(std::string_view text)
{
    // "" gives "-" and "a\tb" gives "a b".
    if (text.empty()) {
        return "-";
    }
    std::string field(text);
    for (char& c : field) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return field;
}

AdminReply ListSessions(CMessageServer& server)
{
    std::ostringstream out;
    out << kSessionsHeader << "\n";
    // One row per SessionInfo, in the order Sessions() returns them. Read and written count
    // documents, not bytes, and reports stays "-" until a req_set carried SendReport.
    for (const SessionInfo& s : server.Sessions()) {
        out << s.id << '\t' << Column(s.peer) << '\t' << SessionStateName(s.state) << '\t'
            << Column(s.serviceProviderId) << '\t' << Column(s.endUserId) << '\t'
            << Column(s.sessionId) << '\t'
            << (s.sendReport ? std::to_string(*s.sendReport) : std::string("-")) << '\t'
            << s.received << '\t' << s.sent << "\n";
    }
    return AdminReply{out.str(), false};
}

AdminReply ShowTranscript(CMessageServer& server, std::uint64_t session)
{
    // An unknown id answers with an error here, before Transcript is asked.
    if (!server.Session(session)) {
        return Error("no session " + std::to_string(session));
    }
    std::ostringstream out;
    for (const TranscriptEntry& entry : server.Transcript(session)) {
        // Received prints "<", Sent ">", and Dropped, the remaining direction, "x".
        const char mark = entry.direction == TranscriptDirection::Received ? '<'
                          : entry.direction == TranscriptDirection::Sent   ? '>'
                                                                           : 'x';
        out << mark << ' ';
        // An entry with no method (a raw block or an unreadable head) prints only its size, e.g.
        // "> (12 raw bytes)", never its text.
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
    // Only the failure path goes through Done; its empty success text is never used.
    if (FAILED(hr)) {
        return Done(hr, 0, "");
    }
    std::ostringstream out;
    for (const Account& a : accounts) {
        // Ticket and key number are printed as they are stored; keyText is not part of the line.
        out << a.serviceProviderId << "  " << a.endUserId << "  ticket=" << a.authTicket
            << "  key=" << a.authKey << "\n";
    }
    return AdminReply{out.str(), false};
}

std::optional<AdminReply> Recommend(CMessageServer& server, const std::vector<std::string_view>& w)
{
    // Starts from the current answer, so fields the words do not set carry over. After "recommend
    // result 7", "recommend normal" keeps result 7 stored, unused until result mode is chosen
    // again.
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
        return std::nullopt;
    }
    // The reply echoes only the mode word: "recommend result 7" answers "recommendation: result".
    server.SetRecommendAnswer(answer);
    return AdminReply{"recommendation: " + std::string(w[1]) + "\n", false};
}

using Words_t = std::vector<std::string_view>;
// nullopt: the arguments do not fit, and the command's usage is the reply.
using Handler = std::optional<AdminReply> (*)(CMessageServer& server, const Words_t& w);

// One row of the command table. The name is matched against the first word, the argument pattern
// feeds usage and help, and the meaning is help's text.
struct Command {
    const char* name;
    const char* arguments;
    const char* meaning;
    Handler run;
};

std::optional<AdminReply> Kick(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    std::int32_t reason = 0;
    // Three words close the session after the push; a fourth word must be exactly "stay" and keeps
    // it open, hence the w.size() == 3 argument. For example, "kick 4 2 stay" pushes reason 2 to
    // session 4 without closing it.
    if ((w.size() != 3 && !(w.size() == 4 && w[3] == "stay")) || !Number(w[1], &session) ||
        !Number(w[2], &reason)) {
        return std::nullopt;
    }
    return Done(server.Kick(session, reason, w.size() == 3), session,
                "kicked " + std::to_string(session) + " with reason " + std::to_string(reason));
}

std::optional<AdminReply> Close(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    // "close 4" closes gracefully; "close 4 reset" resets.
    if ((w.size() != 2 && !(w.size() == 3 && w[2] == "reset")) || !Number(w[1], &session)) {
        return std::nullopt;
    }
    return Done(
        server.CloseSession(session, w.size() == 3 ? CloseMode::Reset : CloseMode::Graceful),
        session, "closing " + std::to_string(session));
}

std::optional<AdminReply> Delay(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    long long ms = 0;
    // A negative value such as "-5" parses fine as long long and is refused by the ms < 0 test.
    // Without a third word the session stays 0 (kAnySession), so "delay 500" applies to whichever
    // session answers next.
    if (w.size() < 2 || w.size() > 3 || !Number(w[1], &ms) || ms < 0 ||
        (w.size() == 3 && !Number(w[2], &session))) {
        return std::nullopt;
    }
    server.DelayNextResponse(std::chrono::milliseconds(ms), session);
    return AdminReply{"next response delayed by " + std::to_string(ms) + " ms\n", false};
}

std::optional<AdminReply> Drop(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    // With one word the session stays 0, so the directive takes the next response of any session.
    if (w.size() > 2 || (w.size() == 2 && !Number(w[1], &session))) {
        return std::nullopt;
    }
    server.DropNextResponse(session);
    return AdminReply{"next response dropped\n", false};
}

// "any" or a response method, for the directives that can wait for one kind of response.
std::string MethodFilter(std::string_view word)
{
    // The empty string is the directive's "any response" filter.
    return word == "any" ? std::string() : std::string(word);
}

std::string ResponseName(const std::string& filter)
{
    // "" gives "next response"; "res_regist" gives "next res_regist".
    return filter.empty() ? "next response" : "next " + filter;
}

std::optional<AdminReply> WrongKind(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    if (w.size() > 2 || (w.size() == 2 && !Number(w[1], &session))) {
        return std::nullopt;
    }
    server.AnswerNextWithWrongKind(session);
    return AdminReply{"next response replaced by one of another method\n", false};
}

std::optional<AdminReply> Twice(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    // The filter word is required; the session is the optional third word.
    if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !Number(w[2], &session))) {
        return std::nullopt;
    }
    const std::string filter = MethodFilter(w[1]);
    server.DuplicateNextResponse(filter, session);
    return AdminReply{ResponseName(filter) + " sent twice\n", false};
}

std::optional<AdminReply> KickAt(CMessageServer& server, const Words_t& w)
{
    std::int32_t reason = 0;
    std::uint64_t session = 0;
    // The filter comes first, then the reason, then the optional session: "kick-at any 3" kicks
    // with reason 3 at the next response of any session.
    if (w.size() < 3 || w.size() > 4 || !Number(w[2], &reason) ||
        (w.size() == 4 && !Number(w[3], &session))) {
        return std::nullopt;
    }
    const std::string filter = MethodFilter(w[1]);
    server.KickAtNextResponse(reason, filter, session);
    return AdminReply{"kick with reason " + std::to_string(reason) + " instead of the " +
                          ResponseName(filter) + "\n",
                      false};
}

std::optional<AdminReply> Hold(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && !Number(w[2], &session))) {
        return std::nullopt;
    }
    const std::string filter = MethodFilter(w[1]);
    server.HoldNextResponseForNextLogin(filter, session);
    return AdminReply{ResponseName(filter) + " held for the account's next session\n", false};
}

std::optional<AdminReply> Silence(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    // Anything but on or off is refused. Session 0 silences, or lifts silence for, every session,
    // which the reply words as "every session".
    if (w.size() < 2 || w.size() > 3 || (w[1] != "on" && w[1] != "off") ||
        (w.size() == 3 && !Number(w[2], &session))) {
        return std::nullopt;
    }
    server.SetSilent(session, w[1] == "on");
    const std::string who = session == 0 ? "every session" : "session " + std::to_string(session);
    return AdminReply{who + (w[1] == "on" ? " silenced\n" : " answers again\n"), false};
}

std::optional<AdminReply> Ack(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    std::int32_t result = 0;
    // The custom id w[2] is passed as it stands, and Result defaults to 0: "ack 3 m1" pushes
    // res_send_message_all for m1 with Result 0 to session 3.
    if (w.size() < 3 || w.size() > 4 || !Number(w[1], &session) ||
        (w.size() == 4 && !Number(w[3], &result))) {
        return std::nullopt;
    }
    const HRESULT hr = server.PushAcknowledgement(session, std::string(w[2]), result);
    return Done(hr, session,
                "res_send_message_all for " + std::string(w[2]) + " sent to " +
                    std::to_string(session));
}

std::optional<AdminReply> ForceResult(CMessageServer& server, const Words_t& w)
{
    std::int32_t result = 0;
    // Exactly a request method and a number: "result req_regist 401" makes the next answer to
    // req_regist carry 401.
    if (w.size() != 3 || !Number(w[2], &result)) {
        return std::nullopt;
    }
    server.ForceNextResult(std::string(w[1]), result);
    return AdminReply{"next answer to " + std::string(w[1]) + " carries Result " +
                          std::to_string(result) + "\n",
                      false};
}

std::optional<AdminReply> Pings(CMessageServer& server, const Words_t& w)
{
    if (w.size() != 2 || (w[1] != "on" && w[1] != "off")) {
        return std::nullopt;
    }
    server.SetAnswerPings(w[1] == "on");
    return AdminReply{std::string("pings ") + (w[1] == "on" ? "answered\n" : "ignored\n"), false};
}

std::optional<AdminReply> Garbage(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    if (w.size() != 2 || !Number(w[1], &session)) {
        return std::nullopt;
    }
    // Serves both the garbage and oversize table entries; the command word, already matched by the
    // dispatcher, picks which call is made.
    const HRESULT hr =
        w[0] == "garbage" ? server.SendGarbage(session) : server.SendOversize(session);
    return Done(hr, session, std::string(w[0]) + " sent to " + std::to_string(session));
}

std::optional<AdminReply> Transcript(CMessageServer& server, const Words_t& w)
{
    std::uint64_t session = 0;
    if (w.size() != 2 || !Number(w[1], &session)) {
        return std::nullopt;
    }
    return ShowTranscript(server, session);
}

std::optional<AdminReply> SetNumber(CMessageServer& server, const Words_t& w)
{
    // Three words pass an empty number, which the reply reports as removal; four set it.
    if (w.size() != 3 && w.size() != 4) {
        return std::nullopt;
    }
    // Messages sent to this number arrive in the account's open sessions.
    const std::string number = w.size() == 4 ? std::string(w[3]) : std::string();
    const HRESULT hr = server.SetAccountNumber(std::string(w[1]), std::string(w[2]), number);
    return Done(hr, 0,
                number.empty() ? "number removed"
                               : "messages to " + number + " arrive for " + std::string(w[1]) +
                                     "/" + std::string(w[2]));
}

// Declared ahead because the table names Help, while Help itself walks the table.
std::optional<AdminReply> Help(CMessageServer&, const Words_t& w);

// The one list of commands: the dispatcher, the usage replies and help all read it.
constexpr Command kCommands[] = {
    {"sessions", "", "open sessions, one per line under a header of the columns",
     [](CMessageServer& server, const Words_t& w) -> std::optional<AdminReply> {
         // Commands without arguments still refuse extra words, so "sessions 1" answers with the
         // usage.
         return w.size() == 1 ? std::optional(ListSessions(server)) : std::nullopt;
     }},
    {"kick", "<session> <reason> [stay]",
     "push req_unregist with that reason, then close the session unless \"stay\"", Kick},
    {"close", "<session> [reset]", "close the session gracefully (FIN), or with a reset (RST)",
     Close},
    {"delay", "<ms> [session]", "hold the next response (to that session) back this long", Delay},
    {"drop", "[session]", "never send the next response (to that session)", Drop},
    {"result", "<request-method> <n>", "the next answer to that request carries Result n",
     ForceResult},
    {"pings", "off|on", "stop (resume) answering req_ping", Pings},
    {"wrong-kind", "[session]", "answer the next request with a response of another method",
     WrongKind},
    {"twice", "<res-method>|any [session]", "send the next such response twice", Twice},
    {"kick-at", "<res-method>|any <reason> [session]",
     "when the next such response is due, kick with that reason and close instead", KickAt},
    {"hold", "<res-method>|any [session]",
     "withhold the next such response; send it after the account's next res_regist once "
     "that session closed",
     Hold},
    {"silence", "on|off [session]", "withhold every response (of that session) until off", Silence},
    {"ack", "<session> <custom-id> [result]",
     "push res_send_message_all for that CustomMessageID, asked for or not", Ack},
    {"garbage", "<session>", "send the session a terminated block that is not XML", Garbage},
    {"oversize", "<session>", "send the session more than 1 MiB without a terminator", Garbage},
    {"transcript", "<session>",
     "the session's documents in order: \"<\" read, \">\" written, \"x\" dropped", Transcript},
    {"accounts", "", "the accounts the server accepts, with ticket and key text",
     [](CMessageServer& server, const Words_t& w) -> std::optional<AdminReply> {
         return w.size() == 1 ? std::optional(ListAccounts(server)) : std::nullopt;
     }},
    {"number", "<sp> <user> [<number>]",
     "messages sent to that number arrive for the account; no number: remove it", SetNumber},
    {"recommend", "<mode>",
     "how the recommendation answers from now on: normal, empty (no address), garbage, "
     "error (HTTP 500), silent (never), result <n>",
     Recommend},
    {"help", "", "this list", Help},
    {"quit", "", "stop the server",
     [](CMessageServer&, const Words_t& w) -> std::optional<AdminReply> {
         // The only reply in this file whose second field is true; the handler itself calls
         // nothing on the server.
         return w.size() == 1 ? std::optional(AdminReply{"bye\n", true}) : std::nullopt;
     }},
};

// "kick" gives "kick <session> <reason> [stay]"; a command with empty arguments gives its bare
// name.
std::string Usage(const Command& command)
{
    std::string usage = command.name;
    if (*command.arguments != '\0') {
        usage.append(" ").append(command.arguments);
    }
    return usage;
}

std::optional<AdminReply> Help(CMessageServer&, const Words_t& w)
{
    if (w.size() != 1) {
        return std::nullopt;
    }
    // Two passes: the first finds the longest usage, the second pads each usage to that width plus
    // two spaces so every meaning starts in one column. A longest usage of 30 characters pads each
    // one to 32.
    std::size_t width = 0;
    for (const Command& command : kCommands) {
        width = std::max(width, Usage(command).size());
    }
    std::string text;
    for (const Command& command : kCommands) {
        std::string usage = Usage(command);
        usage.resize(width + 2, ' ');
        text.append(usage).append(command.meaning).append("\n");
    }
    text.append("columns of sessions (tab-separated, - for none): ").append(kSessionsHeader);
    text.append("; reports is SendReport of the session's last req_set\n");
    return AdminReply{std::move(text), false};
}

} // namespace

AdminReply RunAdminCommand(CMessageServer& server, std::string_view line)
{
    const Words_t w = Words(line);
    // A blank line gets a default-built reply, not an error.
    if (w.empty()) {
        return AdminReply{};
    }
    // Names are matched exactly and case-sensitively.
    for (const Command& command : kCommands) {
        if (w[0] == command.name) {
            std::optional<AdminReply> reply = command.run(server, w);
            // A nullopt from the handler becomes "error: usage: " plus that command's usage.
            return reply ? std::move(*reply) : Error("usage: " + Usage(command));
        }
    }
    // The error names the unknown word and points to help.
    return Error("unknown command \"" + std::string(w[0]) + "\" (help lists them)");
}

} // namespace OrvServer
