// Run-time binding of the update library. LoadUpdateLibrary opens
// libqkupdraft.so and looks up its 45 entry points, taking one reference;
// UnloadUpdateLibrary gives one back and closes the library with the last.
// For every entry point a wrapper of the same name and type calls through,
// so that a missing library is never more than a result code:
//   - a loading wrapper takes a reference (LoadUpdateLibrary of the current
//     directory, which while a reference is held only counts), calls, and
//     gives it back; unbound, it returns its fallback (53 for operations with
//     an update result, 0, a zero record, or nothing) and calls nothing;
//   - the six bound-only wrappers (QkuGetVersion, QkuSetProperty,
//     QkuCreateContext, QkuReleaseContext, QkuSetPropertyEx,
//     QkuGetPropertyEx) call only while bound and take no reference; they
//     are meant for a caller that holds one.
#ifndef VNLX_UPDATE_UPDRAFT_LOADER_H
#define VNLX_UPDATE_UPDRAFT_LOADER_H

#include "update/qkupdraft_api.h"

// The process-wide binding. handle and refCount change only under the
// named lock "///LOADER" (mode 2); the entry-point pointers are written only
// under it.
struct UpdateLibraryTable {
    void *handle;
#define QKU_TABLE_SLOT(name) name##_t *p##name;
    QKU_ENTRY_POINTS(QKU_TABLE_SLOT)
#undef QKU_TABLE_SLOT
    int32_t refCount;  // successful loads not yet unloaded
};
extern UpdateLibraryTable g_updateLibraryTable;

// 1 when the library in directory (null or empty: "./") is bound and one
// reference was taken; 0 on any failure, with no reference taken and no
// half-bound table left. Logs nothing; dlerror() tells about a failed open
// or look-up (and is null when the directory was the problem).
int LoadUpdateLibrary(const char *directory);
// Gives one reference back; the library is closed with the last one. An
// unload without a reference does nothing.
void UnloadUpdateLibrary();
// Closes the library and clears every pointer; the count stays.
void ReleaseUpdateLibrary();

// The wrappers.
#define QKU_WRAPPER_DECLARATION(name) name##_t name;
QKU_ENTRY_POINTS(QKU_WRAPPER_DECLARATION)
#undef QKU_WRAPPER_DECLARATION

#endif
