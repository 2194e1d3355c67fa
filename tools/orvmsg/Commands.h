// The commands of orvmsg: one function each, in one table.
#pragma once

#include "tools/orvmsg/Options.h"

#include <set>
#include <string>

namespace Cli {

int CmdConnect(const Options& options); // CmdSession.cpp
int CmdListen(const Options& options);  // CmdSession.cpp
int CmdSend(const Options& options);    // CmdSend.cpp
int CmdXls(const Options& options);     // CmdXls.cpp
int CmdHistory(const Options& options);  // CmdReports.cpp
int CmdReserved(const Options& options); // CmdReports.cpp
int CmdDelete(const Options& options);   // CmdReports.cpp
int CmdConfig(const Options& options);   // CmdReports.cpp
int CmdCipher(const Options& options);   // CmdReports.cpp
int CmdPcm2Wav(const Options& options);  // CmdReports.cpp
int CmdUpload(const Options& options);   // CmdStorage.cpp
int CmdDownload(const Options& options); // CmdStorage.cpp
int CmdRecord(const Options& options);   // CmdAudio.cpp
int CmdPlay(const Options& options);     // CmdAudio.cpp

struct Command {
    const char* name;
    int (*run)(const Options& options);
    const char* synopsis; // the usage lines of the command, each ending in "\n"
};

inline constexpr Command kCommands[] = {
    {"connect", CmdConnect, "register, print the handle and the server's SessionID, close\n"},
    {"listen", CmdListen,
     "stay connected; print kickouts, reports and arrivals [--seconds N]\n"
     "[--with-reports] (switch this session's delivery reports on)\n"
     "[--ping-interval MS] (development aid; the protocol's period is 180000)\n"},
    {"ping", CmdListen, "the same as listen (the session pings the server by itself)\n"},
    {"send", CmdSend,
     "--to \"N1|N2\" --text T [--type N --subtype N --reserve YYYYMMDDhhmmss\n"
     "--attach \"P1|P2\" --subject S --callback-number N --custom-id ID --async --wait S]\n"
     "or --workbook FILE [--per-row] [--results OUT.csv] with the same message options\n"},
    {"xls", CmdXls, "dump FILE: the first worksheet as the library reads it\n"},
    {"history", CmdHistory,
     "sent messages [--from YYYYMMDDhhmmss --to YYYYMMDDhhmmss --type N --subtype N\n"
     "--service N]\n"},
    {"reserved", CmdReserved, "messages reserved for later sending (options as history)\n"},
    {"delete", CmdDelete, "JOBID: delete a stored or reserved message\n"},
    {"config", CmdConfig, "--reports on|off: switch the server's delivery reports\n"},
    {"cipher", CmdCipher, "encrypt|decrypt|split --key K TEXT: the field cipher\n"},
    {"pcm2wav", CmdPcm2Wav, "IN OUT: turn an A-law voice file into a WAV file\n"},
    {"upload", CmdUpload, "--type N --kind N PATHS [--cover TEXT]: store and convert files\n"},
    {"download", CmdDownload, "REMOTE LOCALDIR [--kind N]: fetch a stored file\n"},
    {"record", CmdRecord,
     "--seconds N [--out DIR]: record a voice take (Ctrl-C stops early), save it as\n"
     "A-law .pcm and .wav in DIR, else the Documents folder, print both paths\n"},
    {"play", CmdPlay,
     "FILE.wav, or --take FILE.pcm (an A-law take, played as the recorder plays it)\n"},
};

// Options of any command that take no value.
inline const std::set<std::string> kFlags = {
    "async",   // send
    "per-row", // send --workbook
    "with-reports", // listen
};

} // namespace Cli
