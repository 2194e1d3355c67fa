// orvmsg send: one message to one or more receivers, synchronous by default.
#include "ORVMSG_VAVU.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Credentials.h"
#include "tools/orvmsg/Session.h"

#include "platform/text/CodePage.h"
#include "sdk/xlsbiff/BiffBook.h"
#include "sdk/xlsbiff/SheetExpansion.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Cli {
namespace {

const char kSendUsage[] =
    "usage: orvmsg send --to \"N1|N2\" (--text T | --attach \"PATH1|PATH2\") [--type N]\n"
    "                   [--subtype N] [--reserve YYYYMMDDhhmmss] [--subject S]\n"
    "                   [--callback-number N] [--custom-id ID] [--async [--wait SECONDS]]\n"
    "       orvmsg send --workbook FILE [--per-row] [--results OUT.csv] [--text T] [...]\n"
    "  prints Result, Count, GroupID and the job id of each receiver. With --workbook the\n"
    "  receivers come from column 1 of the first worksheet (and with --per-row each row's\n"
    "  text from column 2); --results writes one line per message: row, receivers, job ids.\n";

// The non-empty parts of a "|"-separated list, as the library reads receiver lists.
std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t bar = list.find('|', start);
        if (bar == std::string::npos)
            bar = list.size();
        if (bar > start)
            parts.push_back(list.substr(start, bar - start));
        start = bar + 1;
    }
    return parts;
}

// A text option into a fixed field; false (with a message) when it does not fit.
bool CopyOption(const Options& options, const char* name, char* field, std::size_t size)
{
    const auto value = options.Get(name);
    if (!value)
        return true;
    if (value->size() >= size) {
        std::fprintf(stderr, "orvmsg: --%s is longer than %zu characters\n", name, size - 1);
        return false;
    }
    std::memcpy(field, value->c_str(), value->size() + 1);
    return true;
}

void PrintOutcome(int result, int count, const char* groupId, const char* customId,
                  const char* items)
{
    std::printf("Result %s\nCount %d\nGroupID %s\n", DescribeResult(result).c_str(), count,
                groupId);
    if (customId[0] != '\0')
        std::printf("CustomMessageID %s\n", customId);
    std::string text(items ? items : "");
    std::size_t start = 0;
    while (!text.empty() && start <= text.size()) {
        std::size_t bar = text.find('|', start);
        if (bar == std::string::npos)
            bar = text.size();
        std::printf("JobID %s\n", text.substr(start, bar - start).c_str());
        start = bar + 1;
    }
}

struct AsyncOutcome {
    std::mutex mutex;
    std::condition_variable done;
    bool arrived = false;

    static void Callback(int, ORV_SEND_RESULT* r, void* user)
    {
        auto* self = static_cast<AsyncOutcome*>(user);
        PrintOutcome(r->Result, r->Count, r->GroupID, r->CustomMessageID, r->ItemText);
        std::fflush(stdout);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->arrived = true;
        self->done.notify_all();
    }
};

// Writes "row,receivers,jobs" per generated message. The acknowledgement lists the jobs in
// message order and, within a message, in receiver order.
bool WriteResults(const std::string& path, const XlsBiff::ExpandedMessages& messages,
                  const char* items)
{
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "orvmsg: cannot write %s\n", path.c_str());
        return false;
    }
    const std::vector<std::string> jobs = SplitList(items);
    std::size_t next = 0;
    std::fputs("row,receivers,jobs\n", out);
    for (std::size_t i = 0; i < messages.records.size(); ++i) {
        const std::string receivers = messages.records[i].ReceiveNumber;
        std::string ids;
        for (std::size_t n = SplitList(receivers).size(); n > 0; --n) {
            if (next < jobs.size())
                ids += (ids.empty() ? "" : "|") + jobs[next++];
        }
        std::fprintf(out, "%u,\"%s\",\"%s\"\n", messages.rows[i] + 1, receivers.c_str(),
                     ids.c_str());
    }
    return std::fclose(out) == 0;
}

// The records the library builds from the workbook, expanded here a second time by the same
// reader so that the output can name them. 0, or ORV_ERR_WORKBOOK.
int ExpandForLabels(const std::string& path, const ORV_MESSAGE& templ, bool perRow,
                    XlsBiff::ExpandedMessages* messages)
{
    XlsBiff::BiffBook book;
    if (FAILED(book.Load(Platform::NarrowToUtf16(path))) || book.Sheets().empty())
        return ORV_ERR_WORKBOOK;
    return XlsBiff::ExpandSheet(book.Sheets().front(), templ, perRow, messages);
}

int SendFromWorkbook(int handle, ORV_MESSAGE& templ, const std::string& path, bool perRow,
                     const std::optional<std::string>& results)
{
    std::vector<char> items(1 << 20, '\0');
    ORV_SEND_RESULT result{};
    result.ItemText = items.data();
    result.ItemTextSize = static_cast<int>(items.size());
    const std::wstring wide = Platform::Utf16ToWide(Platform::NarrowToUtf16(path));
    const int rc = ORVSendMessage(handle, &templ, 1, wide.c_str(), perRow, &result);
    if (rc != ORV_OK && result.Result != rc) {
        std::fprintf(stderr, "orvmsg: send failed: %s\n", DescribeResult(rc).c_str());
        return rc;
    }
    XlsBiff::ExpandedMessages messages;
    if (ExpandForLabels(path, templ, perRow, &messages) != ORV_OK) {
        std::fprintf(stderr, "orvmsg: %s changed while it was sent\n", path.c_str());
        return ORV_ERR_WORKBOOK;
    }
    std::printf("Messages %zu\n", messages.records.size());
    PrintOutcome(rc, result.Count, result.GroupID, result.CustomMessageID, items.data());
    if (results && !WriteResults(*results, messages, items.data()))
        return ORV_ERR_WORKBOOK;
    return rc;
}

} // namespace

int CmdSend(const Options& options)
{
    const auto to = options.Get("to");
    const auto text = options.Get("text");
    const auto attach = options.Get("attach");
    const auto workbook = options.Get("workbook");
    const bool perRow = options.Has("per-row");
    if (workbook && !workbook->empty()) {
        if (to) {
            std::fputs("orvmsg: --to and --workbook exclude each other\n", stderr);
            return 2;
        }
    } else if (!to || to->empty() || ((!text || text->empty()) && (!attach || attach->empty()))) {
        std::fputs(kSendUsage, stderr);
        return 2;
    }
    ORV_MESSAGE message{};
    message.MessageType = 1;
    message.MessageSubType = 1;
    if (!options.GetInt("type", &message.MessageType) ||
        !options.GetInt("subtype", &message.MessageSubType) ||
        !CopyOption(options, "reserve", message.ReserveTime, sizeof message.ReserveTime) ||
        !CopyOption(options, "subject", message.Subject, sizeof message.Subject) ||
        !CopyOption(options, "callback-number", message.CallbackNumber,
                    sizeof message.CallbackNumber) ||
        !CopyOption(options, "custom-id", message.CustomMessageID, sizeof message.CustomMessageID))
        return 2;
    if (const auto reserve = options.Get("reserve");
        reserve &&
        (reserve->size() != 14 || reserve->find_first_not_of("0123456789") != std::string::npos)) {
        std::fprintf(stderr, "orvmsg: --reserve needs 14 digits, YYYYMMDDhhmmss\n");
        return 2;
    }
    std::string receivers = to.value_or("");
    std::string content = text.value_or("");
    message.ReceiveNumber = receivers.data();
    message.Content = content.empty() ? nullptr : content.data();
    // The library takes the paths laid end to end, a NUL after each.
    std::string paths;
    if (attach) {
        for (const std::string& path : SplitList(*attach)) {
            paths.append(path).push_back('\0');
            ++message.FileCount;
        }
        message.FilePaths = paths.empty() ? nullptr : paths.data();
    }

    return WithSession(options, [&](int handle) {
        int rc = 0;
        if (workbook && !workbook->empty()) {
            rc = SendFromWorkbook(handle, message, *workbook, perRow, options.Get("results"));
        } else if (options.Has("async")) {
            long wait = std::strtol(options.Get("wait").value_or("30").c_str(), nullptr, 10);
            AsyncOutcome outcome;
            ORVSetResultCallbackFunc(handle, &AsyncOutcome::Callback, &outcome);
            rc = ORVSendMessageAsync(handle, &message, 1, nullptr, false);
            if (rc == ORV_OK) {
                std::unique_lock<std::mutex> lock(outcome.mutex);
                if (!outcome.done.wait_for(lock, std::chrono::seconds(wait > 0 ? wait : 30),
                                           [&] { return outcome.arrived; })) {
                    std::fprintf(stderr, "orvmsg: no acknowledgement within %ld s\n", wait);
                    rc = ORV_ERR_TIMEOUT;
                }
            } else {
                std::fprintf(stderr, "orvmsg: send failed: %s\n", DescribeResult(rc).c_str());
            }
        } else {
            std::vector<char> items(4096, '\0');
            ORV_SEND_RESULT result{};
            result.ItemText = items.data();
            result.ItemTextSize = static_cast<int>(items.size());
            rc = ORVSendMessage(handle, &message, 1, nullptr, false, &result);
            if (rc == ORV_OK || result.Result == rc)
                PrintOutcome(rc, result.Count, result.GroupID, result.CustomMessageID, items.data());
            else
                std::fprintf(stderr, "orvmsg: send failed: %s\n", DescribeResult(rc).c_str());
        }
        return rc == ORV_OK ? 0 : 1;
    });
}

} // namespace Cli
