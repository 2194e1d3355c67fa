// The shell: the user's folders, the folder chooser, and opening a file with the program the
// desktop associates with its type.
//
// Programs are started without a shell: an argument vector through posix_spawnp (searched in
// PATH), standard input and output on /dev/null (a program whose output is read gets a pipe),
// standard error on /dev/null, so nothing a program prints reaches the caller's streams.
// A program started to run on its own (SpawnDetached) gets its own session and is reaped by
// the system, never left a zombie of the caller's; no thread of ours waits for it.
//
// Two seams replace what would otherwise reach the user's desktop: SetShellLauncher (what
// happens once a verb is chosen for a file) and SetFolderChooser (the answer of the folder
// dialog). Both are process-wide and may be set from any thread; a call in progress keeps the
// function it started with.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// The current user's Documents folder, without a trailing "/": the output of
// `xdg-user-dir DOCUMENTS`, else $HOME/Documents. The folder is never created, so it may not
// exist. Empty when neither gives an absolute path.
//
// Development aid: ORVMSG_DOCUMENTS_DIR, when set and not empty, is answered as it is, so tests
// and trials keep their files out of the user's folder. Read at each call.
std::string DocumentsFolder();

// ---- Programs

// Runs argv (argv[0] searched in PATH) to its end and returns its exit status with its standard
// output in *out (replaced); -1 when it could not be started or did not exit normally. (A
// process that ignores SIGCHLD cannot learn exit statuses: it gets -1 here, and false from
// SpawnDetached.)
int RunForOutput(const std::vector<std::string>& argv, std::string* out);

// Starts argv (argv[0] searched in PATH) to run on its own, as described above. True when the
// program was started (false when it could not be found or started).
bool SpawnDetached(const std::vector<std::string>& argv);

// True when a graphical display is there to show a window on: DISPLAY or WAYLAND_DISPLAY set
// and not empty.
bool HasDisplay();

// Where one of the project's helper programs is, by name: the first that exists of
//  1. the folder of the running executable (a tool or host in the build's bin/ folder, or in
//     the installed bin/ folder);
//  2. the bin/ folder beside the folder of the module holding this code (a shared library in
//     lib/ of the build or of the install prefix has its programs in ../bin/), then that
//     folder itself;
// else the bare name, for posix_spawnp to look up in PATH.
std::string HelperProgram(std::string_view name);

// ---- Opening a file

// The verbs a file is opened with: "Open" with the associated program, "Openas" to let the
// user pick a program when the type has no association.
inline constexpr std::string_view kVerbOpen = "Open";
inline constexpr std::string_view kVerbOpenAs = "Openas";

enum class Association {
    Found,   // the type has a default application
    None,    // the type is known and nothing opens it
    Unknown, // the type could not be found out (missing file, no xdg-mime)
};

// Asks the desktop which program opens `path`: `xdg-mime query filetype <path>`, then
// `xdg-mime query default <type>`. On Found, *desktopEntry (when given) receives the
// application's desktop entry name, e.g. "org.example.Viewer.desktop".
Association FindAssociation(const std::string& path, std::string* desktopEntry = nullptr);

// Carries the verb out for `path`, as the default launcher: "Open" starts `xdg-open <path>`;
// "Openas" starts the chooser program (HelperProgram("pellor-choose-folder")) in its
// open-with mode, where the user picks a program for the file, when a display exists, and
// does nothing otherwise. True when a program was started.
bool ShellExecute(std::string_view verb, const std::string& path);

// Opens `path` with the shell: association lookup, then verb "Openas" when the type has no
// association (Association::None) and "Open" otherwise (an unknown type still gets "Open",
// which then fails on its own), handed to the launcher. The outcome is not reported.
void OpenWithShell(const std::string& path);

// Receives the verb and the file once OpenWithShell has chosen the verb.
using ShellLauncher = std::function<void(std::string_view verb, const std::string& path)>;
// Replaces the launcher; an empty function restores ShellExecute. Returns the previous one
// (empty for the default).
ShellLauncher SetShellLauncher(ShellLauncher launcher);

// ---- Choosing a folder

// The title the folder chooser shows, in UTF-8: "저장할 폴더를 지정하세요." (Korean:
// "Choose the folder to save into.").
inline constexpr std::string_view kChooseFolderTitle = "저장할 폴더를 지정하세요.";

// Lets the user pick a folder of the file system. The default chooser runs the program
// HelperProgram("pellor-choose-folder") with "--title <title>" where a display exists, and
// takes the path it prints (one line). Nothing (cancelled) when there is no display, the
// program fails to start or exits non-zero, or prints no absolute path. Blocks until the
// user is done, as a modal dialog does.
//
// Development aid: ORVMSG_FOLDER_CHOOSER, when set and not empty, names the program to run
// instead (same arguments, same answer), so the program's side can be tried without a dialog.
std::optional<std::string> ChooseFolder(std::string_view title = kChooseFolderTitle);

using FolderChooser = std::function<std::optional<std::string>(std::string_view title)>;
// Replaces the chooser; an empty function restores the program. Returns the previous one
// (empty for the default).
FolderChooser SetFolderChooser(FolderChooser chooser);

} // namespace Platform
