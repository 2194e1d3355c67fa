// orvmsg send: one message to one or more receivers, or the messages of a receiver workbook;
// synchronous by default.
#include "ORVMSG_VAVU.h"
#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Output.h"
#include "tools/orvmsg/Session.h"
#include "tools/orvmsg/Values.h"

#include "platform/text/BarList.h"
#include "platform/text/CodePage.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace Cli {
namespace {

// The outcome of one send, as the acknowledgement gave it.
struct Outcome {
    int result = 0;
    int count = 0;
    std::string groupId, customId;
    std::vector<std::string> jobs;
    std::vector<std::string> attachments; // the storage paths sent
};

// ORVUpload's kind for a file stored as it is, without conversion.
constexpr int kUploadAsIs = 4;

Outcome Collect(int result, const ORV_SEND_RESULT& r, const char* items)
{
    Outcome o;
    o.result = result;
    o.count = r.Count;
    o.groupId = r.GroupID;
    o.customId = r.CustomMessageID;
    // Kept as the server wrote them, empty ones too: position i is receiver i.
    std::string text(items != nullptr ? items : "");
    for (std::size_t start = 0; !text.empty() && start <= text.size();) {
        std::size_t bar = text.find('|', start);
        if (bar == std::string::npos)
            bar = text.size();
        o.jobs.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return o;
}

nlohmann::json OutcomeJson(const Outcome& o, const std::vector<std::string>& receivers)
{
    nlohmann::json jobs = nlohmann::json::array();
    for (std::size_t i = 0; i < o.jobs.size(); ++i) {
        jobs.push_back(
            {{"job_id", o.jobs[i]},
             {"receiver", i < receivers.size() ? nlohmann::json(receivers[i]) : nlohmann::json()}});
    }
    nlohmann::json outcome = {{"result", ResultJson(o.result)},
                              {"count", o.count},
                              {"group_id", o.groupId},
                              {"custom_message_id", o.customId},
                              {"jobs", jobs}};
    outcome["attachments"] = o.attachments;
    return outcome;
}

// Scripts read "JobID <id>" lines: one per receiver, in receiver order.
void PrintOutcome(const Outcome& o)
{
    std::printf("Result %s\nCount %d\nGroupID %s\n", DescribeResult(o.result).c_str(), o.count,
                OrDash(o.groupId).c_str());
    if (!o.customId.empty())
        std::printf("CustomMessageID %s\n", o.customId.c_str());
    for (const std::string& path : o.attachments)
        std::printf("Attachment %s\n", path.c_str());
    for (const std::string& job : o.jobs)
        std::printf("JobID %s\n", OrDash(job).c_str());
}

void Report(const Invocation& in, const Outcome& o, const std::vector<std::string>& receivers)
{
    if (in.json)
        EmitJson(OutcomeJson(o, receivers));
    else
        PrintOutcome(o);
}

struct AsyncWait {
    std::mutex mutex;
    std::condition_variable done;
    bool arrived = false;
    Outcome outcome;

    static void Callback(int, ORV_SEND_RESULT* r, void* user)
    {
        auto* self = static_cast<AsyncWait*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->outcome = Collect(r->Result, *r, r->ItemText);
        self->arrived = true;
        self->done.notify_all();
    }
};

// One message the library built from the workbook: the sheet row it came from and its
// receivers as sent.
struct WorkbookMessage {
    unsigned long row = 0;
    std::string receivers;
};

// The messages of the handle's last workbook send, as the library keeps them for the
// development aids. False when it cannot give them.
bool WorkbookMessages(int handle, std::vector<WorkbookMessage>* messages)
{
    std::string text(4096, '\0');
    std::size_t length = 0;
    int rc = ORVDevWorkbookRows(handle, text.data(), text.size(), &length);
    if (rc == ORV_ERR_INVALID_ARG && length > text.size()) {
        text.resize(length);
        rc = ORVDevWorkbookRows(handle, text.data(), text.size(), &length);
    }
    if (rc != ORV_OK)
        return false;
    text.resize(length);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t tab = text.find('\t', at);
        const std::size_t end = text.find('\n', at);
        WorkbookMessage message;
        if (tab == std::string::npos || end == std::string::npos || tab > end ||
            std::from_chars(text.data() + at, text.data() + tab, message.row).ptr !=
                text.data() + tab)
            return false;
        message.receivers = text.substr(tab + 1, end - tab - 1);
        messages->push_back(std::move(message));
        at = end + 1;
    }
    return true;
}

// One line per generated message: its sheet row (numbered as "xls dump" numbers them), its
// receivers and their job ids. The acknowledgement lists the jobs in message order and,
// within a message, in receiver order.
bool WriteResults(const std::string& path, const std::vector<WorkbookMessage>& messages,
                  const std::vector<std::string>& jobs)
{
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "orvmsg: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::size_t next = 0;
    std::fputs("row,receivers,jobs\r\n", out);
    for (const WorkbookMessage& message : messages) {
        const std::string& receivers = message.receivers;
        const std::size_t count = Platform::SplitBarList(receivers).size();
        std::string ids;
        for (std::size_t k = 0; k < count; ++k, ++next) {
            if (next < jobs.size())
                ids += (k == 0 ? "" : "|") + jobs[next];
        }
        std::fprintf(out, "%lu,%s,%s\r\n", message.row, CsvField(receivers).c_str(),
                     CsvField(ids).c_str());
    }
    return std::fclose(out) == 0;
}

int SendFromWorkbook(const Invocation& in, int handle, ORV_MESSAGE& templ,
                     const std::vector<std::string>& attached)
{
    const SendArgs& args = in.send;
    std::vector<char> items(1 << 20, '\0');
    ORV_SEND_RESULT result{};
    result.ItemText = items.data();
    result.ItemTextSize = static_cast<int>(items.size());
    const std::wstring wide = Platform::Utf16ToWide(Platform::NarrowToUtf16(args.workbook));
    const int rc = ORVSendMessage(handle, &templ, 1, wide.c_str(), args.perRow, &result);
    if (rc != ORV_OK && result.Result != rc) {
        PrintFailure("send failed", rc);
        return kExitFailed;
    }
    std::vector<WorkbookMessage> messages;
    if (!WorkbookMessages(handle, &messages)) {
        PrintFailure("send: the library cannot name the workbook's messages", ORV_ERR_INTERNAL);
        return kExitFailed;
    }
    Outcome outcome = Collect(rc, result, items.data());
    outcome.attachments = attached;
    std::vector<std::string> receivers;
    for (const WorkbookMessage& m : messages) {
        for (std::string& number : Platform::SplitBarList(m.receivers))
            receivers.push_back(std::move(number));
    }
    if (in.json) {
        nlohmann::json doc = OutcomeJson(outcome, receivers);
        doc["messages"] = messages.size();
        EmitJson(doc);
    } else {
        std::printf("Messages %zu\n", messages.size());
        PrintOutcome(outcome);
    }
    if (!args.results.empty() && !WriteResults(args.results, messages, outcome.jobs))
        return kExitFailed;
    return rc == ORV_OK ? kExitOk : kExitFailed;
}

int SendAsync(const Invocation& in, int handle, ORV_MESSAGE& message,
              const std::vector<std::string>& receivers, const std::vector<std::string>& attached)
{
    AsyncWait wait;
    ORVSetResultCallbackFunc(handle, &AsyncWait::Callback, &wait);
    int rc = ORVSendMessageAsync(handle, &message, 1, nullptr, false);
    if (rc != ORV_OK) {
        PrintFailure("send failed", rc);
        return kExitFailed;
    }
    std::unique_lock<std::mutex> lock(wait.mutex);
    if (!wait.done.wait_for(lock, std::chrono::seconds(in.send.waitSeconds),
                            [&] { return wait.arrived; })) {
        std::fprintf(stderr, "orvmsg: no acknowledgement within %d s\n", in.send.waitSeconds);
        return kExitFailed;
    }
    Outcome outcome = wait.outcome;
    lock.unlock();
    outcome.attachments = attached;
    // The callback slot points at `wait`, which ends with this function.
    ORVSetResultCallbackFunc(handle, nullptr, nullptr);
    Report(in, outcome, receivers);
    return outcome.result == ORV_OK ? kExitOk : kExitFailed;
}

} // namespace

int CmdSend(const Invocation& in)
{
    const SendArgs& args = in.send;
    ORV_MESSAGE message{};
    message.MessageType = args.type;
    message.MessageSubType = args.subtype;
    // Lengths are checked while the command line is read.
    std::strncpy(message.ReserveTime, args.reserve.c_str(), sizeof message.ReserveTime - 1);
    std::strncpy(message.Subject, args.subject.c_str(), sizeof message.Subject - 1);
    std::strncpy(message.CallbackNumber, args.callbackNumber.c_str(),
                 sizeof message.CallbackNumber - 1);
    std::strncpy(message.CustomMessageID, args.customId.c_str(),
                 sizeof message.CustomMessageID - 1);
    std::string receivers = args.to;
    std::string content = args.text;
    message.ReceiveNumber = receivers.data();
    message.Content = content.empty() ? nullptr : content.data();

    return WithSession(in, [&](int handle) {
        // The library attaches storage paths: local files go to storage first. They were
        // checked to exist while the command line was read.
        std::vector<std::string> attached;
        for (const std::string& path : Platform::SplitBarList(args.attach)) {
            ORV_FILE_INFO info{};
            const int rc = UploadWithProgress(handle, args.type, kUploadAsIs, path, nullptr, &info);
            if (rc != ORV_OK) {
                PrintFailure("upload of " + path + " failed; nothing was sent", rc);
                return kExitFailed;
            }
            attached.emplace_back(info.Path);
            message.FileSize += info.FileSize;
            message.PageCount += info.PageCount;
        }
        attached.insert(attached.end(), args.stored.begin(), args.stored.end());
        // The library takes the paths laid end to end, a NUL after each.
        std::string paths;
        for (const std::string& path : attached) {
            paths.append(path).push_back('\0');
            ++message.FileCount;
        }
        message.FilePaths = paths.empty() ? nullptr : paths.data();

        if (!args.workbook.empty())
            return SendFromWorkbook(in, handle, message, attached);
        const std::vector<std::string> numbers = Platform::SplitBarList(args.to);
        if (args.async)
            return SendAsync(in, handle, message, numbers, attached);
        std::vector<char> items(4096, '\0');
        ORV_SEND_RESULT result{};
        result.ItemText = items.data();
        result.ItemTextSize = static_cast<int>(items.size());
        const int rc = ORVSendMessage(handle, &message, 1, nullptr, false, &result);
        // A Result from the server comes back as the return code too: then the record is
        // filled and worth showing.
        if (rc != ORV_OK && result.Result != rc) {
            PrintFailure("send failed", rc);
            return kExitFailed;
        }
        Outcome outcome = Collect(rc, result, items.data());
        outcome.attachments = attached;
        Report(in, outcome, numbers);
        if (rc != ORV_OK)
            PrintFailure("send refused", rc);
        return rc == ORV_OK ? kExitOk : kExitFailed;
    });
}

} // namespace Cli
