// Reports and queries: history, reserved, delete, config; and two offline aids for people who
// debug traffic: cipher (the field cipher by hand) and pcm2wav (A-law voice file to WAV).
#include "ORVMSG_VAVU.h"
#include "audio/CWavePCM.h"
#include "platform/comlite/hresult.h"
#include "sdk/devaids/ORVDevAids.h"
#include "tools/orvmsg/Commands.h"
#include "tools/orvmsg/Credentials.h"
#include "tools/orvmsg/Session.h"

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

void PrintRecords(const ORV_MESSAGE_HISTORY* records, int count)
{
    std::printf("%d message(s)\n", count);
    for (int i = 0; i < count; ++i) {
        const ORV_MESSAGE_HISTORY& r = records[i];
        std::printf("%s  group %s  seq %d  type %d/%d  status %d  result %d  to %s  submitted %s"
                    "%s%s%s%s  %s\n",
                    r.JobID, r.GroupID, r.SequenceNumber, r.MessageType, r.MessageSubType, r.Status,
                    r.Result, r.ReceiveNumber, r.SubmitTime, r.ReserveTime[0] ? "  reserved " : "",
                    r.ReserveTime, r.SuccessTime[0] ? "  done " : "", r.SuccessTime,
                    r.Content ? r.Content : "");
    }
}

int Query(const Options& options, bool reserved)
{
    return WithSession(options, [&](int handle) {
        const std::string from = options.Get("from").value_or("");
        const std::string to = options.Get("to").value_or("");
        int type = 0, subtype = 0, service = 0;
        if (!options.GetInt("type", &type) || !options.GetInt("subtype", &subtype) ||
            !options.GetInt("service", &service))
            return 2;
        int count = 0;
        const ORV_MESSAGE_HISTORY* records =
            reserved ? ORVGetReserveMessage(handle, from.c_str(), to.c_str(), type, subtype, &count)
                     : ORVGetMessageHistory(handle, from.c_str(), to.c_str(), type, subtype,
                                            service, &count);
        if (records == nullptr) {
            std::fprintf(stderr, "orvmsg: the query failed (the server refused it, or the "
                                 "connection was lost)\n");
            return 1;
        }
        PrintRecords(records, count);
        return 0;
    });
}

// Which side of a failed conversion is at fault, in words: the input, the output's folder, or
// (when both look usable) the conversion itself.
std::string Pcm2WavFailure(const std::string& in, const std::string& out)
{
    struct stat st {};
    if (::stat(in.c_str(), &st) != 0)
        return "cannot read the input " + in + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "the input " + in + " is not a regular file";
    const std::size_t slash = out.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : out.substr(0, slash + 1);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the output folder " + folder + " does not exist";
    if (::access(folder.c_str(), W_OK) != 0)
        return "the output folder " + folder + " is not writable";
    if (::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "the output " + out + " is a folder";
    return "cannot convert " + in + " into " + out;
}

// Runs a cipher aid with a buffer that grows to what the aid asks for; the text in `out`.
template <class Aid> HRESULT WithBuffer(Aid&& aid, std::string& out)
{
    std::vector<char> buffer(256);
    std::size_t length = 0;
    HRESULT hr = aid(buffer.data(), buffer.size(), &length);
    if (hr == ORV_DEV_E_NOT_SUFFICIENT_BUFFER) {
        buffer.resize(length);
        hr = aid(buffer.data(), buffer.size(), &length);
    }
    if (hr == S_OK)
        out.assign(buffer.data(), length);
    return hr;
}

// The result line every code-returning command prints; 0 for ORV_OK, else 1.
int Report(const char* what, int code)
{
    std::printf("%s: %s\n", what, DescribeResult(code).c_str());
    return code == ORV_OK ? 0 : 1;
}

} // namespace

int CmdHistory(const Options& options)
{
    return Query(options, false);
}

int CmdReserved(const Options& options)
{
    return Query(options, true);
}

int CmdDelete(const Options& options)
{
    if (options.Positional().size() != 1) {
        std::fprintf(stderr, "usage: orvmsg delete JOBID\n");
        return 2;
    }
    return WithSession(options, [&](int handle) {
        return Report("delete", ORVDeleteMessage(handle, options.Positional()[0].c_str()));
    });
}

int CmdConfig(const Options& options)
{
    const std::string reports = options.Get("reports").value_or("");
    if (reports != "on" && reports != "off") {
        std::fprintf(stderr, "usage: orvmsg config --reports on|off\n");
        return 2;
    }
    return WithSession(options, [&](int handle) {
        return Report("config", ORVSetConfig(handle, reports == "on" ? 1 : 0));
    });
}

int CmdCipher(const Options& options)
{
    const auto& args = options.Positional();
    const auto key = options.Get("key");
    if (args.size() != 2 || !key ||
        (args[0] != "encrypt" && args[0] != "decrypt" && args[0] != "split")) {
        std::fprintf(stderr, "usage: orvmsg cipher encrypt|decrypt|split --key K TEXT\n");
        return 2;
    }
    const char* k = key->c_str();
    const char* text = args[1].c_str();
    std::string out;
    HRESULT hr;
    if (args[0] == "encrypt") {
        hr = WithBuffer(
            [&](char* b, std::size_t n, std::size_t* length) {
                return ORVDevEncryptField(k, text, b, n, length);
            },
            out);
    } else if (args[0] == "decrypt") {
        hr = WithBuffer(
            [&](char* b, std::size_t n, std::size_t* length) {
                return ORVDevDecryptField(k, text, b, n, length);
            },
            out);
    } else {
        std::size_t count = 0;
        hr = WithBuffer(
            [&](char* b, std::size_t n, std::size_t* length) {
                return ORVDevDecryptAndSplit(k, text, b, n, length, &count);
            },
            out);
        if (SUCCEEDED(hr)) {
            // The tokens lie end to end, a NUL after each.
            const char* token = out.c_str();
            for (std::size_t i = 0; i < count; ++i, token += std::strlen(token) + 1)
                std::printf("%zu: %s\n", i + 1, token);
            if (hr == S_FALSE)
                std::printf("(no \"|\" after the first character: nothing to split)\n");
            return 0;
        }
    }
    if (hr == ORV_DEV_NTE_BAD_DATA || (hr == E_FAIL && args[0] != "encrypt")) {
        std::fprintf(stderr,
                     "orvmsg: cipher %s: the text does not decipher under this key; it is "
                     "damaged, cut short, or was enciphered with another key (hr=0x%08X)\n",
                     args[0].c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    if (FAILED(hr)) {
        std::fprintf(stderr, "orvmsg: cipher %s failed (hr=0x%08X)\n", args[0].c_str(),
                     static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}

int CmdPcm2Wav(const Options& options)
{
    const auto& args = options.Positional();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: orvmsg pcm2wav IN.pcm OUT.wav\n");
        return 2;
    }
    CWavePCM wave;
    const HRESULT hr = wave.ConvertAlawToWave(args[0].c_str(), args[1].c_str());
    if (FAILED(hr)) {
        std::fprintf(stderr, "orvmsg: pcm2wav: %s (hr=0x%08X)\n",
                     Pcm2WavFailure(args[0], args[1]).c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("%s -> %s\n", args[0].c_str(), args[1].c_str());
    return 0;
}

} // namespace Cli
