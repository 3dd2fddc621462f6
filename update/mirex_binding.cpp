/*
 * Loads the scan-engine shared library from an install directory into the global MirexEntryTable:
 * the dlopen handle, then one pointer per entry in MIREX_ENTRY_POINTS.
 */
#include "update/mirex_binding.h"

#include <cstdio>
#include <dlfcn.h>

MirexEntries MirexEntryTable;

std::string MirexLibraryPath(const char *installDir)
{
    // A null directory counts as "", which gives a path directly under "/".
    std::string dir = installDir ? installDir : "";
    if (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    return dir + "/" MIREX_LIBRARY_NAME;
}

int LoadMIrexLibrary(const char *installDir)
{
    MirexEntryTable.handle = dlopen(MirexLibraryPath(installDir).c_str(), RTLD_NOW);
    bool complete = MirexEntryTable.handle != nullptr;
// A lookup runs only while every earlier one has succeeded, so the first failure leaves all later
// pointers untouched.
#define MIREX_LOOKUP(name, type)                                                      \
    if (complete) {                                                                   \
        MirexEntryTable.name =                                                        \
            reinterpret_cast<type>(dlsym(MirexEntryTable.handle, #name));             \
        complete = MirexEntryTable.name != nullptr;                                   \
    }
    MIREX_ENTRY_POINTS(MIREX_LOOKUP)
#undef MIREX_LOOKUP
    if (!complete) {
        printf("get mirex api address error !\n");
        fflush(stdout);
        return 0;
    }
    return 1;
}
