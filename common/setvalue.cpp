#include "common/setvalue.h"

#include "common/dbglog.h"
#include "common/paths.h"
#include "common/atomic_file.h"
#include "platform/libvnlxcxml/vnlxcxml.h"
#include "platform/libxmlface/xmlface.h"

#include <cstdio>
#include <unistd.h>

namespace {

const char kBackupFile[] = VNLX_CONFIG_FILE ".bak";

void failure(const char *what, const char *consequence)
{
    fprintf(stderr,
            "Unable to %s the vnlx configuration file " VNLX_CONFIG_FILE
            ". It may be %s. Please replace the file and try again. "
            "Type man qkvnlx.xml for more information.\n",
            what, consequence);
    fflush(stderr);
}

} // namespace

bool setValue(std::string value, std::string group, std::string name)
{
    if (g_dbglog)
        g_dbglog->debugLog("setValue", "Enter");

    int32_t handle = openXMLFile(VNLX_CONFIG_FILE, 1, 1, 2);
    if (handle == 0) {
        failure("open", "missing");
        return false;
    }

    CXMLObject *doc = nullptr;
    if (readXMLFile(handle, &doc) != 0) {
        failure("read", "corrupted");
        delete doc;
        closeXMLFile(handle);
        return false;
    }

    if (putValue(doc, group.c_str(), name.c_str(), value.c_str()) != 0) {
        failure("update", "corrupted");
        delete doc;
        closeXMLFile(handle);
        return false;
    }

    // The file on disk is still the one read above, so the copy keeps the
    // configuration as it was before this change. Copied here rather than
    // by a shell command: no command text to build or overflow. A failed
    // copy does not stop the change.
    if (CopyFile(kBackupFile, VNLX_CONFIG_FILE) != 0 && g_dbglog)
        g_dbglog->warningLog("setValue: backup to %s failed", kBackupFile);
    sync();

    if (writeXMLFile(handle, doc) != 0) {
        failure("save", "corrupted");
        delete doc;
        closeXMLFile(handle);
        return false;
    }
    closeXMLFile(handle);
    delete doc;
    return true;
}
