// XML configuration library: opens, parses, saves and closes the product's
// configuration file, and reads and puts single values. Shared by the
// product and the library.
#ifndef VNLX_PLATFORM_VNLXCXML_H
#define VNLX_PLATFORM_VNLXCXML_H

#include <cstdint>

class CXMLObject;

extern "C" {
// A small non-zero handle, 0 on failure. write: 0 read, 1 write; opening for
// writing never truncates the file.
int32_t openXMLFile(const char *path, int32_t write, int16_t one, int32_t flags);
// 0 and a new document object in *doc; non-zero on failure.
int32_t readXMLFile(int32_t handle, CXMLObject **doc);
// 0 when the document was written to the file.
int32_t writeXMLFile(int32_t handle, CXMLObject *doc);
void closeXMLFile(int32_t handle);

int getValue(CXMLObject *doc, const char *group, const char *key, char **value, int *len);
int putValue(CXMLObject *doc, const char *group, const char *key, const char *value);
void setDebugLevel(int level);

// Trace level of getValue and putValue; defined by the library.
extern int g_iDbgLevel;
}

#endif
