/* The public header as a C99 consumer sees it: compiled, never run. */
#include "stow.h"

int stow_header_check(void);

int stow_header_check(void)
{
    stow_session* session = stow_init("http://127.0.0.1:1/", "", (stow_progress_callback)0, 0);
    int ok = stow_make_directory(session, "/a") && stow_upload(session, "x", "/a/x", 1, -1, -1) &&
             stow_download(session, "/a/x", "y", 1, -1, -1);
    const char* text = stow_get_error_message(session);
    ok = ok && stow_get_error_number(session) == STOW_OK && text == 0;
    stow_free(session);
    return ok;
}
