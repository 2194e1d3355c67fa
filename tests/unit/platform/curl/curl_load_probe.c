/* Links libORVMSG_VAVU and libstow as a tool does and runs the steps on its command line in
 * order, one output line each, so a test can see when libcurl enters the process:
 *
 *   loaded          "loaded yes" when libcurl is mapped into the process, else "loaded no"
 *   stow URL        stow_init(URL, "", no callback): "stow_init session" or "stow_init null"
 *   connect         ORVConnect with the local server's demo account: "connect <code>"
 *                   (ORVMSG_RECOMMEND and ORVMSG_FALLBACK come from the environment)
 *   upload PATH     ORVUpload of PATH, no conversion, on the connected handle: "upload <code>"
 *
 * Exit status 0 when every step ran (whatever its result), 2 for a bad command line. */
#define _GNU_SOURCE
#include "ORVMSG_VAVU.h"
#include "stow.h"

#include <link.h>
#include <stdio.h>
#include <string.h>

static int NoteCurl(struct dl_phdr_info* info, size_t size, void* found)
{
    (void)size;
    if (info->dlpi_name != NULL && strstr(info->dlpi_name, "libcurl.so") != NULL)
        *(int*)found = 1;
    return 0;
}

static int CurlLoaded(void)
{
    int found = 0;
    dl_iterate_phdr(NoteCurl, &found);
    return found;
}

int main(int argc, char** argv)
{
    int handle = 0;
    int connected = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "loaded") == 0) {
            printf("loaded %s\n", CurlLoaded() ? "yes" : "no");
        } else if (strcmp(argv[i], "stow") == 0 && i + 1 < argc) {
            stow_session* session = stow_init(argv[++i], "", NULL, NULL);
            printf("stow_init %s\n", session != NULL ? "session" : "null");
            stow_free(session);
        } else if (strcmp(argv[i], "connect") == 0) {
            const int code =
                ORVConnect("demo-sp", "demo-user", "demo-key", "demo-ticket", 0, "probe", &handle);
            connected = code == ORV_OK;
            printf("connect %d\n", code);
        } else if (strcmp(argv[i], "upload") == 0 && i + 1 < argc && connected) {
            ORV_FILE_INFO info;
            printf("upload %d\n", ORVUpload(handle, 4, 4, argv[++i], NULL, &info));
        } else {
            fprintf(stderr, "curl_load_probe: cannot run step %s\n", argv[i]);
            return 2;
        }
        fflush(stdout);
    }
    if (connected)
        ORVClose(handle);
    return 0;
}
