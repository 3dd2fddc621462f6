// Commands on the scanner and on updates: deploy engine and pattern,
// real-time scanning on and off, start and stop a manual scan.
#include "mgmtmodule/frame.h"
#include "mgmtmodule/modlog.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Failure text sent when the tracking slot is already taken.
const wchar_t DUPLICATE_MESSAGE[] =
    L"The requested command was not executed successfully: Duplicate command found.";

// Static description of one tracked command. code is the command code of the result record, slot
// is the tracking slot claimed for it, and budget is what CmdTrackPolling is given to wait with.
struct ScanCommand {
    short code;
    const char *fullName;
    const char *shortName;
    const int *wanted;
    CmdTrackID slot;
    int budget;
    unsigned int logCode;
    const wchar_t *success;
    const wchar_t *failure;
};

const int WANTED_ENGINE[] = {1001, 12, 1002, 1003, 1004, 1005, 1138, 0};
const int WANTED_PATTERN[] = {1001, 12, 1002, 1006, 1007, 1003, 1004, 1005, 1138, 0};
const int WANTED_SCAN[] = {1001, 12, 1002, 1005, 0};

const ScanCommand DEPLOY_ENGINE = {
    1103, "CommandProcessorEx::OnDeployAVEngine", "DeployAVEngine", WANTED_ENGINE,
    CTI_DeployAVEngine, 600, 0x4000001,
    L"The entity has successfully received the command: Deploy engine.",
    L"The requested command was not executed successfully: Unable to deploy engine. Please view "
    L"the Varnell system logs for detailed information."};
const ScanCommand DEPLOY_PATTERN = {
    1101, "CommandProcessorEx::OnDeployAVPattern", "DeployAVPattern", WANTED_PATTERN,
    CTI_DeployAVPattern, 600, 0x4000001,
    L"The entity has successfully received the command: Deploy pattern files/cleanup templates.",
    L"The requested command was not executed successfully: Unable to deploy pattern "
    L"files/cleanup templates. Please view the Varnell system logs for detailed information."};
const ScanCommand START_REALTIME = {
    1005, "CommandProcessorEx::OnStartRealtimeScan", "StartRealtimeScan", WANTED_SCAN,
    CTI_StartRealtimeScan, 45, 0x400000e,
    L"The entity has successfully received the command: Enable real-time scan.",
    L"The requested command was not executed successfully: Unable to enable real-time scan."};
const ScanCommand STOP_REALTIME = {
    1007, "CommandProcessorEx::OnStopRealtimeScan", "StopRealtimeScan", WANTED_SCAN,
    CTI_StopRealtimeScan, 45, 0x400000f,
    L"The entity has successfully received the command: Disable real-time scan.",
    L"The requested command was not executed successfully: Unable to disable real-time scan."};
const ScanCommand START_SCAN = {
    1001, "CommandProcessorEx::OnStartScanNow", "StartScanNow", WANTED_SCAN, CTI_StartScanNow,
    30, 0x4000003, L"The entity has successfully received the command: Start Scan Now.",
    L"The requested command was not executed successfully: Unable to start Scan Now. Please "
    L"view the Varnell system logs for detailed information."};
// Only the names, item list, code, log code and texts of this entry are used; OnStopScanNow
// neither claims nor polls a slot.
const ScanCommand STOP_SCAN = {
    1003, "CommandProcessorEx::OnStopScanNow", "StopScanNow", WANTED_SCAN, CTI_StartScanNow, 0,
    0x4000004, L"The entity has successfully received the command: Stop Scan Now.",
    L"The requested command was not executed successfully: Unable to stop Scan Now. Please "
    L"view the Varnell system logs for detailed information."};

// True when the text holds the argument's field separator or a control
// character (a line break would end the argument early for its reader).
bool splitsArgument(const std::string &text)
{
    // "src|x" and "src\n" split an argument; a plain "srcA" does not.
    for (unsigned char c : text)
        if (c == '|' || (c >= 0x01 && c <= 0x1f) || c == 0x7f)
            return true;
    return false;
}

// The update argument: the source, then the component word. A source that
// is missing, or holds the field separator or a control character, is
// refused, so that the server's text cannot add or move fields of the
// argument.
bool updateArgument(CommandFrame &frame, const char *component, std::string *argument)
{
    const wchar_t *source = frame.text(1003);
    if (!source || !*source) {
        MOD_ERRORF("%s: Error: no update source", frame.name());
        return false;
    }
    char *mb = nullptr;
    bool ok = cvt2mb(&mb, source);
    std::string text = mb ? mb : "";
    free(mb);
    if (!ok || text.empty() || splitsArgument(text)) {
        MOD_ERRORF("%s: Error: invalid update source", frame.name());
        return false;
    }
    *argument = text + component;
    return true;
}

// Runs an engine or pattern deployment: checks the source, claims the slot, starts the update and
// polls the slot for the outcome. Exactly one result record is sent per started frame.
int deploy(void *data, const ScanCommand &cmd, const char *component)
{
    CommandFrame frame(cmd.fullName, data);
    if (!frame.start(cmd.shortName, cmd.wanted))
        return 0;

    const wchar_t *message = cmd.failure;
    short status = CmdStatus_Failed;
    ServiceManager *service = ServiceManager::instance();
    std::string argument;
    int previous = -1;
    // The source is checked before the slot is taken, so a refused command
    // never holds it. The slot is claimed before the update check: a second
    // deployment arriving meanwhile finds it taken.
    bool claimed = false;
    if (updateArgument(frame, component, &argument)) {
        claimed = ClaimCmdTrack(cmd.slot, &previous);
        // A nonzero check means an update is already running, so the slot is released back to its
        // previous state and the command is reported as a duplicate.
        if (claimed && service->checkUpdateProcess() != 0) {
            ReleaseCmdTrack(cmd.slot, previous);
            claimed = false;
        }
        if (!claimed) {
            MOD_DEBUGF(frame.name(), "Duplicate command track[%d] exist", (int)cmd.slot);
            message = DUPLICATE_MESSAGE;
        }
    }
    if (claimed) {
        MOD_DEBUGF(frame.name(), "Invoke update() arg=%s", argument.c_str());
        UpdateManager updater;
        // The update call's own result is not looked at; only the polling of the slot decides
        // success.
        updater.update(argument.c_str());
        if (CmdTrackPolling(cmd.slot, cmd.budget) == 0) {
            message = cmd.success;
            status = CmdStatus_Success;
        }
    }
    frame.sendResult(cmd.code, cmd.logCode, message, status);
    delete service;
    return 0;
}

// What a tracked service command asks of the host; false when the host
// refused at once (nothing to poll for).
typedef bool (*ServiceAction)(ServiceManager *service);

bool enableRealtime(ServiceManager *service)
{
    return service->enableRealtimeScan();
}

bool disableRealtime(ServiceManager *service)
{
    return service->disableRealtimeScan();
}

// The scan's own start result is not looked at: the tracking slot tells.
bool startScan(ServiceManager *service)
{
    service->startScanning();
    return true;
}

// Shared body of the real-time and scan-now commands: claims the slot, runs the action, then polls
// the slot within the command's budget.
int serviceCommand(void *data, const ScanCommand &cmd, const char *invoke, ServiceAction action)
{
    CommandFrame frame(cmd.fullName, data);
    if (!frame.start(cmd.shortName, cmd.wanted))
        return 0;

    const wchar_t *message = cmd.failure;
    short status = CmdStatus_Failed;
    // Stays null when the claim fails; deleting null does nothing.
    ServiceManager *service = nullptr;
    int previous = -1;
    if (!ClaimCmdTrack(cmd.slot, &previous)) {
        MOD_DEBUGF(frame.name(), "Duplicate command track[%d] exist", (int)cmd.slot);
        message = DUPLICATE_MESSAGE;
    } else {
        MOD_DEBUG(frame.name(), invoke);
        service = ServiceManager::instance();
        if (!action(service)) {
            // When the host refuses at once, the slot is set back to idle so later commands can
            // claim it.
            SetCmdTrackState(cmd.slot, CTS_Idle);
        } else if (CmdTrackPolling(cmd.slot, cmd.budget) == 0) {
            message = cmd.success;
            status = CmdStatus_Success;
        }
    }
    frame.sendResult(cmd.code, cmd.logCode, message, status);
    delete service;
    return 0;
}

} // namespace

int CommandProcessorEx::OnDeployAVEngine(void *data)
{
    return deploy(data, DEPLOY_ENGINE, "|UPDATE_ENGINE");
}

int CommandProcessorEx::OnDeployAVPattern(void *data)
{
    return deploy(data, DEPLOY_PATTERN, "|UPDATE_PATTERN");
}

int CommandProcessorEx::OnStartRealtimeScan(void *data)
{
    return serviceCommand(data, START_REALTIME, "invoke service->enableRealtimeScan()",
                          enableRealtime);
}

int CommandProcessorEx::OnStopRealtimeScan(void *data)
{
    return serviceCommand(data, STOP_REALTIME, "invoke service->disableRealtimeScan()",
                          disableRealtime);
}

int CommandProcessorEx::OnStartScanNow(void *data)
{
    return serviceCommand(data, START_SCAN, "invoke service->startScanning()", startScan);
}

int CommandProcessorEx::OnStopScanNow(void *data)
{
    const ScanCommand &cmd = STOP_SCAN;
    CommandFrame frame(cmd.fullName, data);
    if (!frame.start(cmd.shortName, cmd.wanted))
        return 0;

    MOD_DEBUG(frame.name(), "invoke service->stopScanning()");
    ServiceManager *service = ServiceManager::instance();
    service->stopScanning();
    int retval = 1;
    int retry = 30;
    // Up to 31 checks, 4 seconds apart, so at most 124 seconds before failure is reported.
    for (; retry >= 0; retry--) {
        CApr::Sleep(4000);
        // A 0 from the process check ends the wait with success.
        if (service->checkProcess("vnlx_manual_scan") == 0) {
            retval = 0;
            break;
        }
    }
    short status = retval == 0 ? CmdStatus_Success : CmdStatus_Failed;
    // When every check fails, retry ends at -1.
    MOD_DEBUGF(frame.name(), "retval(%d), retry(%d), n16CmdStatusCode(%d)", retval, retry,
               (int)status);
    frame.sendResult(cmd.code, cmd.logCode, retval == 0 ? cmd.success : cmd.failure, status);
    delete service;
    return 0;
}
