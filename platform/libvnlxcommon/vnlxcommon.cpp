// The product's common library stand-in: the configuration opener, on the
// XML configuration library.
#include "platform/libvnlxcommon/vnlxcommon.h"

#include "common/paths.h"
#include "platform/libvnlxcxml/vnlxcxml.h"
#include "platform/libxmlface/xmlface.h"

extern "C" int InitVnlxConfig(CXMLObject **document)
{
    if (!document)
        return 0;
    *document = nullptr;
    int32_t handle = openXMLFile(VNLX_CONFIG_FILE, 0, 1, 0);
    if (handle == 0)
        return 0;
    CXMLObject *doc = nullptr;
    if (readXMLFile(handle, &doc) != 0) {
        // A failed read may still have delivered part of a document.
        delete doc;
        closeXMLFile(handle);
        return 0;
    }
    *document = doc;
    return handle;
}

extern "C" void CloseVnlxConfig(int handle)
{
    closeXMLFile(handle);
}
