/*
 * A program built against the installed storage client: opens a session (no traffic), prints
 * its last error number and text (none yet) and closes.
 */
#include <stow.h>

#include <stdio.h>

int main(void)
{
    stow_session* session = stow_init("http://127.0.0.1:1/store", "credential", NULL, NULL);
    if (session == NULL) {
        printf("stow_init failed\n");
        return 1;
    }
    const char* message = stow_get_error_message(session); /* null: no error */
    printf("stow %d %s\n", stow_get_error_number(session), message != NULL ? message : "-");
    stow_free(session);
    return 0;
}
