/*
 * Keeps one process-wide binding of the update library and gives each entry point a wrapper of the
 * same name that calls through it. LoadUpdateLibrary resolves the directory, opens the library,
 * fills g_updateLibraryTable through bindLibrary and counts references. UnloadUpdateLibrary drops
 * one reference and, with the last, ReleaseUpdateLibrary closes the library and clears the table.
 * Load and unload change the table only while they hold the named loader lock. Most wrappers go
 * through loadingCall or loadingCallVoid, which load around a single call, so with no other
 * reference held the library is opened and closed for each call. The bound-only wrappers read the
 * table directly and take neither the lock nor a reference.
 */
#include "update/updraft_loader.h"

#include "update/namedlock.h"
#include "update/uqcommon.h"

#include <cstring>
#include <dlfcn.h>

// As a global it starts zero-initialised: a null handle, every slot null and a count of 0, which
// is the unbound state that LoadUpdateLibrary tests for.
UpdateLibraryTable g_updateLibraryTable;

namespace {

// The lock name shared by LoadUpdateLibrary and UnloadUpdateLibrary, so that they serialise
// against each other.
const char *const LOADER_LOCK = "///LOADER";

// Looks every name up in the library just opened. False (a name missing)
// closes it again and leaves the table unbound.
bool bindLibrary(UpdateLibraryTable &t)
{
// For each entry point this expands to p<name> = dlsym(handle, "<name>"), so the slot names and
// the symbol names cannot drift apart.
#define QKU_LOOKUP(name) t.p##name = reinterpret_cast<name##_t *>(dlsym(t.handle, #name));
    QKU_ENTRY_POINTS(QKU_LOOKUP)
#undef QKU_LOOKUP
    // Every name but QkuClearCacheEx must be there.
    bool complete = true;
// Only one name is exempt. A library lacking QkuClearCacheEx still binds, and its slot stays null,
// which loadingCall turns into the fallback.
#define QKU_CHECK(name) \
    if (!t.p##name && strcmp(#name, "QkuClearCacheEx") != 0) \
        complete = false;
    QKU_ENTRY_POINTS(QKU_CHECK)
#undef QKU_CHECK
    if (!complete)
        ReleaseUpdateLibrary();
    // On false the handle is already closed and null, so the caller only has to release the lock
    // and report 0.
    return complete;
}

// Calls through a slot with a reference held; fallback when unbound or (for
// the one optional name) when the slot is empty.
template <typename R, typename F, typename... A>
R loadingCall(F *UpdateLibraryTable::*slot, R fallback, A... args)
{
    // A null directory means "./", resolved against the current working directory at each call.
    // While another reference is held, this only increments the count.
    if (!LoadUpdateLibrary(nullptr))
        return fallback;
    F *fn = g_updateLibraryTable.*slot;
    // While the table is bound, fn is null only for the optional QkuClearCacheEx.
    R result = fn ? fn(args...) : fallback;
    UnloadUpdateLibrary();
    return result;
}

template <typename F, typename... A>
void loadingCallVoid(F *UpdateLibraryTable::*slot, A... args)
{
    if (!LoadUpdateLibrary(nullptr))
        return;
    if (F *fn = g_updateLibraryTable.*slot)
        fn(args...);
    UnloadUpdateLibrary();
}

// No reference and no lock: the slot is read as it is at the moment of the call, so the result
// depends on a reference the caller holds.
template <typename R, typename F, typename... A>
R boundCall(F *UpdateLibraryTable::*slot, R fallback, A... args)
{
    F *fn = g_updateLibraryTable.*slot;
    return fn ? fn(args...) : fallback;
}

using T = UpdateLibraryTable;
// Returned by loading wrappers whose operation has an update result, when the library cannot be
// bound.
const int32_t NOT_LOADED = QKU_RESULT_LOAD_FAILED;
const QkuVersionRecord ZERO_RECORD = {0, 0, 0};

} // namespace

int LoadUpdateLibrary(const char *directory)
{
    // Every return that follows a successful Acquire calls Release explicitly. Failures before
    // Acquire return without ever locking.
    NamedLock lock;
    if (!directory || !*directory)
        directory = "./";
    // ResolvePath fails when the directory does not exist or its absolute path would need more
    // than 1023 bytes.
    char resolved[1024];
    if (!ResolvePath(directory, resolved, sizeof resolved))
        return 0;
    char path[1024];
    // Only the part after the last '/' of QKU_LIBRARY_NAME is used, so the library is always
    // looked for in the resolved directory.
    const QkSimpleString fileName = GetFileNamePart(QKU_LIBRARY_NAME);
    // A path that does not fit would name some other file.
    if (JoinPath(path, sizeof path, resolved, fileName.c_str()) != 0)
        return 0;
    if (!lock.Acquire(NAMED_LOCK_MUTEX, LOADER_LOCK, true))
        return 0;

    UpdateLibraryTable &t = g_updateLibraryTable;
    // Already bound: the directory just resolved is not used, and the existing handle is counted
    // again even if it came from another directory.
    if (t.handle) {
        t.refCount++;
        lock.Release();
        return 1;
    }
    // RTLD_LAZY defers resolving the library's own undefined symbols until first use. The dlsym
    // look-ups below still need every name to exist now.
    t.handle = dlopen(path, RTLD_LAZY);
    if (!t.handle) {
        // Once more with a separator after the directory; the join turns
        // it into '/', so this names the same file. It must fit, NUL and
        // all, in the directory's buffer.
        if (strlen(resolved) + 2 > sizeof resolved ||
            !BoundedAppend(resolved, "\\", sizeof resolved) ||
            JoinPath(path, sizeof path, resolved, fileName.c_str()) != 0) {
            // The handle is still null here, so the table stays unbound.
            lock.Release();
            return 0;
        }
        t.handle = dlopen(path, RTLD_LAZY);
        if (!t.handle) {
            lock.Release();
            return 0;
        }
    }
    // bindLibrary has already closed the library on failure, so refCount stays as it was.
    if (!bindLibrary(t)) {
        lock.Release();
        return 0;
    }
    // The slot is called directly, and is known to be non-null after bindLibrary. After the retry,
    // resolved ends with the appended backslash.
    t.pQkuSetProperty(QKU_PROPERTY_LOADER_PATH, resolved);
    // Set to 1, not incremented, because this path runs only when nothing was bound.
    t.refCount = 1;
    lock.Release();
    return 1;
}

void UnloadUpdateLibrary()
{
    NamedLock lock;
    if (!lock.Acquire(NAMED_LOCK_MUTEX, LOADER_LOCK, true))
        return;
    UpdateLibraryTable &t = g_updateLibraryTable;
    // The guard keeps the count from going negative. A decrement from 1 to 0 closes the library
    // while the lock is still held, so a concurrent load either counts the old handle or opens a
    // new one.
    if (t.refCount > 0 && --t.refCount == 0)
        ReleaseUpdateLibrary();
    lock.Release();
}

// Takes no lock itself; both callers shown here already hold the loader lock when they call it.
void ReleaseUpdateLibrary()
{
    UpdateLibraryTable &t = g_updateLibraryTable;
    if (t.handle)
        dlclose(t.handle);
    t.handle = nullptr;
#define QKU_CLEAR(name) t.p##name = nullptr;
    QKU_ENTRY_POINTS(QKU_CLEAR)
#undef QKU_CLEAR
}

// The wrappers, in lookup order. ----------------------------------------

const char *QkuGetVersion()
{
    // While unbound it answers "0" without calling the library.
    return boundCall(&T::pQkuGetVersion, "0");
}

int32_t QkuUpdate(QkuWord a, QkuWord b, QkuWord c, QkuWord d, QkuWord e, QkuWord f, QkuWord g)
{
    return loadingCall(&T::pQkuUpdate, NOT_LOADED, a, b, c, d, e, f, g);
}

int32_t QkuDuplicate(QkuWord a, QkuWord b, QkuWord c, QkuWord d, QkuWord e, QkuWord f, QkuWord g,
                     QkuWord h, QkuWord i)
{
    return loadingCall(&T::pQkuDuplicate, NOT_LOADED, a, b, c, d, e, f, g, h, i);
}

int32_t QkuRollback(QkuWord a, QkuWord b, QkuWord c, QkuWord d, QkuWord e)
{
    return loadingCall(&T::pQkuRollback, NOT_LOADED, a, b, c, d, e);
}

int32_t QkuIsRollbackable(QkuWord a, QkuWord b)
{
    return loadingCall(&T::pQkuIsRollbackable, NOT_LOADED, a, b);
}

const char *QkuGetErrorString(QkuWord a, QkuWord b, QkuWord c)
{
    return loadingCall(&T::pQkuGetErrorString, static_cast<const char *>(nullptr), a, b, c);
}

int32_t QkuSetProperty(const char *name, const char *value)
{
    return boundCall(&T::pQkuSetProperty, 0, name, value);
}

// The fallback is 0 rather than NOT_LOADED. The same holds for QkuSetConfig, QkuMakeVersion,
// CreateServerIni and QkuClearCacheEx.
int32_t QkuGetConfig(QkuWord a)
{
    return loadingCall(&T::pQkuGetConfig, 0, a);
}

int32_t QkuSetConfig(QkuWord a)
{
    return loadingCall(&T::pQkuSetConfig, 0, a);
}

int32_t QkuGetRollbackInfo(QkuWord a, QkuWord b)
{
    return loadingCall(&T::pQkuGetRollbackInfo, NOT_LOADED, a, b);
}

void QkuGetServer(QkuGetServerCallback *callback, void *context)
{
    loadingCallVoid(&T::pQkuGetServer, callback, context);
}

void QkuMakeVersionString(QkuWord a, QkuWord b, QkuWord c)
{
    loadingCallVoid(&T::pQkuMakeVersionString, a, b, c);
}

int32_t QkuMakeVersion(QkuWord a)
{
    return loadingCall(&T::pQkuMakeVersion, 0, a);
}

int32_t QkuClearCache()
{
    return loadingCall(&T::pQkuClearCache, NOT_LOADED);
}

int32_t QkuGetPatternVer(QkuWord a, QkuWord b)
{
    return loadingCall(&T::pQkuGetPatternVer, NOT_LOADED, a, b);
}

int32_t QkuGetEngineVer(QkuWord a, QkuWord b, QkuWord c)
{
    return loadingCall(&T::pQkuGetEngineVer, NOT_LOADED, a, b, c);
}

int32_t QkuGetPatternVerEx(QkuWord a, QkuWord b, QkuWord c, QkuWord d)
{
    return loadingCall(&T::pQkuGetPatternVerEx, NOT_LOADED, a, b, c, d);
}

int32_t QkuGetEngineVerEx(QkuWord a, QkuWord b, QkuWord c, QkuWord d)
{
    return loadingCall(&T::pQkuGetEngineVerEx, NOT_LOADED, a, b, c, d);
}

int32_t CreateServerIni(QkuWord a, QkuWord b, QkuWord c)
{
    return loadingCall(&T::pCreateServerIni, 0, a, b, c);
}

int32_t QkuGetPatchInfo(QkuWord a, QkuWord b, QkuWord c, QkuWord d)
{
    return loadingCall(&T::pQkuGetPatchInfo, NOT_LOADED, a, b, c, d);
}

void SetImpersonateHandle(QkuWord a)
{
    loadingCallVoid(&T::pSetImpersonateHandle, a);
}

QkuContext QkuCreateContext(int32_t a)
{
    return boundCall(&T::pQkuCreateContext, 0, a);
}

// Written out by hand because boundCall needs a return value: it calls only while bound, and takes
// no reference.
void QkuReleaseContext(QkuContext context)
{
    if (QkuReleaseContext_t *fn = g_updateLibraryTable.pQkuReleaseContext)
        fn(context);
}

void QkuMakeVersionBuildString(QkuVersionRecord record, char *buffer, int32_t length)
{
    loadingCallVoid(&T::pQkuMakeVersionBuildString, record, buffer, length);
}

// Unbound, it returns ZERO_RECORD, with all three fields 0.
QkuVersionRecord QkuMakeVersionBuild(const char *version)
{
    return loadingCall(&T::pQkuMakeVersionBuild, ZERO_RECORD, version);
}

// The one wrapper here with typed arguments. The reference it takes is held only for the duration
// of the call.
int32_t QkuUpdateEx(UQComponentInfo *request, int32_t count, UQSrcInfo *source, uint32_t option,
                    QkuProgressCallback *callback, int32_t callbackValue, QkuContext context)
{
    return loadingCall(&T::pQkuUpdateEx, NOT_LOADED, request, count, source, option, callback,
                       callbackValue, context);
}

int32_t QkuGetRollbackInfoEx(QkuWord a, QkuWord b, QkuWord c)
{
    return loadingCall(&T::pQkuGetRollbackInfoEx, NOT_LOADED, a, b, c);
}

int32_t QkuRollbackEx(QkuWord a, QkuWord b, QkuWord c, QkuWord d, QkuWord e, QkuWord f)
{
    return loadingCall(&T::pQkuRollbackEx, NOT_LOADED, a, b, c, d, e, f);
}

int32_t QkuGetPatchInfoEx(QkuWord a, QkuWord b, QkuWord c, QkuWord d, QkuWord e)
{
    return loadingCall(&T::pQkuGetPatchInfoEx, NOT_LOADED, a, b, c, d, e);
}

int32_t QkuSetPropertyEx(QkuWord a, QkuWord b, QkuWord c)
{
    return boundCall(&T::pQkuSetPropertyEx, 0, a, b, c);
}

int32_t QkuGetPropertyEx(QkuWord a, QkuWord b, QkuWord c, QkuWord d)
{
    return boundCall(&T::pQkuGetPropertyEx, 0, a, b, c, d);
}

int32_t QkuAddTrusted(QkuWord a, QkuWord b, QkuWord c)
{
    return loadingCall(&T::pQkuAddTrusted, NOT_LOADED, a, b, c);
}

int32_t QkuDelTrusted(QkuWord a, QkuWord b, QkuWord c)
{
    return loadingCall(&T::pQkuDelTrusted, NOT_LOADED, a, b, c);
}

int32_t QkuEnumTrustedInfo(QkuWord a, QkuWord b, QkuWord c, QkuWord d)
{
    return loadingCall(&T::pQkuEnumTrustedInfo, NOT_LOADED, a, b, c, d);
}

int32_t QkuDmpTrusted(QkuWord a, QkuWord b)
{
    return loadingCall(&T::pQkuDmpTrusted, NOT_LOADED, a, b);
}

int32_t QkuClearCacheEx(QkuWord a)
{
    // The one name a library may lack: then 0, without a call.
    return loadingCall(&T::pQkuClearCacheEx, 0, a);
}

void QkuGetLastError(UQLastError *error, QkuContext context)
{
    loadingCallVoid(&T::pQkuGetLastError, error, context);
}

int32_t QkuDuplicateEx(QkuWord a, QkuWord b, QkuWord c, QkuWord d, QkuWord e, QkuWord f, QkuWord g,
                       QkuWord h)
{
    return loadingCall(&T::pQkuDuplicateEx, NOT_LOADED, a, b, c, d, e, f, g, h);
}

int32_t QkuGetUpdateInfo(QkuWord a, QkuWord b, QkuWord c, QkuWord d, QkuWord e, QkuWord f,
                         QkuWord g, QkuWord h)
{
    return loadingCall(&T::pQkuGetUpdateInfo, NOT_LOADED, a, b, c, d, e, f, g, h);
}

int32_t QkuGetServerInfo(QkuWord a, QkuWord b, QkuWord c, QkuWord d, QkuWord e, QkuWord f,
                         QkuWord g)
{
    return loadingCall(&T::pQkuGetServerInfo, NOT_LOADED, a, b, c, d, e, f, g);
}

QkuVersionRecord QkuMakeMirexPtnVersion(QkuWord a)
{
    return loadingCall(&T::pQkuMakeMirexPtnVersion, ZERO_RECORD, a);
}

void QkuMakeMirexPtnVersionString(QkuVersionRecord record, char *buffer, int32_t length)
{
    loadingCallVoid(&T::pQkuMakeMirexPtnVersionString, record, buffer, length);
}

int32_t QkuReloadSetting()
{
    return loadingCall(&T::pQkuReloadSetting, NOT_LOADED);
}

int32_t QkuGetIncrementalInfo(QkuWord a, QkuWord b, QkuWord c, QkuWord d, QkuWord e, QkuWord f,
                              QkuWord g, QkuWord h)
{
    return loadingCall(&T::pQkuGetIncrementalInfo, NOT_LOADED, a, b, c, d, e, f, g, h);
}

int32_t QkuUnpublished(QkuWord a, QkuWord b)
{
    return loadingCall(&T::pQkuUnpublished, NOT_LOADED, a, b);
}
