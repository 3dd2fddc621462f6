// What the management-agent host provides to the command module: the
// message calls, the profile and action calls, and the product control
// classes. The module is built with these names left undefined and takes
// them from the host process when it is loaded; the host (and its test
// stand-in) defines them from this same header, so both sides agree on
// every signature and on the layout of the classes the module constructs.
#ifndef VNLX_MGMTMODULE_HOST_API_H
#define VNLX_MGMTMODULE_HOST_API_H

#include <ctime>
#include <cwchar>
#include <string>

// Result of En_Msg_Pop_Blob once the message has no further item.
const int EN_MSG_NO_MORE_ITEMS = -1006;

// Action codes of En_Action_Info.
enum EnActionCode {
    Query_GUID = 1001,        // p1 char** (freed with delete[]), p2 int* length
    Notify_ActiveDone = 1008,
    Set_ProductID = 1009,     // p1 short*
    Set_ComputerName = 1010   // p1 wchar_t*
};

// Item type codes of the host's messages.
enum ItemType {
    Type_String = 1,
    Type_WString = 2,
    Type_Byte = 3,
    Type_Int16 = 4,
    Type_UInt16 = 5,
    Type_Int32 = 6,
    Type_UInt32 = 7
};

int En_Msg_CreateHandle(void **handle);
int En_Msg_CloseHandle(void *handle);
// 0 = sent.
int En_Msg_Send(void *agent, void *handle, int a, int b);
// The next item of the message; EN_MSG_NO_MORE_ITEMS once none is left. The
// value stays valid until the message is closed.
int En_Msg_Pop_Blob(void *handle, unsigned *id, unsigned *type,
                    const unsigned char **value, unsigned *size);
int En_Msg_Push_WString(void *handle, unsigned id, const wchar_t *value);
int En_Msg_Push_Int16(void *handle, unsigned id, short value);
int En_Msg_Push_UInt16(void *handle, unsigned id, unsigned short value);
int En_Msg_Push_Int32(void *handle, unsigned id, int value);
int En_Msg_Push_UInt32(void *handle, unsigned id, unsigned value);
int En_Msg_Push_Byte(void *handle, unsigned id, const unsigned char *value, unsigned count);
int En_Msg_Push_Blob(void *handle, unsigned id, unsigned type, const void *value,
                     unsigned length);
// open 1 opens the group, 0 closes it; groups nest.
int En_Msg_PushGroup(void *handle, unsigned id, short open);

int En_Action_Info(void *agent, int code, void *p1, void *p2);
// Above 0: the number of text bytes written to out.
int En_Encrypt_Str(const char *in, char *out, int size);

// 0 = found.
int En_Get_Private_Profile_String(const char *section, const char *key, char *buf,
                                  int size, const char *file);
int En_Get_Private_Profile_Int(const char *section, const char *key, int *value,
                               const char *file);
// Create or replace one key.
int En_Write_Private_Profile_String(const char *section, const char *key,
                                    const char *value, const char *file);
int En_Write_Private_Profile_Int(const char *section, const char *key, int value,
                                 const char *file);

// Non-zero ends the module's active state; set by the host from any thread.
extern volatile int recv_cmagent_abort;

class CMAgent {
public:
    CMAgent() : m_iTimeout(120), m_iInterval(60), m_iRetry(0), m_bEnabled(true) {}
    ~CMAgent() {}

    // Refreshes the management server's public key.
    int GetPublicKeySSO();

    static void *m_hHandle;

private:
    int m_iTimeout;
    int m_iInterval;
    int m_iRetry;
    bool m_bEnabled;
};

class CApr {
public:
    static void Sleep(unsigned long ms);
    static int snprintf(char *buf, unsigned size, const char *format, ...)
        __attribute__((format(printf, 3, 4)));
};

class ServiceManager {
public:
    // A new object; the caller deletes it.
    static ServiceManager *instance();
    ~ServiceManager() {}

    bool enableRealtimeScan();      // true = done
    bool disableRealtimeScan();
    bool startScanning();
    bool stopScanning();
    int checkProcess(std::string name);   // 0 = not running
    int checkUpdateProcess();             // non-zero = an update runs
    bool checkMIREXAPP();                 // true = the scan application is up

private:
    ServiceManager() {}
};

class UpdateManager {
public:
    UpdateManager() {}
    ~UpdateManager() {}
    int update(const char *argument);
};

class DenyWriteSettings {
public:
    std::string m_strDenyWrite;
    std::string m_strFileNames;
};

class OPSSettings {
public:
    OPSSettings() : m_iReserved(0) {}
    ~OPSSettings() {}

    std::string m_strRedAlertID;
    int m_iReserved;
    DenyWriteSettings m_denyWrite;
};

class OPSManager {
public:
    OPSManager() { m_settings.m_strRedAlertID = ""; }
    ~OPSManager() {}

    int StartBlockingNow(const char *opsFile);   // 0 = done
    int StopOPS();                               // 0 = done
    static time_t GetIssueTime(std::string issueTime);

private:
    OPSSettings m_settings;
    std::string m_strOpsFile;
};

class Configurator {
public:
    // Shared per process, never freed.
    static Configurator *instance(std::string path);

    int ValidateConfigFile();     // non-zero = valid
    int BackupFile();             // non-zero = done
    int RollBackConfigFile();     // non-zero = done
    std::string getDataString();
    bool ConfigurationReplicationFromCM(std::string data);
    bool flush(std::string srcType);

private:
    explicit Configurator(const std::string &path) : m_strPath(path) {}
    std::string m_strPath;
    std::string m_strPending;
    bool m_bPending = false;
};

#endif
