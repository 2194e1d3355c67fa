// The commands of orvmsg: what each takes once its command line is parsed, and the function
// that runs it. CommandLine.cpp declares the options that fill these records; the help, the
// manual page and the shell completion are all drawn from that one declaration.
#pragma once

#include <string>
#include <vector>

namespace Cli {

// Exit codes, the same for every command.
constexpr int kExitOk = 0; // success
constexpr int kExitFailed =
    1; // the operation failed: the library's or the server's code was printed
constexpr int kExitUsage = 2; // the command line was wrong: nothing was sent
constexpr int kExitLost = 3;  // listen: the connection was lost

// A session's credentials: options first, then the environment, then the local server's
// demo account.
struct Credentials {
    std::string serviceProviderId = "demo-sp";
    std::string endUserId = "demo-user";
    std::string keyText = "demo-key";
    std::string authTicket = "demo-ticket";
    int authKey = 0;
    std::string userVersion; // empty: none is sent
};

struct ListenArgs {
    int seconds = 0; // 0: until Ctrl-C, SIGTERM or a lost connection
    bool withReports = false;
    int pingIntervalMs = 0; // 0: the protocol's period
};

struct SendArgs {
    std::string to, text, workbook, results;
    std::string attach;              // local files joined by "|", uploaded before the send
    std::vector<std::string> stored; // paths already in storage, attached as they are
    bool perRow = false;
    int type = 1, subtype = 1;
    std::string reserve, subject, callbackNumber, customId;
    bool async = false;
    int waitSeconds = 30;
};

struct QueryArgs {
    std::string from, to; // 14 digits each, or empty
    int type = 0, subtype = 0, service = 0;
};

struct UploadArgs {
    std::vector<std::string> local;  // files on this machine, uploaded first
    std::vector<std::string> stored; // paths already in storage, used as they are
    int type = 4, kind = 4;
    std::string cover;
    bool hasCover = false;
};

struct DownloadArgs {
    std::string remote, localDir;
    int kind = 2;
};

// Everything a command may read: the common part and its own record.
struct Invocation {
    Credentials credentials;
    bool json = false;

    ListenArgs listen;
    SendArgs send;
    QueryArgs query;
    UploadArgs upload;
    DownloadArgs download;
    std::string jobId;               // delete
    std::string reports;             // config: "on" or "off"
    std::string cipherAction;        // cipher: encrypt, decrypt or split
    std::string cipherKey;           // cipher
    std::string cipherText;          // cipher
    std::string source;              // xls dump FILE; pcm2wav IN; play FILE
    std::string xlsFormat = "table"; // xls dump --format: "table" or "tsv"
    std::string target;              // pcm2wav OUT
    int recordSeconds = 0;           // record
    std::string recordOut;           // record
    std::string take;                // play --take
};

int CmdConnect(const Invocation& in);  // CmdSession.cpp
int CmdListen(const Invocation& in);   // CmdSession.cpp
int CmdSend(const Invocation& in);     // CmdSend.cpp
int CmdXls(const Invocation& in);      // CmdXls.cpp
int CmdHistory(const Invocation& in);  // CmdReports.cpp
int CmdReserved(const Invocation& in); // CmdReports.cpp
int CmdDelete(const Invocation& in);   // CmdReports.cpp
int CmdConfig(const Invocation& in);   // CmdReports.cpp
int CmdCipher(const Invocation& in);   // CmdReports.cpp
int CmdPcm2Wav(const Invocation& in);  // CmdReports.cpp
int CmdUpload(const Invocation& in);   // CmdStorage.cpp
int CmdDownload(const Invocation& in); // CmdStorage.cpp
int CmdRecord(const Invocation& in);   // CmdAudio.cpp
int CmdPlay(const Invocation& in);     // CmdAudio.cpp

} // namespace Cli
