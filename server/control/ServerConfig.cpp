#include "server/control/ServerConfig.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace OrvServer {

namespace {

template <class T> bool Number(std::string_view text, T* value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Splits off the first `count` fields at `separator`; the rest (separators included) is the
// last field. False when there are fewer.
bool SplitFields(std::string_view text, char separator, std::size_t count,
                 std::vector<std::string_view>* fields)
{
    fields->clear();
    for (std::size_t i = 0; i < count; ++i) {
        // ' ' stands for any run of blanks (spaces and tabs).
        const std::size_t at = separator == ' ' ? text.find_first_of(" \t") : text.find(separator);
        if (at == std::string_view::npos) {
            return false;
        }
        fields->push_back(text.substr(0, at));
        text.remove_prefix(at + 1);
        if (separator == ' ') {
            while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
                text.remove_prefix(1);
            }
        }
    }
    fields->push_back(text);
    return true;
}

bool MakeAccount(const std::vector<std::string_view>& f, Account* account, std::string* error)
{
    for (std::size_t i = 0; i < 3; ++i) {
        if (f[i].empty()) {
            *error = "empty ServiceProviderID, EndUserID or AuthTicket";
            return false;
        }
    }
    std::int32_t key = 0;
    if (!Number(f[3], &key) || key < 0) {
        *error = "AuthKey \"" + std::string(f[3]) + "\" is not a number of 0 or more";
        return false;
    }
    if (f[4].empty()) {
        *error = "empty key text";
        return false;
    }
    *account =
        Account{std::string(f[0]), std::string(f[1]), std::string(f[2]), key, std::string(f[4])};
    return true;
}

bool ReadFile(const std::string& path, std::string* text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

} // namespace

bool ParseBindAddress(std::string_view text, std::string* address, std::string* error)
{
    // The client library reaches the server over IPv4, so the name means 127.0.0.1.
    const std::string candidate = text == "localhost" ? "127.0.0.1" : std::string(text);
    in_addr v4{};
    in6_addr v6{};
    bool loopback = false;
    if (::inet_pton(AF_INET, candidate.c_str(), &v4) == 1) {
        loopback = (ntohl(v4.s_addr) >> 24) == 127;
    } else if (::inet_pton(AF_INET6, candidate.c_str(), &v6) == 1) {
        loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    } else {
        *error = "--bind " + std::string(text) +
                 ": not an IP address; the local server binds to 127.0.0.0/8, ::1 or "
                 "localhost only";
        return false;
    }
    if (!loopback) {
        *error = "--bind " + std::string(text) +
                 ": not a loopback address; the local server binds to 127.0.0.0/8 or ::1 only";
        return false;
    }
    *address = candidate;
    return true;
}

std::string CommandLineUsage()
{
    const std::string state =
        StateFolder().empty() ? std::string("(no $XDG_STATE_HOME or $HOME)") : StateFolder();
    const char* tmp = std::getenv("TMPDIR");
    const std::string temporary =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvmsg-storage-XXXXXX";
    return "usage: orvmsg-server [options]\n"
           "A message server on loopback for development and tests. Once it listens it prints\n"
           "\"export ORVMSG_RECOMMEND=ADDR:PORT\": paste it into the shell that runs the client.\n"
           "  --bind ADDR        loopback address to listen on: 127.0.0.0/8, ::1 or localhost\n"
           "                     (127.0.0.1)\n"
           "  --port N           protocol port, 0 = any free port (0)\n"
           "  --http-port N      recommendation and POST /admin port, 0 = any free port (0)\n"
           "  --no-http          no recommendation endpoint\n"
           "  --db PATH          SQLite store of accounts and sent messages, ':memory:' for none\n"
           "                     kept (" +
           state + "/server.db)\n" +
           "  --storage DIR      folder of the storage endpoint's files, kept at exit (with\n"
           "                     --db :memory: a temporary " +
           temporary + ",\n" + "                     removed at exit; else " + state +
           "/storage)\n" +
           "  --accounts FILE    accounts, one per line: SP USER TICKET AUTHKEY KEYTEXT\n"
           "  --account ACCOUNT  one account: SP:USER:TICKET:AUTHKEY:KEYTEXT (repeatable)\n"
           "  --no-demo          no demo account (demo-sp/demo-user/demo-ticket/0/demo-key)\n"
           "  --threads N        protocol worker threads (2)\n"
           "  --admin-fifo PATH  read admin commands from this FIFO (created if absent)\n"
           "  --stdin            read admin commands from stdin even when it is not a terminal\n"
           "                     (end of input stops the server)\n"
           "  --no-stdin         never read stdin, not even a terminal\n"
           "  --ready-file PATH  once listening, write \"protocol=P\", \"http=H\" and the export\n"
           "                     lines (ORVMSG_RECOMMEND, ORVMSG_ADMIN_TOKEN) there, a file a\n"
           "                     shell can source (made readable by its owner only)\n"
           "  --quiet            no log lines on stderr\n"
           "  --no-token         let every local process use the inbox and POST /admin (on a\n"
           "                     machine of your own); by default they ask for the token\n"
           "                     printed with the inbox address and written to the ready file\n"
           "Admin commands ('help' lists them): typed at the server's terminal, written into the\n"
           "FIFO, or one per request: curl -s -H \"Authorization: token $ORVMSG_ADMIN_TOKEN\"\n"
           "--data sessions http://127.0.0.1:H/admin\n"
           "Stop it with 'quit', Ctrl-C, SIGTERM or SIGHUP: each stops it cleanly (exit 0).\n"
           "Pruning: the store and the storage folder grow from run to run. Stop the server,\n"
           "then delete them (or the --db and --storage you named):\n"
           "  rm " +
           state + "/server.db\n" + "  rm -r " + state + "/storage\n" +
           "A killed server (SIGKILL) leaves its temporary folder behind: rm -r " +
           temporary.substr(0, temporary.size() - 6) + "*\n";
}

bool ParseAccounts(std::string_view text, std::vector<Account>* accounts, std::string* error)
{
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::vector<std::string_view> fields;
        Account account;
        std::string why = "expected SP USER TICKET AUTHKEY KEYTEXT";
        if (!SplitFields(line, ' ', 4, &fields) || !MakeAccount(fields, &account, &why)) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        }
        accounts->push_back(std::move(account));
    }
    return true;
}

bool ParseAccountOption(std::string_view text, Account* account, std::string* error)
{
    std::vector<std::string_view> fields;
    if (!SplitFields(text, ':', 4, &fields)) {
        *error = "expected SP:USER:TICKET:AUTHKEY:KEYTEXT";
        return false;
    }
    return MakeAccount(fields, account, error);
}

std::string StateFolder()
{
    std::filesystem::path folder;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        folder = state;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        folder = std::filesystem::path(home) / ".local" / "state";
    } else {
        return std::string();
    }
    return (folder / "orvmsg").string();
}

std::string DefaultDatabasePath()
{
    const std::filesystem::path folder = StateFolder();
    if (folder.empty()) {
        return ":memory:";
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return ec ? std::string(":memory:") : (folder / "server.db").string();
}

bool ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const auto value = [&](std::string_view* out) {
            if (i + 1 >= argc) {
                *error = std::string(option) + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const auto port = [&](std::uint16_t* out) {
            std::string_view text;
            if (!value(&text)) {
                return false;
            }
            if (!Number(text, out)) {
                *error = std::string(option) + ": \"" + std::string(text) + "\" is not a port";
                return false;
            }
            return true;
        };
        std::string_view text;
        if (option == "--help" || option == "-h") {
            line->help = true;
        } else if (option == "--bind") {
            if (!value(&text) || !ParseBindAddress(text, &line->options.bindAddress, error)) {
                return false;
            }
        } else if (option == "--port") {
            if (!port(&line->options.protocolPort)) {
                return false;
            }
        } else if (option == "--http-port") {
            if (!port(&line->options.recommendPort)) {
                return false;
            }
        } else if (option == "--no-http") {
            line->options.recommendEnabled = false;
        } else if (option == "--db") {
            if (!value(&text)) {
                return false;
            }
            line->options.databasePath = std::string(text);
        } else if (option == "--accounts") {
            if (!value(&text)) {
                return false;
            }
            std::string content;
            if (!ReadFile(std::string(text), &content)) {
                *error = "cannot read " + std::string(text);
                return false;
            }
            std::string why;
            if (!ParseAccounts(content, &line->options.accounts, &why)) {
                *error = std::string(text) + ": " + why;
                return false;
            }
        } else if (option == "--account") {
            if (!value(&text)) {
                return false;
            }
            Account account;
            std::string why;
            if (!ParseAccountOption(text, &account, &why)) {
                *error = "--account: " + why;
                return false;
            }
            line->options.accounts.push_back(std::move(account));
        } else if (option == "--no-demo") {
            line->options.demoAccount = false;
        } else if (option == "--threads") {
            if (!value(&text)) {
                return false;
            }
            if (!Number(text, &line->options.threads) || line->options.threads == 0 ||
                line->options.threads > 64) {
                *error = "--threads takes 1 to 64";
                return false;
            }
        } else if (option == "--admin-fifo") {
            if (!value(&text)) {
                return false;
            }
            line->adminFifo = std::string(text);
        } else if (option == "--no-stdin") {
            line->stdinUse = StdinUse::Never;
        } else if (option == "--stdin") {
            line->stdinUse = StdinUse::Always;
        } else if (option == "--storage") {
            if (!value(&text)) {
                return false;
            }
            if (text.empty()) {
                *error = "--storage needs a folder";
                return false;
            }
            line->options.storageRoot = std::string(text);
        } else if (option == "--ready-file") {
            if (!value(&text)) {
                return false;
            }
            line->readyFile = std::string(text);
        } else if (option == "--quiet") {
            line->quiet = true;
        } else if (option == "--no-token") {
            line->token = false;
        } else {
            *error = "unknown option " + std::string(option);
            return false;
        }
    }
    return true;
}

} // namespace OrvServer
