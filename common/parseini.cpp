/*
 * Loads libvnlxcxml.so by name at run time and calls its XML configuration functions through
 * pointers shared by every object in the process. IU_Init binds them once per process. After that
 * an object opens a file, reads it into its own document, reads or changes values, then saves and
 * closes the file. Until binding succeeds, the other calls fail or do nothing. Library calls run
 * under one process-wide mutex, and logging happens outside it.
 */
#include "common/parseini.h"

#include "common/dbglog.h"
#include "platform/libvnlxcxml/vnlxcxml.h"
#include "platform/libxmlface/xmlface.h"

#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace {

typedef void (*SetDebugLevelFn)(int);
typedef int32_t (*OpenXMLFileFn)(const char *, int32_t, int16_t, int32_t);
typedef void (*CloseXMLFileFn)(int32_t);
typedef int32_t (*ReadXMLFileFn)(int32_t, CXMLObject **);
typedef int32_t (*WriteXMLFileFn)(int32_t, CXMLObject *);
typedef int (*GetValueFn)(CXMLObject *, const char *, const char *, char **, int *);
typedef int (*PutValueFn)(CXMLObject *, const char *, const char *, const char *);

// Looked up once per process and shared by every binding object.
SetDebugLevelFn fnSetDebugLevel;
OpenXMLFileFn fnOpenXMLFile;
CloseXMLFileFn fnCloseXMLFile;
ReadXMLFileFn fnReadXMLFile;
WriteXMLFileFn fnWriteXMLFile;
GetValueFn fnGetValue;
PutValueFn fnPutValue;
// Set only after all seven lookups succeed; it guards every use of the pointers, so a partial
// binding is never called.
bool s_bound = false;

pthread_mutex_t s_mutex;
bool s_mutexInitialised = false;

// Holds the shared mutex for its scope; the braces around each library call keep logging and
// cleanup outside it.
class Lock {
public:
    Lock() { pthread_mutex_lock(&s_mutex); }
    ~Lock() { pthread_mutex_unlock(&s_mutex); }
};

const char *loaderError(const char *text)
{
    return text ? text : "Unknown Error";
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }

// Both letter cases count and no prefix is allowed, so "0x1F" is rejected for its 'x' while "1F"
// passes.
bool isHex(char c)
{
    return isDecimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool anyChar(char) { return true; }

} // namespace

CParseIni::CParseIni() : m_fileHandle(0), m_handle(nullptr), m_pobjCXMLObject(nullptr)
{
    if (!s_mutexInitialised) {
        pthread_mutex_init(&s_mutex, nullptr);
        s_mutexInitialised = true;
    }
}

CParseIni::~CParseIni()
{
    // An object may outlive the program's logger.
    if (g_dbglog)
        g_dbglog->debugLog("CParseIni::~CParseIni", "Enter");
    if (m_pobjCXMLObject) {
        delete m_pobjCXMLObject;
        m_pobjCXMLObject = nullptr;
        g_dbglog->debugLog("CParseIni::~CParseIni", "Deleted m_pobjCXMLObject");
    }
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
        g_dbglog->debugLog("CParseIni::~CParseIni", "dlclose(m_handle)");
    }
}

int CParseIni::IU_Init()
{
    g_dbglog->debugLog("CParseIni::IU_Init", "Enter");
    pthread_mutex_lock(&s_mutex);

    // A document read earlier is dropped on every call, also when binding is already done.
    if (m_pobjCXMLObject) {
        delete m_pobjCXMLObject;
        m_pobjCXMLObject = nullptr;
        g_dbglog->debugLog("CParseIni::IU_Init", "Deleted m_pobjCXMLObject");
    }
    // Binding is per process: once done, later calls from any object return at once without
    // loading again.
    if (s_bound) {
        pthread_mutex_unlock(&s_mutex);
        return 0;
    }
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
        g_dbglog->debugLog("CParseIni::IU_Init", "dlclose(m_handle)");
    }

    m_handle = dlopen("libvnlxcxml.so", RTLD_LAZY);
    if (!m_handle) {
        // The error text is copied before the unlock, since later dynamic-loader calls from other
        // threads may replace it.
        std::string error = loaderError(dlerror());
        pthread_mutex_unlock(&s_mutex);
        g_dbglog->errorLog("dlopen(): %s", error.c_str());
        return -1;
    }

    struct Entry {
        const char *name;
        void **slot;
    };
    const Entry entries[] = {
        {"setDebugLevel", reinterpret_cast<void **>(&fnSetDebugLevel)},
        {"openXMLFile", reinterpret_cast<void **>(&fnOpenXMLFile)},
        {"closeXMLFile", reinterpret_cast<void **>(&fnCloseXMLFile)},
        {"readXMLFile", reinterpret_cast<void **>(&fnReadXMLFile)},
        {"writeXMLFile", reinterpret_cast<void **>(&fnWriteXMLFile)},
        {"getValue", reinterpret_cast<void **>(&fnGetValue)},
        {"putValue", reinterpret_cast<void **>(&fnPutValue)},
    };
    for (const Entry &e : entries) {
        dlerror();  // a stale error must not fail a good lookup
        *e.slot = dlsym(m_handle, e.name);
        const char *error = dlerror();
        // A failure leaves s_bound false, so a later IU_Init retries; the pointers already filled
        // stay unused until then.
        if (error || !*e.slot) {
            std::string text = loaderError(error);
            pthread_mutex_unlock(&s_mutex);
            g_dbglog->errorLog("dlsym(): %s", text.c_str());
            return -1;
        }
    }
    s_bound = true;
    pthread_mutex_unlock(&s_mutex);
    return 0;
}

int CParseIni::IU_OpenFile(const char *path, int write)
{
    if (!s_bound)
        return -1;
    const int32_t w = write ? 1 : 0;
    int32_t handle;
    {
        Lock lock;
        handle = fnOpenXMLFile(path, w, 1, w ? 0x1002 : 0);
    }
    m_fileHandle = handle;
    // The handle is kept even when it is zero; only a nonzero handle counts as opened.
    return handle != 0 ? 0 : -1;
}

int CParseIni::IU_ReadFile()
{
    g_dbglog->debugLog("CParseIni::IU_ReadFile", "Enter");
    usleep(2000);
    if (!s_bound) {
        g_dbglog->errorLog("fnReadXMLFile error");
        return -1;
    }
    // A document read earlier would otherwise be lost.
    delete m_pobjCXMLObject;
    m_pobjCXMLObject = nullptr;
    int32_t rc;
    {
        Lock lock;
        rc = fnReadXMLFile(m_fileHandle, &m_pobjCXMLObject);
    }
    // Whatever the library left in the document on failure is freed, so a failed read leaves no
    // document and later getters return null.
    if (rc != 0) {
        delete m_pobjCXMLObject;
        m_pobjCXMLObject = nullptr;
        g_dbglog->errorLog("fnReadXMLFile error");
        return -1;
    }
    return 0;
}

int CParseIni::IU_WriteFile()
{
    g_dbglog->debugLog("CParseIni::IU_WriteFile", "Enter");
    int32_t rc = -1;
    if (s_bound && m_pobjCXMLObject) {
        Lock lock;
        rc = fnWriteXMLFile(m_fileHandle, m_pobjCXMLObject);
    }
    if (rc != 0) {
        g_dbglog->errorLog("fnWriteXMLFile error");
        return -1;
    }
    return 0;
}

int CParseIni::IU_CloseFile()
{
    g_dbglog->debugLog("CParseIni::IU_CloseFile", "Enter");
    // Returns 0 in every case; the document read stays in the object until the next read, IU_Init
    // or destruction.
    if (s_bound) {
        Lock lock;
        fnCloseXMLFile(m_fileHandle);
    }
    return 0;
}

char *CParseIni::getChecked(const char *function, const char *group, const char *key,
                            bool (*allowed)(char))
{
    g_dbglog->debugLog(function, "Enter");
    char *text = nullptr;
    int rc = -1;
    // A missing binding, document, group or key skips the lookup and ends in a null result.
    if (s_bound && m_pobjCXMLObject && group && key) {
        Lock lock;
        rc = fnGetValue(m_pobjCXMLObject, group, key, &text, nullptr);
    }
    // The text is released with free(), matching the header's rule that callers free what they
    // get.
    if (rc != 0 || !text) {
        free(text);
        g_dbglog->debugLog(function, "fnGetValue error: category=%s, name=%s",
                           group ? group : "", key ? key : "");
        return nullptr;
    }
    // The whole value must pass the filter: "12a" under isDecimal gives null, while an empty value
    // passes any filter and comes back as an empty string.
    for (const char *p = text; *p; p++) {
        if (!allowed(*p)) {
            free(text);
            return nullptr;
        }
    }
    return text;
}

char *CParseIni::IU_GetStr(const char *group, const char *key)
{
    return getChecked("CParseIni::IU_GetStr", group, key, anyChar);
}

char *CParseIni::IU_GetNumStr(const char *group, const char *key)
{
    return getChecked("CParseIni::IU_GetNumStr", group, key, isDecimal);
}

char *CParseIni::IU_GetHexNumStr(const char *group, const char *key)
{
    return getChecked("CParseIni::IU_GetHexNumStr", group, key, isHex);
}

int CParseIni::IU_WriteStr(const char *group, const char *key, const char *value)
{
    g_dbglog->debugLog("CParseIni::IU_WriteStr", "Enter");
    int rc = -1;
    if (s_bound && m_pobjCXMLObject && group && key && value) {
        Lock lock;
        // The value goes into the document read by IU_ReadFile; IU_WriteFile is the call that
        // passes that document to the library's file writer.
        rc = fnPutValue(m_pobjCXMLObject, group, key, value);
    }
    if (rc != 0) {
        g_dbglog->errorLog("fnPutValue error: category=%s, name=%s", group ? group : "",
                           key ? key : "");
        return -1;
    }
    return 0;
}
