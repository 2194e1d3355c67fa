// The spreadsheet dialogs through the chooser program (FileDialogs.h).
#include "gridcontrol/spreadsheet/FileDialogs.h"
#include "platform/shell/Shell.h"
#include "platform/text/CodePage.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace PellorList {
namespace {

bool RunChooser(std::vector<std::string> args, std::u16string* fileName)
{
    // A set, non-empty value runs that program even without a display; an empty value counts as
    // unset.
    const char* forced = std::getenv("ORVMSG_SHEET_CHOOSER");
    const bool isForced = forced != nullptr && *forced != '\0';
    if (!isForced && !Platform::HasDisplay())
        return false;
    // The program's path becomes the first argument, ahead of the mode and texts the caller built.
    args.insert(args.begin(),
                isForced ? std::string(forced) : Platform::HelperProgram("pellor-choose-sheet"));
    std::string out;
    if (Platform::RunForOutput(args, &out) != 0)
        return false;
    // Drops only one trailing newline, so an answer of two lines still fails the check below.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    // Anything but a single line starting with '/' counts as a cancel, and *fileName stays
    // untouched.
    if (out.empty() || out.front() != '/' || out.find('\n') != std::string::npos)
        return false;
    *fileName = Platform::Utf8ToUtf16(out);
    return true;
}

class CChooserFileDialogs final : public IFileDialogs {
public:
    bool ChooseOpenFile(const FileDialogRequest& request, std::u16string* fileName) override
    {
        return RunChooser({"--open", Platform::Utf16ToUtf8(request.title)}, fileName);
    }
    bool ChooseSaveFile(const FileDialogRequest& request, std::u16string* fileName) override
    {
        return RunChooser({"--save", Platform::Utf16ToUtf8(request.title),
                           Platform::Utf16ToUtf8(request.initialName)},
                          fileName);
    }
};

} // namespace

IFileDialogs& ChooserFileDialogs()
{
    // One function-local instance, built on first use and shared by every caller.
    static CChooserFileDialogs dialogs;
    return dialogs;
}

} // namespace PellorList
