/*
 * Builds the orvmsg command line on CLI11 and drives one run of it. The constructor declares the
 * top-level flags, the credential options and every command, and binds all their values into the
 * one arguments record `in_`; AddCommand records each command's runner in `runners_`. Run refuses
 * an unknown first word itself, then parses: help, version and the generators end through
 * CLI::Success, and parse errors go to UsageError, which rewrites CLI11's message with the nearest
 * known name. After a good parse, the deepest selected command is printed as help or checked by
 * Checked and handed `in_` through its runner, so `in_` is read only after parse has filled it.
 */
#include "tools/orvmsg/CommandLine.h"

#include "ORVMSG_VAVU.h"
#include "platform/text/BarList.h"
#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Manual.h"
#include "tools/orvmsg/Values.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <sys/stat.h>

namespace Cli {
namespace {

// Appended to the top-level help footer and to the footer of every command that AddCommand gives
// an example.
const char kExitCodes[] =
    "Exit codes:\n"
    "  0  success\n"
    "  1  the operation failed; the library's or the server's code is printed with its\n"
    "     name and meaning\n"
    "  2  the command line is wrong (unknown command or option, malformed value, missing\n"
    "     local file); nothing was sent\n"
    "  3  listen: the connection was lost\n";

// Only in the top-level footer; the six credential variables are the envname of the options in
// DeclareCredentials, and the other three are not read by this parser.
const char kEnvironment[] =
    "Environment:\n"
    "  ORVMSG_SP, ORVMSG_USER, ORVMSG_KEY, ORVMSG_TICKET, ORVMSG_AUTH_KEY,\n"
    "  ORVMSG_USER_VERSION       credentials when the options are not given (else the local\n"
    "                            server's demo account)\n"
    "  ORVMSG_RECOMMEND=host:port  the recommendation service that names the server\n"
    "  ORVMSG_FALLBACK=addr:port   the server used when no recommendation is to be had\n"
    "  ORVMSG_TRANSPORT_LOG=stderr|FILE[:MASK]  the transport's log\n";

// A whole decimal number from `min` to `max`. Checked before CLI11 converts the value, so
// "abc", "2x" and "1e3" are refused with this message rather than half read.
CLI::Validator WholeNumber(long long min, long long max)
{
    // The empty description keeps CLI11 from adding a validator note to the option's help; the
    // message returned is the whole error text.
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            long long value = 0;
            const char* end = text.data() + text.size();
            // from_chars takes a leading minus but no plus sign or blanks, so "+5" and " 5" come
            // back as not whole numbers.
            const auto [stop, ec] = std::from_chars(text.data(), end, value);
            // Any of these means the text is not one number: "2x" reads 2 but stops at 'x', and
            // "1e3" stops at 'e', so `stop != end` catches both.
            if (text.empty() || ec == std::errc::invalid_argument || stop != end)
                return "\"" + text + "\" is not a whole number";
            // Out of range is tested after the shape, since from_chars consumes all the digits of
            // a too-large value and leaves `value` unchanged. With WholeNumber(1, 4), "5" gives
            // "\"5\" is out of range: 1 to 4"; with WholeNumber(0, INT_MAX), "-1" gives "... 0 or
            // more".
            if (ec == std::errc::result_out_of_range || value < min || value > max) {
                return "\"" + text + "\" is out of range: " + std::to_string(min) +
                       (max == INT_MAX ? " or more" : " to " + std::to_string(max));
            }
            // An empty string passes the value; the text is left as it is for CLI11 to convert.
            return {};
        },
        "");
}

// A date, 14 digits or ISO 8601, turned into the 14 digits the protocol wants.
CLI::Validator Date(DayEnd end)
{
    return CLI::Validator(
        [end](std::string& text) -> std::string {
            // DayEnd decides how a date without a time is completed: Start as 00:00:00, End as
            // 23:59:59, as the --from and --to help says.
            const auto digits = ParseDate(text, end);
            if (!digits) {
                return "\"" + text +
                       "\" is not a date: give YYYYMMDDhhmmss (20261213140500) or ISO 8601 "
                       "(2026-12-13, 2026-12-13T14:05, 2026-12-13T14:05:00)";
            }
            // Replacing the text is what makes this a transform: the bound variable receives the
            // 14 digits, not what was typed.
            text = *digits;
            return {};
        },
        "");
}

// Fixed-size fields of the message record hold at most `limit` bytes, not characters: a
// Korean syllable takes 3 of them in UTF-8.
CLI::Validator MaxLength(std::size_t limit)
{
    return CLI::Validator(
        [limit](std::string& text) -> std::string {
            // size() counts bytes, so 34 Korean syllables are 102 bytes and fail MaxLength(99)
            // although 33 pass.
            if (text.size() <= limit)
                return {};
            return "is " + std::to_string(text.size()) + " bytes long; the field holds " +
                   std::to_string(limit) + " bytes (in UTF-8 a Korean syllable takes 3)";
        },
        "");
}

// Every "|"-separated part names a regular file here; `hint` follows the message for one that
// does not exist. For uploads this is where a typo is caught: the library would take a missing
// path that starts with "/" for one in storage and upload nothing.
CLI::Validator LocalFiles(const std::string& hint = {})
{
    return CLI::Validator(
        [hint](std::string& text) -> std::string {
            const auto parts = Platform::SplitBarList(text);
            // Reported for text that SplitBarList turns into no parts at all.
            if (parts.empty())
                return "no path given";
            for (const std::string& path : parts) {
                struct stat st {};
                // stat follows symbolic links, so a link to a regular file passes and a broken
                // link is reported as not existing.
                if (::stat(path.c_str(), &st) != 0)
                    return "\"" + path + "\" does not exist on this machine" +
                           (hint.empty() ? "" : " (" + hint + ")");
                // A directory or a device node exists but is refused here.
                if (!S_ISREG(st.st_mode))
                    return "\"" + path + "\" is not a regular file";
            }
            return {};
        },
        "");
}

// The hint for --attach and upload's PATHS, where a stored path given there would be taken for a
// missing local file.
const char kStoredHint[] = "to use a file already in storage, name it with --stored PATH";

// What the numbers of MessageType stand for; the subtype's are the server's.
const char kMessageTypes[] = "1 text, 2 voice, 3 fax, 4 other";

// Used in the --reserve help; --from and --to spell their own forms.
const char kDateForms[] = "YYYYMMDDhhmmss or ISO 8601: 2026-12-13T14:05[:00], or 2026-12-13";

std::string VersionText()
{
    // Given to CLI11 as the --version callback, so the library is looked up only when --version is
    // asked for.
    std::string text = std::string("orvmsg ") + ORVMSG_VERSION_TEXT;
    char path[4096];
    char version[64];
    // An empty version text from a successful call is printed as "(unreadable)" rather than as
    // nothing.
    if (ORVDevLibraryFileVersion(path, sizeof path, version, sizeof version) == ORV_OK)
        text += std::string("\nlibORVMSG_VAVU.so ") + (version[0] ? version : "(unreadable)") +
                " (" + path + ")";
    else
        text += "\nlibORVMSG_VAVU.so: not found in this process";
    return text;
}

// The deepest command the parse selected (the app itself when none).
const CLI::App* Selected(const CLI::App& app)
{
    // Without a filter, get_subcommands lists only the commands the parse selected, so the loop
    // returns on its first one and follows it down; with none selected the app itself is the
    // answer.
    for (const CLI::App* sub : app.get_subcommands())
        return Selected(*sub);
    return &app;
}

std::string CommandPath(const CLI::App* app)
{
    std::string path;
    // Each parent's name is put in front, so from the dump command the path is "orvmsg xls dump".
    for (; app != nullptr; app = app->get_parent())
        path = app->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

// The long option names `app` accepts, its parents' too (they fall through).
std::vector<std::string> OptionNames(const CLI::App* app)
{
    std::vector<std::string> names;
    for (; app != nullptr; app = app->get_parent()) {
        for (const CLI::Option* opt : app->get_options()) {
            // Options in the empty group are the hidden ones (--generate-man,
            // --generate-completion), kept out of the suggestions.
            if (opt->get_group().empty())
                continue;
            for (const std::string& name : opt->get_lnames())
                names.push_back("--" + name);
        }
    }
    return names;
}

bool Commands(const CLI::App& app)
{
    // With a filter that accepts every command, get_subcommands lists all declared ones, not only
    // the selected; true for the top level and for xls.
    return !app.get_subcommands([](const CLI::App*) { return true; }).empty();
}

// The closest name at most two edits away, or "".
std::string Closest(const std::string& word, const std::vector<std::string>& names)
{
    std::string best;
    // Starting at 3 admits only names within two edits; the strict < keeps the first name met on a
    // tie.
    std::size_t distance = 3;
    for (const std::string& name : names) {
        const std::size_t d = EditDistance(word, name);
        if (d < distance)
            distance = d, best = name;
    }
    return best;
}

} // namespace

CommandLine::CommandLine()
    : app_("orvmsg: the command-line client of the messaging library", "orvmsg")
{
    // Exactly one top-level command per run; none is a parse error that UsageError turns into "a
    // command is required".
    app_.require_subcommand(1);
    // Lets an option unknown to a command fall back to its parent, which is how credentials and
    // --json work after the command name.
    app_.fallthrough();
    app_.footer(std::string(kExitCodes) + "\n" + kEnvironment);
    app_.set_version_flag("--version", &VersionText, "Print orvmsg's version and the library's");
    // The empty group hides this flag from the help and from OptionNames.
    app_.add_flag_callback(
            "--generate-man",
            [this] {
                std::cout << ManPage(app_);
                // Success ends the parse at once; Run returns app_.exit of it, which is exit
                // status 0.
                throw CLI::Success();
            },
            "Write the manual page orvmsg(1) on stdout")
        ->group("");
    app_.add_option_function<std::string>(
            "--generate-completion",
            [this](const std::string& shell) {
                // Thrown from inside the parse, this reaches UsageError like any other parse
                // error, with exit 2.
                if (shell != "bash")
                    throw CLI::ValidationError("--generate-completion",
                                               "\"" + shell + "\": only bash is written");
                std::cout << BashCompletion(app_);
                throw CLI::Success();
            },
            "Write the bash completion script on stdout")
        ->type_name("SHELL")
        ->group("");
    // The commands' own --json, also taken before the command ("orvmsg --json send ...").
    app_.add_flag("--json", in_.json,
                  "Write the outcome as JSON, for a command that offers --json; the same as "
                  "giving it after the command")
        ->group("Output");
    // Both declare into `in_`, whose members must outlive the parse; they are members of this
    // object.
    DeclareCredentials();
    DeclareCommands();
}

CLI::App* CommandLine::AddCommand(CLI::App& parent, const std::string& name,
                                  const std::string& summary, const std::string& example,
                                  Runner run)
{
    CLI::App* sub = parent.add_subcommand(name, summary);
    // Each command falls through too, so "orvmsg xls dump FILE --sp X" reaches the top level's
    // --sp.
    sub->fallthrough();
    // Without an example the command's help has no footer, not even the exit codes.
    if (!example.empty())
        sub->footer("Example:\n  " + example + "\n\n" + kExitCodes);
    // A null runner is given for xls, which only groups dump, and for help, which Run answers
    // itself.
    if (run != nullptr)
        runners_.emplace_back(sub, run);
    return sub;
}

void CommandLine::DeclareCredentials()
{
    // Every credential option writes into `in_.credentials`; envname makes the environment
    // variable the value when the option is absent.
    Credentials& c = in_.credentials;
    const char* group = "Credentials (any command that talks to the server)";
    app_.add_option("--sp", c.serviceProviderId, "Service provider id")
        ->envname("ORVMSG_SP")
        ->capture_default_str()
        ->group(group);
    app_.add_option("--user", c.endUserId, "End user id")
        ->envname("ORVMSG_USER")
        ->capture_default_str()
        ->group(group);
    app_.add_option("--key", c.keyText, "Key text (keys the field cipher; never sent)")
        ->envname("ORVMSG_KEY")
        ->capture_default_str()
        ->group(group);
    app_.add_option("--ticket", c.authTicket, "Authentication ticket")
        ->envname("ORVMSG_TICKET")
        ->capture_default_str()
        ->group(group);
    // The value is checked as text before conversion, so "-1" and "12abc" are refused with
    // WholeNumber's message.
    app_.add_option("--auth-key", c.authKey, "Authentication key, 0 or more")
        ->envname("ORVMSG_AUTH_KEY")
        ->check(WholeNumber(0, INT_MAX))
        ->capture_default_str()
        ->group(group);
    app_.add_option("--user-version", c.userVersion, "Version text sent at registration")
        ->envname("ORVMSG_USER_VERSION")
        ->group(group);
}

void CommandLine::DeclareCommands()
{
    // Each command's own --json binds to the same `in_.json` as the top-level flag; Checked tells
    // whether a command has one by looking up this option.
    auto json = [this](CLI::App* sub, const char* what) {
        sub->add_flag("--json", in_.json, std::string("Write ") + what + " as one JSON document");
    };

    CLI::App* sub =
        AddCommand(app_, "connect", "Register, print the handle and the server's SessionID, close",
                   "orvmsg connect --json", &CmdConnect);
    json(sub, "the handle and SessionID");

    ListenArgs& listen = in_.listen;
    sub = AddCommand(app_, "listen",
                     "Stay connected; print a ready line, then kickouts, reports and arrivals "
                     "as they come",
                     "orvmsg listen --with-reports --json --seconds 60", &CmdListen);
    // Run's unknown-command check counts aliases, so "ping" is accepted there too.
    sub->alias("ping");
    sub->add_option("--seconds", listen.seconds, "Stop after this many seconds (0: never)")
        ->check(WholeNumber(0, INT_MAX));
    sub->add_flag("--with-reports", listen.withReports,
                  "Switch this session's delivery reports on");
    sub->add_option("--ping-interval", listen.pingIntervalMs,
                    "Ping period in ms (development aid; the protocol's is 180000)")
        ->type_name("MS")
        ->check(WholeNumber(1, INT_MAX));
    // Declared by hand rather than through `json`, as listen writes one object per event, not one
    // document.
    sub->add_flag("--json", in_.json,
                  "Write one JSON object per line and event: ready, kickout, report, arrival, "
                  "closed");

    SendArgs& send = in_.send;
    sub = AddCommand(app_, "send",
                     "Send one message to one or more receivers, or the messages of a "
                     "receiver workbook; waits for the acknowledgement",
                     "orvmsg send --to \"01011112222|01033334444\" --text \"Hello\"", &CmdSend);
    CLI::Option* to =
        sub->add_option("--to", send.to, "Receiver numbers, joined by \"|\"")->type_name("N1|N2");
    CLI::Option* workbook =
        sub->add_option("--workbook", send.workbook,
                        "Receivers from column 1 of the workbook's first worksheet")
            ->type_name("FILE")
            ->check(CLI::Validator(CLI::ExistingFile).description(""));
    // Only both at once is refused here; Checked refuses neither.
    to->excludes(workbook);
    sub->add_option("--text", send.text, "Content text (with --per-row: column 2 of each row)");
    sub->add_option("--attach", send.attach,
                    "Local files to attach, joined by \"|\"; each must exist, and is uploaded "
                    "as it is before the send")
        ->type_name("FILES")
        ->check(LocalFiles(kStoredHint));
    sub->add_option("--stored", send.stored,
                    "A path already in storage (as upload printed it), attached as it is "
                    "(repeatable)")
        ->type_name("PATH");
    sub->add_option("--type", send.type,
                    std::string("Message type: ") + kMessageTypes +
                        ". With 2 the server speaks --text, with 3 it sets --text as fax pages")
        ->check(WholeNumber(1, 4))
        ->capture_default_str();
    // WholeNumber(1, 6) bounds the subtype; its meaning is the server's.
    sub->add_option("--subtype", send.subtype,
                    "Message subtype, 1 to 6, passed to the server as it is; with --type 2, "
                    "6 sends --text as text instead of speech")
        ->check(WholeNumber(1, 6))
        ->capture_default_str();
    sub->add_option("--reserve", send.reserve,
                    std::string("Send at this time, the server's local time, instead of now: ") +
                        kDateForms + " (00:00)")
        ->type_name("DATE")
        ->transform(Date(DayEnd::Start));
    sub->add_option("--subject", send.subject,
                    "Subject, at most 99 bytes (33 Korean syllables in UTF-8)")
        ->check(MaxLength(99));
    sub->add_option("--callback-number", send.callbackNumber, "Callback number, at most 31 bytes")
        ->check(MaxLength(31));
    sub->add_option("--custom-id", send.customId, "Your own id for this message, at most 47 bytes")
        ->check(MaxLength(47));
    CLI::Option* async = sub->add_flag("--async", send.async,
                                       "Return when written; the acknowledgement "
                                       "comes through the result callback");
    sub->add_option("--wait", send.waitSeconds,
                    "With --async: seconds to wait for the acknowledgement")
        ->check(WholeNumber(1, INT_MAX))
        ->capture_default_str()
        ->needs(async);
    sub->add_flag("--per-row", send.perRow, "With --workbook: one message per row")
        ->needs(workbook);
    sub->add_option("--results", send.results,
                    "With --workbook: write row,receivers,jobs as CSV (rows numbered as "
                    "\"xls dump\" numbers them)")
        ->type_name("OUT.csv")
        ->needs(workbook);
    json(sub, "the outcome");

    QueryArgs& query = in_.query;
    // Both commands get the same options, bound to the same `in_.query`; only one command runs, so
    // the sharing is harmless. Only history gets --service.
    for (const bool reserved : {false, true}) {
        sub = reserved
                  ? AddCommand(app_, "reserved", "List messages reserved for later sending",
                               "orvmsg reserved --from 2026-12-01 --json", &CmdReserved)
                  : AddCommand(app_, "history", "List sent messages, one row per receiver",
                               "orvmsg history --from 2026-12-01 --to 2026-12-13", &CmdHistory);
        sub->add_option("--from", query.from, "Submitted at or after (a date alone: 00:00:00)")
            ->type_name("DATE")
            ->transform(Date(DayEnd::Start));
        sub->add_option("--to", query.to, "Submitted at or before (a date alone: 23:59:59)")
            ->type_name("DATE")
            ->transform(Date(DayEnd::End));
        sub->add_option("--type", query.type,
                        std::string("Message type: ") + kMessageTypes + " (0: all)")
            ->check(WholeNumber(0, 4));
        sub->add_option("--subtype", query.subtype, "Message subtype, 1 to 6 (0: all)")
            ->check(WholeNumber(0, 6));
        if (!reserved)
            sub->add_option("--service", query.service, "Service type (0: all)")
                ->check(WholeNumber(0, INT_MAX));
        json(sub, "the messages");
    }

    sub = AddCommand(app_, "delete", "Delete a stored or reserved message",
                     "orvmsg delete 20261213000001-1", &CmdDelete);
    // required makes "orvmsg delete" without a job id a parse error.
    sub->add_option("JOBID", in_.jobId, "The job id history or send printed")->required();
    json(sub, "the result");

    sub = AddCommand(app_, "config", "Switch the server's delivery reports for a session",
                     "orvmsg config --reports on", &CmdConfig);
    sub->add_option("--reports", in_.reports, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    json(sub, "the result");

    UploadArgs& upload = in_.upload;
    sub = AddCommand(app_, "upload",
                     "Store files and have them converted; a local path must exist here",
                     "orvmsg upload --type 4 --kind 4 ./report.pdf", &CmdUpload);
    sub->add_option("PATHS", upload.local,
                    "Local files (several joined by \"|\" for fax); each must exist")
        ->type_name("FILE")
        ->check(LocalFiles(kStoredHint));
    sub->add_option("--stored", upload.stored,
                    "A path already in storage, used as it is (repeatable)")
        ->type_name("PATH");
    sub->add_option("--type", upload.type, "File type, 1 to 4")
        ->check(WholeNumber(1, 4))
        ->capture_default_str();
    sub->add_option("--kind", upload.kind,
                    "Conversion: 0 automatic, 1 fax, 2 female speech, 3 male speech, 4 none")
        ->check(WholeNumber(0, 4))
        ->capture_default_str();
    // `hasCover` is set whenever --cover is given, so an empty cover text is told apart from no
    // cover.
    sub->add_option("--cover", upload.cover, "Fax cover text")->each([&upload](const std::string&) {
        upload.hasCover = true;
    });
    json(sub, "the stored file");

    DownloadArgs& download = in_.download;
    sub = AddCommand(app_, "download", "Fetch a stored file into a local folder",
                     "orvmsg download /storage/voice.pcm ./inbox", &CmdDownload);
    sub->add_option("REMOTE", download.remote, "The storage path")->required();
    sub->add_option("LOCALDIR", download.localDir, "An existing local folder")
        ->required()
        ->type_name("DIR")
        ->check(CLI::Validator(CLI::ExistingDirectory).description(""));
    sub->add_option("--kind", download.kind,
                    "1 create (refuse a taken name), 2 replace, 3 write in place")
        ->check(WholeNumber(1, 3))
        ->capture_default_str();
    json(sub, "the local file");

    CLI::App* xls =
        AddCommand(app_, "xls", "Workbook aids", "orvmsg xls dump receivers.xls", nullptr);
    // "orvmsg xls" alone is a parse error that names the missing command.
    xls->require_subcommand(1);
    sub = AddCommand(*xls, "dump", "Print the first worksheet as the library reads it",
                     "orvmsg xls dump receivers.xls --json", &CmdXls);
    sub->add_option("FILE", in_.source, "The workbook (.xls)")
        ->required()
        ->type_name("FILE")
        ->check(LocalFiles());
    CLI::Option* format =
        sub->add_option("--format", in_.xlsFormat,
                        "table: the stored cells, one a line (row, column, type, value); tsv: "
                        "every row a line, its cells joined by TAB, an empty cell as empty "
                        "text; inside a cell a TAB, line feed, carriage return and backslash "
                        "are written \\t, \\n, \\r and \\\\")
            ->check(CLI::IsMember({"table", "tsv"}))
            ->capture_default_str();
    json(sub, "the cells");
    // This covers only the command's own --json; the top-level one given before "xls" is checked
    // in Checked.
    sub->get_option("--json")->excludes(format);

    sub = AddCommand(app_, "cipher", "The field cipher by hand, for reading traffic",
                     "orvmsg cipher encrypt --key demo-key 01011112222", &CmdCipher);
    sub->add_option("ACTION", in_.cipherAction, "encrypt, decrypt or split")
        ->required()
        ->check(CLI::IsMember({"encrypt", "decrypt", "split"}));
    sub->add_option("TEXT", in_.cipherText, "The text")->required();
    sub->add_option("--key", in_.cipherKey, "The pass phrase")->required();

    sub = AddCommand(app_, "pcm2wav", "Turn an A-law voice file into a WAV file",
                     "orvmsg pcm2wav take.pcm take.wav", &CmdPcm2Wav);
    // `in_.source` is shared with dump's FILE and play's FILE; one command per run keeps them
    // apart.
    sub->add_option("IN", in_.source, "A-law .pcm file")->required()->type_name("FILE");
    sub->add_option("OUT", in_.target, "WAV file to write")->required()->type_name("FILE");

    sub = AddCommand(app_, "record",
                     "Record a voice take (Ctrl-C stops early); save it as A-law .pcm and .wav, "
                     "print both paths",
                     "orvmsg record --seconds 5 --out /tmp", &CmdRecord);
    sub->add_option("--seconds", in_.recordSeconds, "Length of the take")
        ->required()
        ->check(WholeNumber(1, INT_MAX));
    sub->add_option("--out", in_.recordOut, "An existing folder (default: the Documents folder)")
        ->type_name("DIR")
        ->check(CLI::Validator(CLI::ExistingDirectory).description(""));

    sub = AddCommand(app_, "play", "Play a WAV file, or an A-law take as the recorder plays it",
                     "orvmsg play take.wav", &CmdPlay);
    // FILE is optional and excludes --take; Checked asks for one of the two.
    CLI::Option* file =
        sub->add_option("FILE", in_.source, "A .wav file")->type_name("FILE")->check(LocalFiles());
    sub->add_option("--take", in_.take, "An A-law .pcm take")
        ->type_name("FILE")
        ->check(LocalFiles())
        ->excludes(file);

    sub = AddCommand(app_, "help", "Print the help of orvmsg or of one command", "orvmsg help send",
                     nullptr);
    // Optional: without a topic Run prints the top-level help.
    sub->add_option("COMMAND", helpTopic_, "A command");
}

int CommandLine::UsageError(const CLI::ParseError& error)
{
    // The deepest command reached before the error, so messages carry "orvmsg send" rather than
    // "orvmsg".
    const CLI::App* where = Selected(app_);
    const std::string path = CommandPath(where);
    const std::string message = error.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // CLI11 lists the words it could not place, last first ("... expected: 2 --tpye").
        // Name each unknown option with the nearest known one; the words after an unknown
        // option are its value, so they are only named when no option explains them.
        const std::vector<std::string> names = OptionNames(where);
        // The words follow the first ": " of CLI11's message; with no colon the list is empty.
        const std::size_t colon = message.find(": ");
        std::istringstream words(colon == std::string::npos ? "" : message.substr(colon + 2));
        std::vector<std::string> options, others;
        for (std::string word; words >> word;) {
            // A word is cut at "=", so "--tpye=2" is looked up as "--tpye".
            const std::string name = word.substr(0, word.find('='));
            // Inserting at the front turns CLI11's last-first order back into command-line order;
            // "2 --tpye" becomes options {"--tpye"} and others {"2"}.
            auto& bucket = name.rfind("-", 0) == 0 ? options : others;
            bucket.insert(bucket.begin(), name);
        }
        for (const std::string& option : options) {
            const std::string near = Closest(option, names);
            if (near == option) {
                // Known to the command, but given before it, where only the top level's
                // options are read.
                std::fprintf(stderr, "%s: %s belongs to the command: give it after \"%s\"\n",
                             path.c_str(), option.c_str(), path.c_str());
                continue;
            }
            std::fprintf(stderr, "%s: unknown option %s%s\n", path.c_str(), option.c_str(),
                         near.empty() ? "" : ("; did you mean " + near + "?").c_str());
        }
        // Stray words are reported only when no unknown option could be taking them as its value.
        if (options.empty()) {
            std::string list;
            for (const std::string& word : others)
                list += (list.empty() ? "\"" : " \"") + word + "\"";
            std::fprintf(stderr, "%s: unexpected argument %s\n", path.c_str(), list.c_str());
        }
    } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr &&
               message.find("subcommand") != std::string::npos) {
        std::fprintf(stderr, "%s: a command is required\n", path.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), message.c_str());
    }
    // Points to "commands" for orvmsg and xls, which have subcommands, and to "options" for a leaf
    // command.
    std::fprintf(stderr, "Run \"%s --help\" for the %s.\n", path.c_str(),
                 Commands(*where) ? "commands" : "options");
    return kExitUsage;
}

int CommandLine::Run(int argc, char** argv)
{
    // An unknown command is named as such, with the nearest one.
    if (argc > 1 && argv[1][0] != '-') {
        // Names for the suggestion; aliases make a word known but are not suggested.
        std::vector<std::string> commands;
        bool known = false;
        // Only a first word that is not an option is checked here; "orvmsg --sp X snd" is left to
        // CLI11 and UsageError.
        for (const CLI::App* sub : app_.get_subcommands([](const CLI::App*) { return true; })) {
            commands.push_back(sub->get_name());
            for (const std::string& alias : sub->get_aliases())
                known = known || alias == argv[1];
            known = known || sub->get_name() == argv[1];
        }
        if (!known) {
            std::fprintf(stderr, "orvmsg: unknown command \"%s\"\n", argv[1]);
            if (const std::string near = Closest(argv[1], commands); !near.empty())
                std::fprintf(stderr, "orvmsg: did you mean \"%s\"?\n", near.c_str());
            std::fprintf(stderr, "Run \"orvmsg --help\" for the commands.\n");
            return kExitUsage;
        }
    }
    try {
        app_.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help, --version and the generators: printed on stdout, exit 0.
        return app_.exit(e);
    } catch (const CLI::ParseError& e) {
        return UsageError(e);
    }

    // The deepest selected command; for "orvmsg xls dump" this is dump, not xls.
    const CLI::App* chosen = Selected(app_);
    if (chosen->get_name() == "help") {
        const CLI::App* topic = &app_;
        if (!helpTopic_.empty()) {
            try {
                // get_subcommand throws OptionNotFound for a name that is not a top-level command.
                topic = app_.get_subcommand(helpTopic_);
            } catch (const CLI::OptionNotFound&) {
                std::fprintf(stderr, "orvmsg help: unknown command \"%s\"\n", helpTopic_.c_str());
                return kExitUsage;
            }
        }
        // The "orvmsg" prefix makes a command's usage line read "orvmsg send ..." rather than the
        // bare command name.
        std::cout << topic->help(topic == &app_ ? "" : "orvmsg");
        return kExitOk;
    }
    // Runners are matched by the command's pointer, and Checked runs first, so a runner never sees
    // a combination it refuses.
    for (const auto& [sub, run] : runners_) {
        if (sub == chosen)
            return Checked(chosen) ? run(in_) : kExitUsage;
    }
    // A selected command without a runner is reported as a missing command.
    return UsageError(CLI::RequiredError("A subcommand is required"));
}

// What CLI11 cannot say in a declaration: one of two options, or of an option and a
// positional.
bool CommandLine::Checked(const CLI::App* chosen) const
{
    // The leaf name alone, so "dump" here is xls dump.
    const std::string name = chosen->get_name();
    const char* problem = nullptr;
    if (name == "send") {
        const SendArgs& s = in_.send;
        // With --workbook no content is demanded here; the content check below applies only to
        // --to.
        if (s.to.empty() && s.workbook.empty())
            problem = "give the receivers: --to \"N1|N2\" or --workbook FILE";
        else if (s.workbook.empty() && s.text.empty() && s.attach.empty() && s.stored.empty())
            problem = "give the content: --text T, --attach \"PATH1|PATH2\" or --stored PATH";
    } else if (name == "upload") {
        const UploadArgs& u = in_.upload;
        if (u.local.empty() && u.stored.empty())
            problem = "give a local file (PATHS) or a stored one (--stored PATH)";
        else if (u.kind == 0 && !u.local.empty())
            problem = "--kind 0 converts files already in storage: name them with --stored PATH";
    } else if (name == "play") {
        if (in_.source.empty() && in_.take.empty())
            problem = "give a FILE.wav, or --take FILE.pcm";
    }
    // --json before the command is the top level's: the checks the command's own would have
    // made are made here.
    if (problem == nullptr && in_.json) {
        // Commands declared without --json (cipher, pcm2wav, record, play) have no such option, so
        // a --json given before them is refused here.
        if (chosen->get_option_no_throw("--json") == nullptr)
            problem = "--json: this command writes no JSON";
        else if (name == "dump" && chosen->get_option("--format")->count() > 0)
            problem = "--json and --format are two forms of output: give one of them";
    }
    if (problem == nullptr)
        return true;
    // The command path is printed twice: as the one who complains and as the target of --help.
    std::fprintf(stderr, "%s: %s\nRun \"%s --help\" for the options.\n",
                 CommandPath(chosen).c_str(), problem, CommandPath(chosen).c_str());
    return false;
}

} // namespace Cli
