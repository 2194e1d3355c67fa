// Calling the scripting object's core as a page would: text arguments as BSTRs, properties
// read back as text, and the long argument lists of the library members with usable defaults.
#pragma once

#include "tests/support/BstrArg.h"
#include "tests/unit/webobject/core/ServerProcess.h"
#include "webobject/core/PellorWebCore.h"

#include "platform/comlite/Bstr.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace webcoretest {

using PellorCOM::CPellorWebCore;

using Arg = orvtest::BstrArg;

using Getter = HRESULT (CPellorWebCore::*)(BSTR*);

// The property as UTF-8, or nothing when it is null.
inline std::optional<std::string> Property(CPellorWebCore& core, Getter getter)
{
    // The getter writes through the out-pointer AdoptOut gives, so `value` holds the BSTR handed
    // to the caller; a result other than S_OK is only an EXPECT failure, and whatever was written
    // is still read below.
    Platform::CBstr value;
    EXPECT_EQ((core.*getter)(value.AdoptOut()), S_OK);
    // A null BSTR becomes nullopt and stays distinct from an empty string, so a Snapshot can tell
    // a property that was never set from one set to "".
    if (value.get() == nullptr)
        return std::nullopt;
    return value.ToUtf8();
}

// The defaults are the server's built-in demo account with auth index "0". Every argument struct
// below inherits them, so a test changes only the field it is about.
struct Credentials {
    std::string spid = DemoAccount::kServiceProvider;
    std::string enid = DemoAccount::kUser;
    std::string enpass = DemoAccount::kKeyText;
    std::string authstring = DemoAccount::kTicket;
    std::string authindex = "0";
};

// SendMsg's arguments: one text message to one receiver, sent at once.
struct SendArgs : Credentials {
    // Every member is text because each becomes one BSTR argument. The defaults make one message
    // to one receiver with an empty ReserveTime, counts of "1" and empty workbook, voice and fax
    // fields.
    std::string Priority = "1", MessageType = "1", MessageSubType = "1", MessageClass = "1",
                StoreLevel = "1", ReserveTime = "", Receiver = "01012345678",
                CallbackNo = "0212345678", CustomMessageID = "page-1", CallbackURL = "",
                Subject = "subject", MessageData = "hello", ContentCount = "0", ContentInfo = "",
                MessageCount = "1", ExcelFilePath = "", BundleExcel = "", UploadType = "",
                VMSMessageData = "", MSGplus = "", FaxCoverText = "", FileSize = "0",
                PageCount = "0";
};

// Arguments made ahead of a call, in the member's order.
using Args = std::vector<Arg>;
// Builds the BSTR arguments in the order given. The vector is reserved once, so the Args are
// constructed in place and never moved during growth.
inline Args MakeArgList(const std::vector<std::string>& texts)
{
    Args args;
    args.reserve(texts.size());
    for (const std::string& t : texts)
        args.emplace_back(t);
    return args;
}

// The order must match SendMsg's parameters exactly, because Send below passes positions 0 to 27
// straight through. That makes 28 texts.
inline Args MakeArgs(const SendArgs& a)
{
    return MakeArgList(
        {a.spid,          a.enid,        a.enpass,         a.authstring,      a.authindex,
         a.Priority,      a.MessageType, a.MessageSubType, a.MessageClass,    a.StoreLevel,
         a.ReserveTime,   a.Receiver,    a.CallbackNo,     a.CustomMessageID, a.CallbackURL,
         a.Subject,       a.MessageData, a.ContentCount,   a.ContentInfo,     a.MessageCount,
         a.ExcelFilePath, a.BundleExcel, a.UploadType,     a.VMSMessageData,  a.MSGplus,
         a.FaxCoverText,  a.FileSize,    a.PageCount});
}

// Indexes v[0] to v[27] without checking, so v must hold at least 28 entries. Taking prebuilt Args
// lets a test build the arguments before the call.
inline HRESULT Send(CPellorWebCore& core, const Args& v, VARIANT_BOOL* state)
{
    return core.SendMsg(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                        v[12], v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22],
                        v[23], v[24], v[25], v[26], v[27], state);
}

// The temporary Args lives until this full expression ends, so its BSTRs stay valid for the whole
// SendMsg call.
inline HRESULT Send(CPellorWebCore& core, const SendArgs& a, VARIANT_BOOL* state)
{
    return Send(core, MakeArgs(a), state);
}

// Defaults for uploadfile: MessageType "2", UploadType "4", filecount "1", and empty data, file
// path and cover text.
struct UploadArgs : Credentials {
    std::string MessageType = "2", MessageData = "", UploadType = "4", filepath = "",
                filecount = "1", FaxCoverText = "";
};

// Each Arg temporary lives until the end of the full expression, so every BSTR outlasts the
// uploadfile call.
inline HRESULT Upload(CPellorWebCore& core, const UploadArgs& a, VARIANT_BOOL* state)
{
    return core.uploadfile(Arg(a.spid), Arg(a.enid), Arg(a.enpass), Arg(a.authstring),
                           Arg(a.authindex), Arg(a.MessageType), Arg(a.MessageData),
                           Arg(a.UploadType), Arg(a.filepath), Arg(a.filecount),
                           Arg(a.FaxCoverText), state);
}

// All three fields are empty by default. In library_flows_test an empty TargetFolder makes the
// core ask the folder chooser before anything else.
struct DownloadArgs : Credentials {
    std::string StorageFile, TargetFolder, Execute;
};

// Makes eight texts, the five credentials and then the three download fields, in downloadfile's
// order.
inline Args MakeArgs(const DownloadArgs& a)
{
    return MakeArgList({a.spid, a.enid, a.enpass, a.authstring, a.authindex, a.StorageFile,
                        a.TargetFolder, a.Execute});
}

// v needs at least eight entries. Positions 0 to 7 are passed unchecked.
inline HRESULT Download(CPellorWebCore& core, const Args& v, VARIANT_BOOL* state)
{
    return core.downloadfile(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], state);
}

inline HRESULT Download(CPellorWebCore& core, const DownloadArgs& a, VARIANT_BOOL* state)
{
    return Download(core, MakeArgs(a), state);
}

// The message id follows the five credential texts as the sixth argument.
inline HRESULT Delete(CPellorWebCore& core, const Credentials& c, const std::string& id,
                      VARIANT_BOOL* state)
{
    return core.DeleteMessage(Arg(c.spid), Arg(c.enid), Arg(c.enpass), Arg(c.authstring),
                              Arg(c.authindex), Arg(id), state);
}

// Every text property, for checks that a call changed none (or only some) of them.
struct Snapshot {
    // One optional per text property, nullopt when the getter gave a null BSTR. A default
    // Snapshot{} therefore means every property is null, the state of a fresh core.
    std::optional<std::string> orvresult, orvuploadpath, FileSize, PageCount, duration, PCMFilePath,
        WAVFilePath, MessageID, SummaryMessageID, MessageCount;

    // Each field is read through Property, so every read also EXPECTs S_OK from its getter.
    static Snapshot Of(CPellorWebCore& core)
    {
        Snapshot s;
        s.orvresult = Property(core, &CPellorWebCore::get_orvresult);
        s.orvuploadpath = Property(core, &CPellorWebCore::get_orvuploadpath);
        s.FileSize = Property(core, &CPellorWebCore::get_FileSize);
        s.PageCount = Property(core, &CPellorWebCore::get_PageCount);
        s.duration = Property(core, &CPellorWebCore::get_duration);
        s.PCMFilePath = Property(core, &CPellorWebCore::get_PCMFilePath);
        s.WAVFilePath = Property(core, &CPellorWebCore::get_WAVFilePath);
        s.MessageID = Property(core, &CPellorWebCore::get_MessageID);
        s.SummaryMessageID = Property(core, &CPellorWebCore::get_SummaryMessageID);
        s.MessageCount = Property(core, &CPellorWebCore::get_MessageCount);
        return s;
    }
    // The defaulted comparison checks all ten optionals, so nullopt and "" count as different.
    bool operator==(const Snapshot&) const = default;
};

// Declared in the Snapshot's namespace so that googletest finds it when printing a failed
// comparison. It shows every property, so the message names the ones that differ.
inline void PrintTo(const Snapshot& s, std::ostream* os)
{
    // Text is quoted, so an empty value prints as "" and never looks like null.
    auto show = [&](const char* name, const std::optional<std::string>& v) {
        *os << name << '=' << (v ? '"' + *v + '"' : std::string("null")) << ' ';
    };
    show("orvresult", s.orvresult);
    show("orvuploadpath", s.orvuploadpath);
    show("FileSize", s.FileSize);
    show("PageCount", s.PageCount);
    show("duration", s.duration);
    show("PCMFilePath", s.PCMFilePath);
    show("WAVFilePath", s.WAVFilePath);
    show("MessageID", s.MessageID);
    show("SummaryMessageID", s.SummaryMessageID);
    show("MessageCount", s.MessageCount);
}

} // namespace webcoretest
