// Reports and queries: history, reserved, delete, config; and two offline aids for people who
// debug traffic: cipher (the field cipher by hand) and pcm2wav (A-law voice file to WAV).
#include "ORVMSG_VAVU.h"
#include "audio/CWavePCM.h"
#include "platform/comlite/hresult.h"
#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Output.h"
#include "tools/orvmsg/Session.h"
#include "tools/orvmsg/Values.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Cli {
namespace {

// Builds one JSON object per history record. Status carries both its code and its name. The
// content becomes JSON null when the record has no content pointer, so a missing body reads
// differently from an empty one.
nlohmann::json RecordJson(const ORV_MESSAGE_HISTORY& r)
{
    return {{"job_id", r.JobID},
            {"group_id", r.GroupID},
            {"sequence", r.SequenceNumber},
            {"message_type", r.MessageType},
            {"message_subtype", r.MessageSubType},
            {"service_type", r.ServiceType},
            {"status", {{"code", r.Status}, {"name", StatusName(r.Status)}}},
            {"result", ResultJson(r.Result)},
            {"receive_number", r.ReceiveNumber},
            {"send_number", r.SendNumber},
            {"callback_number", r.CallbackNumber},
            {"custom_message_id", r.CustomMessageID},
            {"subject", r.Subject},
            {"submit_time", TimeJson(r.SubmitTime)},
            {"reserve_time", TimeJson(r.ReserveTime)},
            {"success_time", TimeJson(r.SuccessTime)},
            {"content", r.Content != nullptr ? nlohmann::json(r.Content) : nlohmann::json()}};
}

// One row per job, the content last: it is free text of any length.
void PrintRecords(const ORV_MESSAGE_HISTORY* records, int count)
{
    // The count line comes first even when it is zero, so a script can always read it; with zero
    // records no table header follows.
    std::printf("%d message(s)\n", count);
    if (count == 0)
        return;
    Table table({"JOB", "GROUP", "SEQ", "TYPE", "STATUS", "RESULT", "TO", "SUBMITTED", "RESERVED",
                 "DONE", "CONTENT"});
    for (int i = 0; i < count; ++i) {
        const ORV_MESSAGE_HISTORY& r = records[i];
        const CodeMeaning result = MeaningOf(r.Result);
        // The type column joins type and subtype, so type 2 with subtype 1 prints "2/1". The
        // result column adds a space and the name only when MeaningOf knows one; otherwise the
        // bare number stands alone.
        table.Add({r.JobID, r.GroupID, std::to_string(r.SequenceNumber),
                   std::to_string(r.MessageType) + "/" + std::to_string(r.MessageSubType),
                   StatusName(r.Status),
                   std::to_string(r.Result) + (result.name.empty() ? "" : " " + result.name),
                   r.ReceiveNumber, IsoTime(r.SubmitTime), IsoTime(r.ReserveTime),
                   IsoTime(r.SuccessTime), r.Content != nullptr ? r.Content : ""});
    }
    table.Print(stdout);
}

// History and reserved share this one body; the flag picks the library call. Only the history call
// takes the service filter, so q.service has no effect on the reserved query. The library fills
// count.
int Query(const Invocation& in, bool reserved)
{
    const QueryArgs& q = in.query;
    return WithSession(in, [&](int handle) {
        int count = 0;
        const ORV_MESSAGE_HISTORY* records =
            reserved ? ORVGetReserveMessage(handle, q.from.c_str(), q.to.c_str(), q.type, q.subtype,
                                            &count)
                     : ORVGetMessageHistory(handle, q.from.c_str(), q.to.c_str(), q.type, q.subtype,
                                            q.service, &count);
        // A null pointer is the only failure signal checked; count is not read in that case.
        if (records == nullptr) {
            std::fprintf(stderr, "orvmsg: the query failed: the server refused it, or the "
                                 "connection was lost. Try again; if it keeps failing, the "
                                 "server's log says why.\n");
            return kExitFailed;
        }
        if (in.json) {
            nlohmann::json list = nlohmann::json::array();
            for (int i = 0; i < count; ++i)
                list.push_back(RecordJson(records[i]));
            // Next to the records, the JSON echoes the query window, from and to, so the output
            // shows which period it covers.
            EmitJson({{"count", count},
                      {"from", TimeJson(q.from)},
                      {"to", TimeJson(q.to)},
                      {"messages", list}});
        } else {
            PrintRecords(records, count);
        }
        return kExitOk;
    });
}

// Which side of a failed conversion is at fault, in words: the input, the output's folder, or
// (when both look usable) the conversion itself.
std::string Pcm2WavFailure(const std::string& in, const std::string& out)
{
    // The checks run in a fixed order: the input, then the output folder, then the output path.
    // The first one that fails gives the message. The single stat buffer is reused by each check.
    struct stat st {};
    if (::stat(in.c_str(), &st) != 0)
        return "cannot read the input " + in + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "the input " + in + " is not a regular file";
    // The input's byte size is measured against the converter's own limit,
    // CWavePCM::kMaxAlawSource.
    if (static_cast<std::uint64_t>(st.st_size) > CWavePCM::kMaxAlawSource)
        return "the input " + in + " is longer than a WAV file can hold (2 GiB of samples)";
    const std::size_t slash = out.rfind('/');
    // The folder keeps its trailing slash: "out/a.wav" gives "out/", and a bare "a.wav" gives ".".
    const std::string folder = slash == std::string::npos ? "." : out.substr(0, slash + 1);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the output folder " + folder + " does not exist";
    if (::access(folder.c_str(), W_OK) != 0)
        return "the output folder " + folder + " is not writable";
    // Only an existing folder at the output path is a fault here; an output that does not exist
    // yet passes.
    if (::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "the output " + out + " is a folder";
    // Reached when every check passes, so the fault is put on the conversion itself.
    return "cannot convert " + in + " into " + out;
}

// Runs a cipher aid with a buffer that grows to what the aid asks for; the text in `out`.
template <class Aid> HRESULT WithBuffer(Aid&& aid, std::string& out)
{
    // The first try uses 256 bytes. When the aid answers ORV_DEV_E_NOT_SUFFICIENT_BUFFER, it has
    // set length to the size it needs. The buffer grows to that size and the aid runs once more.
    std::vector<char> buffer(256);
    std::size_t length = 0;
    HRESULT hr = aid(buffer.data(), buffer.size(), &length);
    if (hr == ORV_DEV_E_NOT_SUFFICIENT_BUFFER) {
        buffer.resize(length);
        hr = aid(buffer.data(), buffer.size(), &length);
    }
    // Only S_OK copies text into out; every other code, S_FALSE included, leaves out as it was.
    // Exactly length bytes are copied, so NULs inside the text survive.
    if (hr == S_OK)
        out.assign(buffer.data(), length);
    return hr;
}

// The result of a code-returning command: a line, or a JSON document.
int Report(const Invocation& in, const char* what, int code)
{
    // JSON gives the command name and the result; plain output prints "what: description".
    if (in.json)
        EmitJson({{"command", what}, {"result", ResultJson(code)}});
    else
        std::printf("%s: %s\n", what, DescribeResult(code).c_str());
    // Only ORV_OK exits with kExitOk; any other library code exits with kExitFailed.
    return code == ORV_OK ? kExitOk : kExitFailed;
}

} // namespace

int CmdHistory(const Invocation& in)
{
    return Query(in, false);
}

int CmdReserved(const Invocation& in)
{
    return Query(in, true);
}

int CmdDelete(const Invocation& in)
{
    return WithSession(in, [&](int handle) {
        // The library's code for the delete goes straight to Report, which turns it into the exit
        // status.
        return Report(in, "delete", ORVDeleteMessage(handle, in.jobId.c_str()));
    });
}

int CmdConfig(const Invocation& in)
{
    return WithSession(in, [&](int handle) {
        // Any --reports value other than "on" sends 0, switching reports off.
        return Report(in, "config", ORVSetConfig(handle, in.reports == "on" ? 1 : 0));
    });
}

int CmdCipher(const Invocation& in)
{
    const std::string& action = in.cipherAction;
    // Both pointers point into the invocation's strings, which outlive every aid call below.
    const char* k = in.cipherKey.c_str();
    const char* text = in.cipherText.c_str();
    std::string out;
    HRESULT hr;
    // The action "encrypt" enciphers and "decrypt" deciphers; any other action takes the
    // decrypt-and-split branch.
    if (action == "encrypt") {
        hr = WithBuffer(
            [&](char* b, std::size_t n, std::size_t* length) {
                return ORVDevEncryptField(k, text, b, n, length);
            },
            out);
    } else if (action == "decrypt") {
        hr = WithBuffer(
            [&](char* b, std::size_t n, std::size_t* length) {
                return ORVDevDecryptField(k, text, b, n, length);
            },
            out);
    } else {
        // The lambda captures count by reference, so the value set by the last aid call is the one
        // printed below.
        std::size_t count = 0;
        hr = WithBuffer(
            [&](char* b, std::size_t n, std::size_t* length) {
                return ORVDevDecryptAndSplit(k, text, b, n, length, &count);
            },
            out);
        // SUCCEEDED holds for S_FALSE as well as S_OK, so both print the tokens, numbered from 1.
        if (SUCCEEDED(hr)) {
            // The tokens lie end to end, a NUL after each.
            const char* token = out.c_str();
            for (std::size_t i = 0; i < count; ++i, token += std::strlen(token) + 1)
                std::printf("%zu: %s\n", i + 1, token);
            if (hr == S_FALSE)
                std::printf("(no \"|\" after the first character: nothing to split)\n");
            // The split branch returns here on success; its failures fall through to the shared
            // handling below.
            return kExitOk;
        }
    }
    // E_FAIL counts as text that does not decipher only for decrypt and split; for encrypt it gets
    // the generic message.
    if (hr == ORV_DEV_NTE_BAD_DATA || (hr == E_FAIL && action != "encrypt")) {
        PrintFailure("cipher " + action,
                     "the text does not decipher under this key; it is damaged, cut short, or "
                     "was enciphered with another key: check --key and the text",
                     HresultCode(hr));
        return kExitFailed;
    }
    if (FAILED(hr)) {
        PrintFailure("cipher " + action, "the cipher failed; try again", HresultCode(hr));
        return kExitFailed;
    }
    // Encrypt and decrypt print their text on a single line.
    std::printf("%s\n", out.c_str());
    return kExitOk;
}

int CmdPcm2Wav(const Invocation& in)
{
    const std::string& source = in.source;
    const std::string& target = in.target;
    CWavePCM wave;
    // On failure, Pcm2WavFailure looks at the file system afterwards to name the cause; the
    // HRESULT's code goes with the message.
    const HRESULT hr = wave.ConvertAlawToWave(source.c_str(), target.c_str());
    if (FAILED(hr)) {
        PrintFailure("pcm2wav", Pcm2WavFailure(source, target), HresultCode(hr));
        return kExitFailed;
    }
    std::printf("%s -> %s\n", source.c_str(), target.c_str());
    return kExitOk;
}

} // namespace Cli
