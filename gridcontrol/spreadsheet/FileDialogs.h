// The open and save dialogs of the grid's spreadsheet import and export, behind an interface
// so a host or a test can answer them without a window.
#pragma once

#include <string>
#include <string_view>

class QWidget;

namespace PellorList {

// The one filter the dialogs offer: the name shown and the patterns it matches. The patterns
// keep the two misspelt ones (*.xsl, *.xslb) the control has always matched; the name shows
// the spreadsheet types a person looks for.
inline constexpr std::u16string_view kSheetFilterText = u"엑셀파일 (*.xls, *.xlsx, *.xlsm)";
inline constexpr std::u16string_view kSheetFilterPattern = u"*.xls;*.xsl;*.xlsx;*.xlsm;*.xslb";
// What the save dialog adds to a name typed without an extension.
inline constexpr std::u16string_view kSheetDefaultSuffix = u"xls";
inline constexpr std::u16string_view kLoadDialogTitle = u"주소록 가져오기";
inline constexpr std::u16string_view kSaveDialogTitle = u"주소록 저장";

// A file name has room for this many characters, the terminator included: a longer choice
// does not fit and counts as no choice.
inline constexpr std::size_t kFileNameBuffer = 260;

struct FileDialogRequest {
    QWidget* owner = nullptr; // the window the dialog belongs to; not owned
    std::u16string_view title;
    std::u16string_view initialName; // the file name box's first text (save only)
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // An existing file to open. False when the user cancelled; *fileName is then untouched.
    virtual bool ChooseOpenFile(const FileDialogRequest& request, std::u16string* fileName) = 0;
    // A file name to save under (an existing file is replaced once the user agreed); a name
    // without an extension gets kSheetDefaultSuffix. False when the user cancelled;
    // *fileName is then untouched.
    virtual bool ChooseSaveFile(const FileDialogRequest& request, std::u16string* fileName) = 0;
};

// The Qt dialogs (a QApplication must exist). One process-wide instance.
IFileDialogs& QtFileDialogs();

// The same dialogs in a program of their own, for a process that has no widgets (pellor-agent):
// runs HelperProgram("pellor-choose-sheet") with "--open TITLE" or "--save TITLE NAME" where a
// display exists and takes the absolute path it prints (one line). No display, a program that
// fails or exits non-zero, or an answer that is not one absolute path: cancelled. The owner is
// ignored. Blocks until the user is done.
//
// Development aid and the tests' seam: ORVMSG_SHEET_CHOOSER, when set and not empty, names the
// program to run instead (same arguments, same answer), with or without a display.
IFileDialogs& ChooserFileDialogs();

} // namespace PellorList
