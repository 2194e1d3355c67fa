// A module that loads but is no server: it exports none of the entry points.
extern "C" __attribute__((visibility("default"))) int NotAServer()
{
    return 1;
}
