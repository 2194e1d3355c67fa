// The shell's folders: where the user keeps documents.
#pragma once

#include <string>

namespace Platform {

// The current user's Documents folder, without a trailing "/": the output of
// `xdg-user-dir DOCUMENTS`, else $HOME/Documents. The folder is never created, so it may not
// exist. Empty when neither gives an absolute path.
//
// Development aid: ORVMSG_DOCUMENTS_DIR, when set and not empty, is answered as it is, so tests
// and trials keep their files out of the user's folder. Read at each call.
std::string DocumentsFolder();

} // namespace Platform
