// Binding of the XML configuration library, loaded by name at run time.
// Every call into the library made through this class runs under one
// process-wide mutex.
#ifndef VNLX_COMMON_PARSEINI_H
#define VNLX_COMMON_PARSEINI_H

#include <cstdint>

class CXMLObject;

class CParseIni {
public:
    CParseIni();
    virtual ~CParseIni();

    CParseIni(const CParseIni &) = delete;
    CParseIni &operator=(const CParseIni &) = delete;

    int IU_Init();
    int IU_OpenFile(const char *path, int write);
    int IU_ReadFile();
    int IU_WriteFile();
    int IU_CloseFile();
    // Texts are malloc'd; the caller frees them. Null when absent.
    char *IU_GetStr(const char *group, const char *key);
    char *IU_GetNumStr(const char *group, const char *key);
    char *IU_GetHexNumStr(const char *group, const char *key);
    int IU_WriteStr(const char *group, const char *key, const char *value);

private:
    char *getChecked(const char *function, const char *group, const char *key,
                     bool (*allowed)(char));

    int32_t m_fileHandle;
    void *m_handle;
    CXMLObject *m_pobjCXMLObject;
};

#endif
