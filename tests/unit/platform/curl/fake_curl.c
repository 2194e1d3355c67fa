/* Stands in for libcurl.so.4 without being it: the first two functions the loader takes are
 * here, the rest are missing, so the load fails on the third (curl_easy_cleanup). */
int curl_global_init(long flags);
void* curl_easy_init(void);

int curl_global_init(long flags)
{
    (void)flags;
    return 0;
}

void* curl_easy_init(void)
{
    return 0;
}
