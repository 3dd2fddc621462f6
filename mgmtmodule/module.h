// The command module's own names: message items, product facts, the entry
// points the agent host calls, command tracking and the command processor.
#ifndef VNLX_MGMTMODULE_MODULE_H
#define VNLX_MGMTMODULE_MODULE_H

#include "mgmtmodule/host_api.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Host messages carry wide text as four-byte characters.
static_assert(sizeof(wchar_t) == 4, "wide text must be four bytes a character");

// ---- message items --------------------------------------------------------

class CItem {
public:
    CItem() : NameID(0), Type(0), Size(0), m_Value(nullptr) {}
    CItem(unsigned int nameID, unsigned int type, unsigned int size,
          const unsigned char *value)
        : NameID(nameID), Type(type), Size(size), m_Value(value) {}
    CItem(const CItem &other) = default;
    CItem &operator=(const CItem &other) = default;
    virtual ~CItem() {}

    const unsigned char *Value() const { return m_Value; }
    char *toString(char *buf, int size) const;
    void PrintfValue() const;

    // The value as wide text, read no further than the item's size: the
    // host's value need not carry its terminator inside the item.
    std::wstring wideText() const;
    // The value as a number of the item's type; false (and 0) when absent
    // or shorter than its type.
    bool number(long long *out) const;
    // The value as the 16-bit number a command item is, whatever integer
    // type the host gave it: its first two bytes. An item that is no
    // integer, has no value or is shorter than two bytes is absent: false
    // (and 0).
    bool int16(int16_t *out) const;
    bool uint16(uint16_t *out) const;

    unsigned int NameID;
    unsigned int Type;
    unsigned int Size;

private:
    const unsigned char *m_Value;
};

typedef std::map<int, CItem> ItemMap;

int Pro_PopData(const int *wanted, ItemMap &items, void *message);
int Pro_PopGroupData(const int *wanted, const int *groupWanted, ItemMap &items,
                     void *message);

bool cvt2mb(char **out, const wchar_t *in);
bool cvt2wc(wchar_t **out, const char *in);
bool cvt2wc(wchar_t **out, const char *in, int &size);
bool getLocalTimeInCMFormat(wchar_t *out);
void ConvertLocalTimeToGMTTime(std::string &time);

// ---- product facts --------------------------------------------------------

const int PRODUCT_TEXT_SIZE = 4095;

class CProductInfo {
public:
    CProductInfo();
    int getProductInfo();

    const char *getProductConfigFileName() const { return ProductConfigFileName; }
    const char *getProductVersion() const { return ProductVersion; }
    const char *getComputerName() const { return ComputerName; }
    const char *getOPSConfigFileName() const { return OPSConfigFileName; }
    int getProductID() const { return ProductID; }

    char ProductConfigFileName[PRODUCT_TEXT_SIZE];
    char ProductVersion[PRODUCT_TEXT_SIZE];
    char ProductBuildNumber[PRODUCT_TEXT_SIZE];
    char ServicePack[PRODUCT_TEXT_SIZE];
    char Hotfix[PRODUCT_TEXT_SIZE];
    char ProductLanguageCode[PRODUCT_TEXT_SIZE];
    char MenuVersion[PRODUCT_TEXT_SIZE];
    char ComputerName[PRODUCT_TEXT_SIZE];
    char OPSConfigFileName[PRODUCT_TEXT_SIZE];
    int ProductID;
    int Client_Num;
};

// The host reads the product facts through this layout.
static_assert(offsetof(CProductInfo, OPSConfigFileName) == 8 * PRODUCT_TEXT_SIZE, "layout");
static_assert(offsetof(CProductInfo, ProductID) == 36856, "layout");
static_assert(sizeof(CProductInfo) == 36864, "layout");

// The attached product facts; before any attach, empty ones (no paths,
// product ID 0), with an error line.
const CProductInfo &productFacts();

// ---- entry ----------------------------------------------------------------

struct ProLibInfo {
    void *pfnModMain;
    void *pCommandList;
    void *pfnCmdHandler;
    void *pReserved;
};

static_assert(sizeof(ProLibInfo) == 4 * sizeof(void *), "four words");

enum ModuleStatus {
    Module_Attach = 0,
    Module_Init = 1,
    Module_Active = 2,
    Module_DeInit = 3,
    Module_Detach = 4
};

extern "C" int PL_ProLibInfo(void *hHandle, ProLibInfo *info);
int Mod_Main(unsigned short status, void *reserved);
int Cmd_Handler(unsigned int code, void *data, void *out);

extern CProductInfo *g_ProductInfo;
extern unsigned char g_module_active;
extern OPSManager *g_opsManager;
extern wchar_t wszAgentGUID[37];
extern wchar_t wszDomainGUID[37];
extern wchar_t wszAccount1GUID[370];

// ---- command tracking -----------------------------------------------------

const int MAX_CMD = 9;
extern int cmd_track_states[MAX_CMD];

enum CmdTrackID {
    CTI_DeployAVEngine = 0,
    CTI_DeployAVPattern = 1,
    CTI_StartRealtimeScan = 2,
    CTI_StopRealtimeScan = 3,
    CTI_StartScanNow = 4
};

enum CmdTrackState {
    CTS_Idle = 0,
    CTS_Running = 1,
    CTS_Success = 2,
    CTS_Failed = 3
};

int SetCmdTrackState(CmdTrackID id, CmdTrackState state);
int GetCmdTrackState(CmdTrackID id);
bool IsDupCmdTrack(CmdTrackID id);
// Marks the slot running unless it is running already (then false: a
// duplicate, the slot left as it is); previous gets the state it replaced.
bool ClaimCmdTrack(CmdTrackID id, int *previous);
// Gives a claimed slot back to that state, unless it has moved meanwhile.
void ReleaseCmdTrack(CmdTrackID id, int previous);
int CmdTrackPolling(CmdTrackID id, int count);

// ---- records and statuses -------------------------------------------------

const short CmdStatus_Success = 110;
const short CmdStatus_Failed = 990;
const int AgentRet_Proceed = 3001;

enum RecordType {
    Rec_EventLog = 1501,
    Rec_TrackIDLog = 1503,
    Rec_StatusLog = 1701,
    Rec_VirusLog = 1703,
    Rec_SecurityLog = 1705,
    Rec_WebSecurityLog = 1707,
    Rec_ESVLog = 1717,
    Rec_ESCLog = 1719,
    Rec_ConfigurationData = 2106
};

enum GroupID {
    Group_Component = 3001,
    Group_Pattern = 3002,
    Group_Engine = 3003
};

// Item 51 opens and closes the product's group in a file-blocking command.
const unsigned ITEM_VNLX_GROUP = 51;

// ---- command processor ----------------------------------------------------

class CommandProcessor {
public:
    virtual ~CommandProcessor() {}
    virtual int OnDeployAVEngine(void *data) = 0;
    virtual int OnDeployAVPattern(void *data) = 0;
    virtual int OnStartRealtimeScan(void *data) = 0;
    virtual int OnStopRealtimeScan(void *data) = 0;
    virtual int OnStartScanNow(void *data) = 0;
    virtual int OnStopScanNow(void *data) = 0;
    virtual int OnStartBlockingNow(void *data) = 0;
    virtual int OnStartRedAlert(void *data) = 0;
    virtual int OnStopRedAlert(void *data) = 0;
    virtual int OnGetData(void *data) = 0;
    virtual int OnSetData(void *data) = 0;
    virtual int OnRegisterRequest(void *data, void *out) = 0;
    virtual int OnLogoff(void *data) = 0;
    virtual int OnUnregiser(void *data) = 0;
    virtual int OnChangeServer(void *data) = 0;
    virtual int OnBeforeCommandQuery(void *data) = 0;
    virtual int OnBeforeFirstLogon(void *data) = 0;
    virtual int OnAfterFirstLogon(void *data) = 0;
    virtual int OnDefaultAction(void *data) = 0;

    int ProcessCommand(int code, void *data, void *out);
    static int CmdDispatcher(int code, void *processor, void *data, void *out);
    static int SendTrackIDLog(const wchar_t *guid, short productID, const wchar_t *item12,
                              short f2058, short f2059, const wchar_t *localTime,
                              const wchar_t *f2061, short f2062, unsigned int logCode,
                              const wchar_t *message, const wchar_t *item1005,
                              short commandCode, short status, const wchar_t *computerName,
                              const wchar_t *productVersion, short f2056, unsigned int f2057,
                              short timeZone, short daylight, unsigned char f2067);
};

class CommandProcessorEx : public CommandProcessor {
public:
    ~CommandProcessorEx() override {}
    int OnDeployAVEngine(void *data) override;
    int OnDeployAVPattern(void *data) override;
    int OnStartRealtimeScan(void *data) override;
    int OnStopRealtimeScan(void *data) override;
    int OnStartScanNow(void *data) override;
    int OnStopScanNow(void *data) override;
    int OnStartBlockingNow(void *data) override;
    int OnStartRedAlert(void *data) override;
    int OnStopRedAlert(void *data) override;
    int OnGetData(void *data) override;
    int OnSetData(void *data) override;
    int OnRegisterRequest(void *data, void *out) override;
    int OnLogoff(void *data) override;
    int OnUnregiser(void *data) override;
    int OnChangeServer(void *data) override;
    int OnBeforeCommandQuery(void *data) override;
    int OnBeforeFirstLogon(void *data) override;
    int OnAfterFirstLogon(void *data) override;
    int OnDefaultAction(void *data) override;
};

#endif
