/* A configuration library that lacks readXMLFile, the fourth entry point the
 * binding looks up: binding it must fail at that lookup. */
#include <stdint.h>

void setDebugLevel(int level)
{
    (void)level;
}

int32_t openXMLFile(const char *path, int32_t write, int16_t one, int32_t flags)
{
    (void)path;
    (void)write;
    (void)one;
    (void)flags;
    return 0;
}

void closeXMLFile(int32_t handle)
{
    (void)handle;
}

int32_t writeXMLFile(int32_t handle, void *doc)
{
    (void)handle;
    (void)doc;
    return 1;
}
