/*
 * Carries one command-line run: setOptionFlag gathers options into two bit words, initialize loads
 * the configuration, and run turns the words into one option word and performs at most one
 * matching action. Most actions call helpers or send a single message to the scan application
 * through sendToServer, which uses the CIpc member and reaches the server again for each message.
 * Also holds the SIGTERM handler that restores terminal echo, an int-to-text helper, and an error
 * printer that writes to standard error and syslog.
 */
#include "frontend/control.h"

#include "common/atomic_file.h"
#include "common/dbglog.h"
#include "common/paths.h"
#include "common/run_program.h"
#include "frontend/ipc_msg.h"
#include "frontend/options.h"
#include "frontend/password.h"
#include "frontend/process.h"
#include "frontend/register.h"
#include "frontend/schedule.h"
#include "frontend/update_cmd.h"
#include "logs/purge_logs.h"
#include "logs/vmt.h"
#include "update/pattern_refresh.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

// Read by setConsolePort and the VMT configuration case of run; it is separate from
// m_strOptionArg, which only the three-argument setOptionFlag fills.
std::string g_strOptArg;

namespace {

// The port tool's command line was once built as text limited to 254
// characters; the port text keeps the room it had there.
const size_t kPortArgLimit = 206;

} // namespace

// g_dbglog must already exist: this constructor and the other CControl methods call it without a
// null check.
CControl::CControl() : m_pszName(nullptr), m_ulOptionLow(0), m_ulOptionHigh(0)
{
    g_dbglog->writeLog(5, "%s: Enter", "CControl::CControl");
}

CControl::~CControl()
{
    g_dbglog->writeLog(5, "%s: Enter", "CControl::~CControl");
}

int CControl::initialize(char *name)
{
    g_dbglog->writeLog(5, "%s: Enter", "CControl::initialize");
    // Only the pointer is kept, so the name must outlive the object.
    m_pszName = name;
    return m_objCConfig.initialize(VNLX_CONFIG_FILE) == 0 ? 0 : -1;
}

void CControl::setOptionFlag(uint32_t low, uint32_t high)
{
    g_dbglog->writeLog(5, "%s: Enter", "CControl::setOptionFlag");
    // Bits are only ever OR-ed in, never cleared, so several options given in one run reach run's
    // switch together as one combined word.
    m_ulOptionLow |= low;
    m_ulOptionHigh |= high;
}

void CControl::setOptionFlag(uint32_t low, uint32_t high, const std::string &arg)
{
    setOptionFlag(low, high);
    // A later argument replaces an earlier one; OPT_PURGELOGS reads it in run.
    m_strOptionArg = arg;
}

bool CControl::isSet(uint32_t low, uint32_t high)
{
    g_dbglog->writeLog(5, "%s: Enter", "CControl::isSet");
    // True when any one of the given bits is set; low bits are tested only against the low word
    // and high bits only against the high word.
    return ((low & m_ulOptionLow) | (high & m_ulOptionHigh)) != 0;
}

int CControl::sendToServer(uint32_t msgNo, int32_t value)
{
    g_dbglog->debugLog("CControl::sendToServer", "Enter");
    // CIpc::connectToServer only records the endpoint id and sequence 0; the socket is opened and
    // closed inside CIpc::sendToServer.
    if (!m_objCIpc.connectToServer(IPC_SOCKID_HOST, 0)) {
        g_dbglog->errorLog("m_objCIpc.connectToServer(IPC_SOCKID_HOST)");
        return -1;
    }
    // No payload is given, so the message number must have a payload kind that accepts a null
    // payload; a number without a kind ends the process in CIpc::usrMsg2IpcBuf.
    if (!m_objCIpc.sendToServer(msgNo, value, nullptr)) {
        g_dbglog->warningLog("m_objCIpc.sendToServer(iMsg, ..)");
        return -1;
    }
    m_objCIpc.disconnect();
    return 0;
}

int CControl::setConsolePort(bool https)
{
    static const char tool[] = VNLX_UTIL_DIR "/vnlxport";
    // The port text is cut to kPortArgLimit characters and passed as its own argument with no
    // shell between, so it is not parsed as a command.
    std::string port = g_strOptArg.substr(0, kPortArgLimit);
    char *argv[] = {const_cast<char *>(tool), const_cast<char *>(https ? "-s" : "-p"),
                    const_cast<char *>(port.c_str()), nullptr};
    int status = runProgram(tool, argv);
    // 256 is the wait status of exit code 1 and is not reported as a failed start; any other
    // nonzero status is, for example 32512 (exit 127) when the tool could not be run.
    if (status != 0 && status != 256) {
        if (https)
            printf("Unable to set the HTTPS port for accessing the Varnell Web console. "
                   "The \"vnlxport\" process was not started successfully.\n");
        else
            printf("Unable to set the HTTP port for accessing the Varnell Web console. "
                   "The \"vnlxport\" process was not started successfully.\n");
        fflush(stdout);
    }
    return status;
}

int CControl::run()
{
    g_dbglog->debugLog("CControl::run", "Enter");
    // Only the exec, reinit, purge and port cases change this value.
    int result = 0;

    // A command that reports no status of its own ends the run with 0.
    switch (makeOptionWord(m_ulOptionLow, m_ulOptionHigh)) {
    case OPT_MANUALUPDATE:
        ManualUpdate(*this, m_objCConfig);
        break;
    case OPT_VSCAN:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_VSCAN");
        StartScheduledScan();
        break;
    case OPT_MVSCAN:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_MVSCAN");
        StartManualScan();
        break;
    case OPT_EXECMIREXAPP:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_EXECMIREXAPP");
        // The cron file is refreshed even when the start is refused.
        RefreshCronFile(m_objCConfig);
        // OPT_EXECWITHD is a modifier read straight from the low word.
        result = ExecMirexapp((m_ulOptionLow & OPT_EXECWITHD) != 0);
        break;
    case OPT_RESTARTMIREXAPP:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_RESTARTMIREXAPP");
        sendToServer(IPC_MSG_RESTART, 0);
        break;
    case OPT_ABORTMIREXAPP:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_ABORTMIREXAPP");
        // Unlike OPT_ABORTMIREXAPPONLY below, this case also kills the scan programs before the
        // abort message goes out.
        CollectMirexappPids();
        KillScanPrograms();
        sendToServer(IPC_MSG_ABORT, 0);
        WaitMirexappExit();
        break;
    case OPT_RTSCANSTART:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_RTSCANSTART");
        sendToServer(IPC_MSG_RTSCANSTART, 0);
        break;
    case OPT_RTSCANSTOP:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_RTSCANSTOP");
        sendToServer(IPC_MSG_RTSCANSTOP, 0);
        break;
    case OPT_VSCANSTOP:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_VSCANSTOP");
        StopScheduledScan();
        break;
    case OPT_MVSCANSTOP:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_MVSCANSTOP");
        StopManualScan();
        break;
    case OPT_REINITMIREXAPP:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_REINITMIREXAPP");
        // A configuration that fails validation stops the reinit before anything is changed or
        // sent, and the run returns -1.
        if (!ConfigurationValidates()) {
            result = -1;
            break;
        }
        ReinitEntity();
        RefreshCronFile(m_objCConfig);
        CollectMirexappPids();
        sendToServer(IPC_MSG_REINIT, 0);
        WaitMirexappExit();
        break;
    case OPT_KILLMIREXAPP:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_KILLMIREXAPP");
        // Scan programs are killed before the pids are collected, the opposite of the abort case's
        // order; OPT_KILLMIREXAPPONLY skips that step.
        KillScanPrograms();
        CollectMirexappPids();
        KillAllMirexapp();
        WaitMirexappExit();
        break;
    case OPT_UNINSTALLWHOLECRON:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_UNINSTALLWHOLECRON");
        UninstallWholeCron(m_objCConfig);
        break;
    case OPT_SCHEDULEDUPDATE:
        ScheduledUpdate(*this, m_objCConfig);
        break;
    case OPT_INSTALLCRON:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_INSTALLCRON");
        InstallCron(m_objCConfig);
        break;
    case OPT_UNINSTALLSCANCRON:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_UNINSTALLSCANCRON");
        UninstallScanCron(m_objCConfig);
        break;
    case OPT_PURGELOGS:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_PURGELOGS");
        // -1 for a bad date reaches the exit status.
        result = PurgeLogs(m_strOptionArg);
        break;
    case OPT_PATTERNENGINEVERSIONUPDATE:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_PATTERNENGINEVERSIONUPDATE");
        UpdateConfigurationFileAboutPattern(0, true);
        break;
    case OPT_ABORTMIREXAPPONLY:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_ABORTMIREXAPP");
        CollectMirexappPids();
        sendToServer(IPC_MSG_ABORT, 0);
        WaitMirexappExit();
        break;
    case OPT_KILLMIREXAPPONLY:
        g_dbglog->debugLog("CControl::run", "RUN:OPT_KILLMIREXAPP");
        CollectMirexappPids();
        KillAllMirexapp();
        WaitMirexappExit();
        break;
    case OPT_SETWEBCONSOLEPASSWORD:
        setWebConsolePassword();
        break;
    case OPT_SETPROXYPASSWORD:
        setProxyPassword();
        break;
    case OPT_RESETPASSWORD:
        resetPassword();
        break;
    case OPT_SETHTTPPORT:
        result = setConsolePort(false);
        break;
    case OPT_SETHTTPSPORT:
        result = setConsolePort(true);
        break;
    case OPT_SETVMTCONFIG:
        setVmtConfig(g_strOptArg);
        break;
    case OPT_SENDVMTLOG:
        sendVmtLog();
        break;
    // High-word options are matched through highOption, so their cases cannot clash with the
    // low-word values.
    case highOption(OPT_REGISTERTOCM):
        RegisterToCM();
        break;
    case highOption(OPT_UNREGISTERFROMCM):
        UnRegisterFromCM();
        break;
    // Reached with no option at all or with a combination that matches no case; the run then
    // returns 0.
    default:
        break;
    }
    return result;
}

// Only restores the terminal's echo, which a password prompt may have
// switched off; the run goes on.
void OnSigTerm(int)
{
    // errno is restored on return because the handler can interrupt code that is about to read
    // errno; tcgetattr and tcsetattr may be called from a signal handler.
    int savedErrno = errno;
    // tcgetattr fails on anything but a terminal.
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_lflag |= ECHO;
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    errno = savedErrno;
}

int IntToDecimalText(int value, char **buffer, int length)
{
    int digits = 1;
    // The magnitude is taken as long long so that negating INT_MIN does not overflow; the sign is
    // not counted.
    for (long long v = value < 0 ? -static_cast<long long>(value) : value; v >= 10; v /= 10)
        digits++;
    // With no buffer the call only reports the digit count, for example 5 for 12345.
    if (!buffer || !*buffer)
        return digits;
    // One byte is kept for the terminator: for 12345 a length of 6 succeeds and 5 returns -1. On
    // success the result is 0, not the count.
    if (digits >= length)
        return -1;
    memset(*buffer, 0, static_cast<size_t>(length));
    snprintf(*buffer, static_cast<size_t>(length), "%d", value);
    return 0;
}

extern "C" void _ERR(char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    // One byte less than the buffer is given so the newline appended below always fits; a longer
    // message is cut. A null format prints an empty line.
    int n = vsnprintf(text, sizeof text - 1, format ? format : "", ap);
    va_end(ap);
    if (n < 0)
        text[0] = '\0';
    strcat(text, "\n");
    fputs(text, stderr);
    fflush(stderr);
    // The text goes through "%s" so that any '%' in the message is not read again as a format.
    syslog(LOG_USER | LOG_ERR, "%s", text);
}
