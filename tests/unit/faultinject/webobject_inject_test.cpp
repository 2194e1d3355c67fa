// The scripting object's four members that work through the client library. Each opens its
// own session, does one operation and closes it again; a failed step must leave State 0 with
// the code in orvresult, and the session closed.
#include "tests/support/BstrArg.h"
#include "tests/unit/faultinject/InjectKit.h"

#include "platform/comlite/Bstr.h"
#include "stow.h"
#include "tests/support/TempFolder.h"
#include "webobject/core/PellorWebCore.h"

#include <filesystem>
#include <fstream>

namespace faultinject {
namespace {

namespace fs = std::filesystem;
using PellorCOM::CPellorWebCore;

using Arg = orvtest::BstrArg;

// The member's outcome: the code it left in orvresult. State is 1 whatever the library
// answered (only a cancelled folder choice gives 0), so a failure shows in orvresult alone.
int Outcome(CPellorWebCore& core, HRESULT hr, VARIANT_BOOL state)
{
    // A failed call or a zero state gives 1020 before orvresult is read, and an unreadable or null
    // orvresult gives 1021. Otherwise the text is parsed with atoi, so text that is not a number
    // comes back as 0.
    if (FAILED(hr) || !state)
        return 1020;
    Platform::CBstr result;
    if (FAILED(core.get_orvresult(result.AdoptOut())) || result.get() == nullptr)
        return 1021;
    return std::atoi(result.ToUtf8().c_str());
}

// These are the codes handed to every FlowCase below: four orv codes, STOW_ERR_EXISTS, and each
// code in the closed range STOW_ERR_ARGUMENT..STOW_ERR_BUSY.
std::set<int> MemberFailures()
{
    std::set<int> codes{ORV_ERR_NETWORK, ORV_ERR_TIMEOUT, ORV_ERR_INTERNAL, ORV_ERR_UNUSABLE_RESULT,
                        STOW_ERR_EXISTS};
    // The loop relies on STOW_ERR_ARGUMENT not being greater than STOW_ERR_BUSY; otherwise it adds
    // nothing.
    for (int code = STOW_ERR_ARGUMENT; code <= STOW_ERR_BUSY; ++code)
        codes.insert(code);
    return codes;
}

// Upload writes the server path into stored and Download reads it. The fixture state therefore
// carries over between members, and uploadfile has to run before downloadfile.
class ScriptingObject : public InjectE2E {
protected:
    void SetUp() override
    {
        InjectE2E::SetUp();
        // A fatal assertion in SetUp ends the test before the folders or the file exist.
        ASSERT_TRUE(orvtest::MakeTempFolder("inject-object", dir));
        fs::create_directory(dir / "out");
        local = (dir / "note.txt").string();
        // The temporary ofstream closes at the end of this statement, so the 5000-byte file is
        // complete before any upload reads it.
        std::ofstream(local, std::ios::binary) << std::string(5000, 'o');
    }
    void TearDown() override
    {
        // The error_code overload means a folder that cannot be removed does not throw out of
        // TearDown.
        InjectE2E::TearDown();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    int SendMsg()
    {
        // A new object for each attempt means no orvresult or state is left over from an earlier
        // injected failure.
        CPellorWebCore core;
        VARIANT_BOOL state = 0;
        const HRESULT hr =
            core.SendMsg(Arg("demo-sp"), Arg("demo-user"), Arg("demo-key"), Arg("demo-ticket"),
                         Arg("0"), Arg("1"), Arg("1"), Arg("1"), Arg("1"), Arg("1"), Arg(""),
                         Arg("01012345678"), Arg("0212345678"), Arg("page-1"), Arg(""),
                         Arg("subject"), Arg("hello"), Arg("0"), Arg(""), Arg("1"), Arg(""),
                         Arg(""), Arg(""), Arg(""), Arg(""), Arg(""), Arg("0"), Arg("0"), &state);
        return Outcome(core, hr, state);
    }
    int Upload()
    {
        CPellorWebCore core;
        VARIANT_BOOL state = 0;
        const HRESULT hr = core.uploadfile(Arg("demo-sp"), Arg("demo-user"), Arg("demo-key"),
                                           Arg("demo-ticket"), Arg("0"), Arg("2"), Arg(""),
                                           Arg("4"), Arg(local), Arg("1"), Arg(""), &state);
        const int code = Outcome(core, hr, state);
        // Only a successful upload replaces stored, so a later failing run keeps the path from the
        // last success.
        if (code == ORV_OK) {
            Platform::CBstr path;
            if (SUCCEEDED(core.get_orvuploadpath(path.AdoptOut())) && path.get() != nullptr)
                stored = path.ToUtf8();
        }
        return code;
    }
    int Download()
    {
        CPellorWebCore core;
        VARIANT_BOOL state = 0;
        const HRESULT hr =
            core.downloadfile(Arg("demo-sp"), Arg("demo-user"), Arg("demo-key"), Arg("demo-ticket"),
                              Arg("0"), Arg(stored), Arg((dir / "out").string()), Arg("0"), &state);
        std::error_code ignored;
        // out is emptied after every attempt, so a file fetched by one run cannot affect the next.
        // This iterator form throws if out is missing, which is why SetUp creates it.
        for (const auto& entry : fs::directory_iterator(dir / "out"))
            fs::remove_all(entry.path(), ignored);
        return Outcome(core, hr, state);
    }
    int Delete()
    {
        CPellorWebCore core;
        VARIANT_BOOL state = 0;
        const HRESULT hr = core.DeleteMessage(Arg("demo-sp"), Arg("demo-user"), Arg("demo-key"),
                                              Arg("demo-ticket"), Arg("0"), Arg("J-none"), &state);
        const int code = Outcome(core, hr, state);
        // The server's "no such job" answers the request: the member went through.
        return code == OrvServer::ResultCode::kNoSuchJob ? ORV_OK : code;
    }

    fs::path dir;
    std::string local;
    std::string stored;
};

TEST_F(ScriptingObject, EachLibraryMemberEndsCleanlyWhateverStepFails)
{
    // Each lambda ignores the harness arguments and calls the member on this fixture. The array
    // order puts uploadfile before downloadfile so that stored is filled in time.
    const FlowCase members[] = {
        {"object SendMsg", [this](InjectE2E&, int&, Observed&) { return SendMsg(); },
         MemberFailures(), true},
        {"object uploadfile", [this](InjectE2E&, int&, Observed&) { return Upload(); },
         MemberFailures(), true},
        {"object downloadfile", [this](InjectE2E&, int&, Observed&) { return Download(); },
         MemberFailures(), true},
        {"object DeleteMessage", [this](InjectE2E&, int&, Observed&) { return Delete(); },
         MemberFailures(), true},
    };
    for (const FlowCase& member : members) {
        // FailEveryStep must return a positive count for each member; the name tags any failure.
        EXPECT_GT(FailEveryStep(member), 0) << member.name;
        // A fatal failure inside the harness stops the loop so later members do not run on a
        // broken fixture.
        ASSERT_FALSE(HasFatalFailure());
        // After the uploadfile case at least one run must have succeeded, or downloadfile would be
        // exercised only with an empty path.
        ASSERT_FALSE(std::string(member.name) == "object uploadfile" && stored.empty());
    }
}

} // namespace
} // namespace faultinject
