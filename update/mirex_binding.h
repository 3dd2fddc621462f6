// Binding of the scan-engine library, which is loaded at run time from the
// install directory and stays loaded until the process ends.
#ifndef VNLX_UPDATE_MIREX_BINDING_H
#define VNLX_UPDATE_MIREX_BINDING_H

#include "platform/libmirex/mirex.h"

#include <string>

// The library handle and one pointer per entry point; zero at start. A
// failed binding leaves what it found so far; nothing closes the handle.
struct MirexEntries {
    void *handle;
#define MIREX_MEMBER(name, type) type name;
    MIREX_ENTRY_POINTS(MIREX_MEMBER)
#undef MIREX_MEMBER
};
extern MirexEntries MirexEntryTable;

// installDir without one trailing '/', followed by "/libmirex.so".
std::string MirexLibraryPath(const char *installDir);

// Opens the library in installDir (RTLD_NOW) and looks up every entry point
// in order, stopping at the first missing one. 1 when all were found; else
// "get mirex api address error !" on standard output and 0. Each call opens
// and looks up again.
int LoadMIrexLibrary(const char *installDir);

#endif
