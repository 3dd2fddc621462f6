// The face the agent host sees: entry table, life cycle, command dispatch,
// command tracking and the result record that ends every command.
#include "mgmtmodule/module.h"
#include "mgmtmodule/modlog.h"

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/timeb.h>

// Stays null until Module_Attach creates it; nothing in this file frees it. Module_Init reads the
// facts through productFacts() rather than through this pointer.
CProductInfo *g_ProductInfo = nullptr;
unsigned char g_module_active = 0;
// Holds one CmdTrackState per CmdTrackID, indexed by the ID; every slot starts at CTS_Idle (0).
int cmd_track_states[MAX_CMD] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
OPSManager *g_opsManager = new OPSManager;
wchar_t wszAgentGUID[37];
wchar_t wszDomainGUID[37];
wchar_t wszAccount1GUID[370];

// These are the codes handed to the host by PL_ProLibInfo, and the 0 ends the list. Each one has a
// case in CmdDispatcher. The dispatcher also handles 2001 to 2006 and 4001 to 4003, which are not
// listed here.
static int s_commandList[] = {1103, 1101, 1005, 1007, 1001, 1003, 1009, 2111, 2113, 2105, 2107, 0};

extern "C" int PL_ProLibInfo(void *hHandle, ProLibInfo *info)
{
    MOD_DEBUGF("PL_ProLibInfo", "hHandle=%p", hHandle);
    // With a null info the host still gets 0, and nothing is filled in.
    if (!info)
        return 0;
    info->pfnModMain = (void *)&Mod_Main;
    info->pCommandList = (void *)s_commandList;
    info->pfnCmdHandler = (void *)&Cmd_Handler;
    info->pReserved = nullptr;
    return 0;
}

int Mod_Main(unsigned short status, void *)
{
    static const char fn[] = "Mod_Main";
    // Runs on every status, so the environment's locale is in force before Module_Init converts
    // the computer name to wide text.
    const char *locale = setlocale(LC_ALL, "");
    MOD_DEBUGF(fn, "SysLocale = %s", locale ? locale : "(null)");
    switch (status) {
    case Module_Attach:
        MOD_DEBUG(fn, "Module_Attach");
        g_ProductInfo = new CProductInfo;
        g_ProductInfo->getProductInfo();
        MOD_DEBUGF(fn, "CMAgent::m_hHandle = (%p:%X)", CMAgent::m_hHandle,
                   (unsigned)(uintptr_t)CMAgent::m_hHandle);
        MOD_DEBUG(fn, "Module_Attach DONE");
        break;
    case Module_Init: {
        MOD_DEBUG(fn, "Module_Init");
        const CProductInfo &facts = productFacts();
        int productID = 0;
        En_Get_Private_Profile_Int("Product_Info", "ProductID", &productID,
                                   facts.getProductConfigFileName());
        // Truncates to 16 bits, so 70000 becomes 4464. productID starts at 0 and stays 0 if the
        // profile call writes nothing.
        short id16 = (short)productID;
        En_Action_Info(CMAgent::m_hHandle, Set_ProductID, &id16, nullptr);
        wchar_t *name = nullptr;
        if (cvt2wc(&name, facts.getComputerName()))
            En_Action_Info(CMAgent::m_hHandle, Set_ComputerName, name, nullptr);
        else
            MOD_ERRORF("%s: Error: computer name not converted", fn);
        // Runs on both branches; when the conversion left name null, free does nothing.
        free(name);
        MOD_DEBUG(fn, "Module_Init DONE");
        break;
    }
    case Module_Active:
        // Set before the wait below, which holds this host thread until recv_cmagent_abort turns
        // nonzero. The flag is checked once a second, and Notify_ActiveDone is sent only after
        // that.
        g_module_active = 1;
        MOD_DEBUG(fn, "Module_Active");
        // Set by another host thread: read afresh at every round.
        while (__atomic_load_n(&recv_cmagent_abort, __ATOMIC_SEQ_CST) == 0)
            CApr::Sleep(1000);
        En_Action_Info(CMAgent::m_hHandle, Notify_ActiveDone, nullptr, nullptr);
        MOD_DEBUG(fn, "Module_Active DONE");
        break;
    case Module_DeInit:
        g_module_active = 0;
        MOD_DEBUG(fn, "Module_DeInit");
        break;
    case Module_Detach:
        MOD_DEBUG(fn, "Module_Detach");
        break;
    default:
        MOD_DEBUGF(fn, "Not support Status %d.", (int)status);
        break;
    }
    return 0;
}

int Cmd_Handler(unsigned int code, void *data, void *out)
{
    MOD_DEBUGF("Cmd_Handler", "cmd_id=(%d)", (int)code);
    // A fresh processor for each command, so no state survives between commands.
    CommandProcessorEx processor;
    return processor.ProcessCommand((int)code, data, out);
}

int CommandProcessor::ProcessCommand(int code, void *data, void *out)
{
    return CmdDispatcher(code, this, data, out);
}

int CommandProcessor::CmdDispatcher(int code, void *processor, void *data, void *out)
{
    // The caller must pass a real CommandProcessor, since the void pointer is cast back without a
    // check.
    CommandProcessor *p = static_cast<CommandProcessor *>(processor);
    switch (code) {
    case 1103: return p->OnDeployAVEngine(data);
    case 1101: return p->OnDeployAVPattern(data);
    case 1005: return p->OnStartRealtimeScan(data);
    case 1007: return p->OnStopRealtimeScan(data);
    case 1001: return p->OnStartScanNow(data);
    case 1003: return p->OnStopScanNow(data);
    case 1009: return p->OnStartBlockingNow(data);
    case 2111: return p->OnStartRedAlert(data);
    case 2113: return p->OnStopRedAlert(data);
    case 2105: return p->OnGetData(data);
    case 2107: return p->OnSetData(data);
    case 2001: return p->OnRegisterRequest(data, out);
    case 2002: return p->OnLogoff(data);
    case 2003: return p->OnUnregiser(data);
    case 2006: return p->OnChangeServer(data);
    case 4001: return p->OnBeforeCommandQuery(data);
    case 4002: return p->OnBeforeFirstLogon(data);
    case 4003: return p->OnAfterFirstLogon(data);
    // Any code with no case above lands here; CommandProcessorEx logs it and returns 0.
    default: return p->OnDefaultAction(data);
    }
}

int CommandProcessorEx::OnDefaultAction(void *)
{
    MOD_DEBUG("CommandProcessorEx::OnDefaultAction", "DefaultAction");
    return 0;
}

static bool validSlot(int id)
{
    return id >= 0 && id < MAX_CMD;
}

// The slots stay a plain int array for the host, which writes them from its
// own threads; every access here is atomic.
static int loadSlot(int id)
{
    return __atomic_load_n(&cmd_track_states[id], __ATOMIC_SEQ_CST);
}

static void storeSlot(int id, int state)
{
    __atomic_store_n(&cmd_track_states[id], state, __ATOMIC_SEQ_CST);
}

static bool exchangeSlot(int id, int *expected, int state)
{
    return __atomic_compare_exchange_n(&cmd_track_states[id], expected, state, false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

int SetCmdTrackState(CmdTrackID id, CmdTrackState state)
{
    static const char fn[] = "SetCmdTrackState";
    MOD_DEBUG(fn, "Enter");
    // The previous state is logged before validation, so an out-of-range ID logs prev as -1 and
    // then fails with -1.
    int prev = validSlot(id) ? loadSlot(id) : -1;
    MOD_DEBUGF(fn, "MAX_CMD(%d), cmdidx(%d), state(%d), prev(%d)", MAX_CMD, (int)id,
               (int)state, prev);
    if (!validSlot(id))
        return -1;
    storeSlot(id, state);
    return 0;
}

int GetCmdTrackState(CmdTrackID id)
{
    static const char fn[] = "GetCmdTrackState";
    MOD_DEBUG(fn, "Enter");
    int state = validSlot(id) ? loadSlot(id) : -1;
    MOD_DEBUGF(fn, "MAX_CMD(%d), cmdidx(%d), state(%d)", MAX_CMD, (int)id, state);
    return state;
}

bool IsDupCmdTrack(CmdTrackID id)
{
    MOD_DEBUG("IsDupCmdTrack", "Enter");
    return GetCmdTrackState(id) == CTS_Running;
}

// The duplicate test and the marking in one step, so that of two commands
// arriving together on two host threads exactly one takes the slot.
bool ClaimCmdTrack(CmdTrackID id, int *previous)
{
    static const char fn[] = "ClaimCmdTrack";
    MOD_DEBUG(fn, "Enter");
    *previous = -1;
    if (!validSlot(id))
        return false;
    int state = loadSlot(id);
    // When the exchange fails, it writes the slot's current value into state and the loop tests
    // again. Example: a slot at CTS_Success (2) becomes CTS_Running and previous becomes 2. If
    // another thread marks it running first, the loop ends and the claim returns false.
    while (state != CTS_Running) {
        if (exchangeSlot(id, &state, CTS_Running)) {
            MOD_DEBUGF(fn, "MAX_CMD(%d), cmdidx(%d), state(%d), prev(%d)", MAX_CMD, (int)id,
                       (int)CTS_Running, state);
            *previous = state;
            return true;
        }
    }
    return false;
}

void ReleaseCmdTrack(CmdTrackID id, int previous)
{
    int state = CTS_Running;
    // The slot returns to the earlier state only while it still reads CTS_Running. A CTS_Success
    // or CTS_Failed written by the host in the meantime stays.
    if (validSlot(id) && previous >= 0)
        exchangeSlot(id, &state, previous);
}

int CmdTrackPolling(CmdTrackID id, int count)
{
    static const char fn[] = "CmdTrackPolling";
    MOD_DEBUG(fn, "Enter");
    // Returns 0 on success, 1 on failure, 2 when count runs out, and 4 on a bad ID, a negative
    // count or an unexpected state. With count 3, a slot still running gives four polls, about 8
    // seconds, then 2; with count 0 it gives one poll.
    int result = 4;
    if (!validSlot(id) || count < 0)
        return result;
    for (;;) {
        CApr::Sleep(2000);
        // Written by the host from outside; read afresh at every poll.
        int state = loadSlot(id);
        if (state == CTS_Success) {
            MOD_DEBUGF(fn, "Command Tracking[%d] success", (int)id);
            result = 0;
            break;
        }
        if (state == CTS_Failed) {
            MOD_DEBUGF(fn, "Command Tracking[%d] failed", (int)id);
            result = 1;
            break;
        }
        if (state != CTS_Running) {
            MOD_ERRORF("%s: Error: Command Tracking[%d] state conflict", fn, (int)id);
            result = 4;
            break;
        }
        if (count <= 0) {
            result = 2;
            break;
        }
        count--;
    }
    // Reached on every exit from the loop, including a conflict, so the slot is idle again
    // afterwards. The early return for a bad ID skips it.
    storeSlot(id, CTS_Idle);
    return result;
}

int CommandProcessor::SendTrackIDLog(const wchar_t *guid, short productID, const wchar_t *item12,
                                     short f2058, short f2059, const wchar_t *localTime,
                                     const wchar_t *f2061, short f2062, unsigned int logCode,
                                     const wchar_t *message, const wchar_t *item1005,
                                     short commandCode, short status,
                                     const wchar_t *computerName,
                                     const wchar_t *productVersion, short f2056,
                                     unsigned int f2057, short timeZone, short daylight,
                                     unsigned char f2067)
{
    static const char fn[] = "SendTrackIDLog";
    MOD_DEBUG(fn, "Enter");
    void *h = nullptr;
    En_Msg_CreateHandle(&h);
    if (!h) {
        MOD_ERRORF("%s: Error: En_Msg_CreateHandle() gave no message", fn);
        MOD_DEBUG(fn, "Out");
        return -1;
    }
    // Item 11 carries the record type and is pushed first, before the record's own items.
    En_Msg_Push_UInt16(h, 11, Rec_TrackIDLog);
    En_Msg_Push_WString(h, 1001, guid);
    En_Msg_Push_Int16(h, 2021, productID);
    En_Msg_Push_WString(h, 2055, item12);
    En_Msg_Push_Int16(h, 2058, f2058);
    En_Msg_Push_Int16(h, 2059, f2059);
    En_Msg_Push_WString(h, 2001, localTime);
    En_Msg_Push_WString(h, 2061, f2061);
    En_Msg_Push_Int16(h, 2062, f2062);
    En_Msg_Push_UInt32(h, 2063, logCode);
    En_Msg_Push_WString(h, 2064, message);
    En_Msg_Push_WString(h, 1005, item1005);
    En_Msg_Push_Int16(h, 2065, commandCode);
    En_Msg_Push_Int16(h, 2066, status);
    En_Msg_Push_WString(h, 2008, computerName);
    En_Msg_Push_WString(h, 2014, productVersion);
    En_Msg_Push_Int16(h, 2056, f2056);
    En_Msg_Push_UInt32(h, 2057, f2057);
    En_Msg_Push_Int16(h, 2002, timeZone);
    En_Msg_Push_Int16(h, 2060, daylight);
    // The byte goes in by address with a length of 1, which is why f2067 is taken as a local copy.
    En_Msg_Push_Byte(h, 2067, &f2067, 1);
    int ret = En_Msg_Send(CMAgent::m_hHandle, h, 0, 0);
    if (ret != 0)
        MOD_ERRORF("%s: Error: En_Msg_Send() ret=[%d]", fn, ret);
    // Closed whether or not the send succeeded. The result is the send's code, and -1 only when no
    // handle was made.
    En_Msg_CloseHandle(h);
    MOD_DEBUG(fn, "Out");
    return ret;
}
