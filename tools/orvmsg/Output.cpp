/*
 * Turns result codes into names, sentences and advice, and writes them as stderr lines, JSON or
 * aligned tables. MeaningOf is the single lookup: DescribeResult, ResultJson, WhatToDo and
 * PrintFailure all go through it, so a code reads the same in every form. The lookup tries the
 * library's names, then the storage client's, then the server table, and a code none of them names
 * still gets a sentence, with an empty name. Table collects rows and measures them only when
 * printed.
 */
#include "tools/orvmsg/Output.h"

#include "ORVMSG_VAVU.h"
#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Values.h"

#include <algorithm>
#include <iostream>

namespace Cli {
namespace {

// One row of the server table: the numeric Result, its upper-case name and the sentence shown to a
// person.
struct NamedCode {
    int code;
    const char* name;
    const char* text;
};

// The Result values the message server writes and the library passes through unchanged.
constexpr NamedCode kServerCodes[] = {
    {400, "BAD_REQUEST", "The server refused the request: a required field is empty."},
    {401, "UNKNOWN_ACCOUNT",
     "The server knows no account for this service provider and user (--sp, --user)."},
    {403, "BAD_CREDENTIALS",
     "The server refused the credentials: the ticket or the auth key does not match "
     "(--ticket, --auth-key)."},
    {404, "NOT_FOUND", "The server has no such job or file."},
    {409, "ALREADY_REGISTERED", "The session is already registered on this connection."},
    {412, "NOT_REGISTERED", "The request needs a registered session."},
    {500, "SERVER_ERROR", "The server failed internally (its store)."},
    {501, "NOT_SERVED", "The server does not serve this kind of request."},
};

} // namespace

CodeMeaning MeaningOf(int code)
{
    // Order matters: a number the library names is reported as the library's even if the server
    // table also holds it; only codes neither library lookup names reach kServerCodes.
    if (const char* name = ORVResultCodeName(code))
        return {name, ORVResultCodeText(code), "library"};
    // The storage client's error numbers, which the library passes through from transfers.
    if (const char* name = ORVDevResultCodeName(code))
        return {name, ORVDevResultCodeText(code), "storage"};
    for (const NamedCode& c : kServerCodes) {
        if (c.code == code)
            return {c.name, c.text, "server"};
    }
    // An unknown code is still taken to come from the server, so OpenSession's "server refused"
    // line also fires for it.
    return {"", "A Result of the server that this program does not know.", "server"};
}

std::string DescribeResult(int code)
{
    const CodeMeaning meaning = MeaningOf(code);
    std::string text = std::to_string(code) + " (";
    // Unnamed codes drop the "NAME: " part: a code no lookup names gives "N (A Result of the
    // server that this program does not know.)".
    if (!meaning.name.empty())
        text += meaning.name + ": ";
    return text + meaning.text + ")";
}

nlohmann::json ResultJson(int code)
{
    const CodeMeaning meaning = MeaningOf(code);
    return {{"code", code},
            {"name", meaning.name.empty() ? nlohmann::json(nullptr) : nlohmann::json(meaning.name)},
            {"text", meaning.text},
            {"origin", meaning.origin}};
}

std::string StatusName(int status)
{
    switch (status) {
    case 0:
        return "waiting";
    case 2:
        return "reported";
    default:
        // Any other value, such as 1, reads "status 1".
        return "status " + std::to_string(status);
    }
}

nlohmann::json TimeJson(const std::string& digits)
{
    if (digits.empty())
        return nullptr;
    // IsoTime returns the text unchanged when it is not 14 digits, so "iso" can equal "raw".
    return {{"raw", digits}, {"iso", IsoTime(digits)}};
}

void EmitJson(const nlohmann::json& document)
{
    // Text from the server is not always valid UTF-8: replace what is not, never throw.
    const std::string text =
        document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // dump(-1) writes the whole document on one line with no newline inside it, which is what
    // makes one output line equal one document.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string WhatToDo(int code)
{
    switch (code) {
    case ORV_ERR_UNUSABLE_RESULT:
    case 500:
        return "Try again; if it keeps failing, the server's log says why.";
    case ORV_ERR_BAD_MESSAGE:
        return "Give receivers (--to) and content (--text, --attach or --stored).";
    case ORV_ERR_NETWORK:
        return "Check that the server runs and that ORVMSG_RECOMMEND or ORVMSG_FALLBACK name "
               "it.";
    case ORV_ERR_TIMEOUT:
        return "The server did not answer in time: try again, or look at the server's log.";
    case ORV_ERR_WORKBOOK:
        return "A receiver workbook must be an Excel 97-2003 .xls with the receivers in column "
               "1 (\"orvmsg xls dump FILE\" shows what is read); a file to upload must exist "
               "and not be empty.";
    case ORV_ERR_INVALID_ARG:
        return "Check the values against the command's --help; text fields hold a number of "
               "bytes, and a Korean syllable takes 3 of them in UTF-8.";
    case ORV_ERR_ENCRYPT:
        return "Check that the text is valid in this locale's codeset (LC_ALL, LANG).";
    case ORV_ERR_FILE_TOO_LARGE:
        return "Send a smaller file.";
    case ORV_ERR_INVALID_HANDLE:
    case ORV_ERR_BUFFER_TOO_SMALL:
    case ORV_ERR_INTERNAL:
        return "Try again; if it keeps failing, report it with the command line used.";
    case 404:
        return "\"orvmsg history\" lists the job ids; \"orvmsg upload\" prints stored paths.";
    default:
        // Codes without a case of their own get advice only when they come from the storage
        // client; others get "", and PrintFailure then adds nothing.
        return MeaningOf(code).origin == "storage"
                   ? "Try again; if it keeps failing, the storage server's log says why."
                   : "";
    }
}

void PrintFailure(const std::string& what, int code)
{
    const CodeMeaning meaning = MeaningOf(code);
    std::string why = meaning.text;
    // The advice is appended after a space only when there is any, so no trailing space appears.
    if (const std::string todo = WhatToDo(code); !todo.empty())
        why += " " + todo;
    std::string bracket = std::to_string(code);
    if (!meaning.name.empty())
        bracket += " " + meaning.name;
    std::fprintf(stderr, "orvmsg: %s: %s [%s]\n", what.c_str(), why.c_str(), bracket.c_str());
}

void PrintFailure(const std::string& what, const std::string& why, const std::string& code)
{
    std::fprintf(stderr, "orvmsg: %s: %s. [%s]\n", what.c_str(), why.c_str(), code.c_str());
}

std::string HresultCode(long hr, const char* name)
{
    char text[16];
    // The cast keeps the low 32 bits, so "0x", eight hex digits and the terminator fit the 16-byte
    // buffer.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return name != nullptr ? std::string(text) + " " + name : std::string(text);
}

namespace {

// Characters, not bytes: a Korean name is three bytes a letter in UTF-8.
std::size_t Width(const std::string& text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a three-byte
        // syllable counts as one character.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::string OrDash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

void Table::Print(FILE* out) const
{
    // The column count comes from the header: row cells past it are neither measured nor printed,
    // and short rows print "-" for the cells they lack.
    std::vector<std::size_t> widths(header_.size());
    auto measure = [&](const std::vector<std::string>& row) {
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], Width(OrDash(row[i])));
    };
    measure(header_);
    for (const auto& row : rows_)
        measure(row);
    auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::string cell = OrDash(i < row.size() ? row[i] : std::string());
            line += cell;
            if (i + 1 < widths.size())
                line += std::string(widths[i] - Width(cell) + 2, ' ');
        }
        std::fprintf(out, "%s\n", line.c_str());
    };
    print(header_);
    for (const auto& row : rows_)
        print(row);
}

} // namespace Cli
