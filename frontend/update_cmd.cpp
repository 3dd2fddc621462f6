#include "frontend/update_cmd.h"

#include "common/config.h"
#include "common/dbglog.h"
#include "common/paths.h"
#include "frontend/control.h"
#include "frontend/ipc_msg.h"
#include "frontend/process.h"
#include "update/pattern_refresh.h"
#include "update/update.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const char *const kRunFn = "CControl::run";

bool isSuccess(int result)
{
    return result == 0 || result == 25;
}

// After a successful update: the new versions to the agent host, and the
// scan application told to reload its engine and patterns.
void announceUpdate(CControl &control, int mask)
{
    UpdateConfigurationFileAboutPattern(mask, false);
    control.sendToServer(IPC_MSG_UPDATE, 0);
}

} // namespace

bool HasCgiUpdateMarker()
{
    return access(VNLX_CGI_UPDATE_FILE, F_OK) == 0;
}

void TouchDuplicateUpdateMarker(bool touch)
{
    if (!touch)
        return;
    // A fixed path: nothing from outside reaches the shell.
    if (system("touch " VNLX_DUPLICATE_UPDATE_FILE) == -1)
        g_dbglog->errorLog("cannot create " VNLX_DUPLICATE_UPDATE_FILE);
}

bool IsAnotherUpdateRunning()
{
    const pid_t self = getpid();
    const bool fromWebConsole = HasCgiUpdateMarker();
    unlink(VNLX_CGI_UPDATE_FILE);
    unlink(VNLX_DUPLICATE_UPDATE_FILE);

    FILE *ps = popen("ps -eo \"%p %a\"", "r");
    if (!ps)
        return false;
    bool found = false;
    char line[128];
    bool continuation = false;
    while (fgets(line, sizeof line, ps)) {
        // The rest of a line longer than the buffer is not a line of its own.
        const bool partial = strchr(line, '\n') == nullptr && !feof(ps);
        const bool skip = continuation;
        continuation = partial;
        if (skip || strstr(line, "grep"))
            continue;
        int pid = 0;
        char program[128] = "", argument[128] = "";
        if (sscanf(line, "%d %127s %127s", &pid, program, argument) < 2)
            continue;
        if (pid == self || !strstr(program, "vnlxmain"))
            continue;
        if (strcmp(argument, "-u") == 0) {
            g_dbglog->errorLog("find the previous manual update : %d !\n", pid);
            printf("find the previous manual update : %d !\n", pid);
        } else if (strcmp(argument, "-p") == 0) {
            g_dbglog->errorLog("find the previous schedule update: %d !\n", pid);
            printf("find the previous schedule update : %d !\n", pid);
        } else {
            continue;
        }
        fflush(stdout);
        found = true;
        TouchDuplicateUpdateMarker(fromWebConsole);
        break;
    }
    pclose(ps);
    return found;
}

int ScheduledUpdate(CControl &control, CConfig &config)
{
    setenv("PATH", "/usr/bin:/bin:/usr/sbin:/sbin", 1);
    int retryNum = 3;
    int retryInterval = 10;
    config.readUpdateRetry(&retryNum, &retryInterval);
    if (IsAnotherUpdateRunning()) {
        g_dbglog->warningLog(std::string("Another Update process exist"));
        return 0;
    }
    g_dbglog->debugLog(kRunFn, "RUN:OPT_SCHEDULEDUPDATE");
    // A negative interval would otherwise become a wait of many years.
    const unsigned wait = retryInterval > 0 ? static_cast<unsigned>(retryInterval) * 60u : 0u;

    int retries = 0;
    int mask = 0;
    int result;
    for (;;) {
        g_dbglog->debugLog(kRunFn, "schedule update..do while..");
        CUpdate *update = new CUpdate();
        result = update->update(&config, true, &mask);
        if (result == -1 || result == -2)
            retryNum = 0;
        if (retryNum <= 0 || result == 0 || result == 25 || result == 4 || result == 59) {
            delete update;
            break;
        }
        g_dbglog->debugLog(kRunFn, "retry UQ update now..%d", retries);
        if (retries == retryNum) {
            delete update;
            break;
        }
        if (!IsEntityAlive() || (sleep(wait), !IsEntityAlive())) {
            delete update;
            g_dbglog->debugLog(kRunFn, "entity no longer alive, stop schedule update retry "
                                       "mechanism");
            break;
        }
        retries++;
        delete update;
    }
    if (isSuccess(result))
        announceUpdate(control, mask);
    return 0;
}

int ManualUpdate(CControl &control, CConfig &config)
{
    if (IsAnotherUpdateRunning()) {
        g_dbglog->warningLog(std::string("Another Update process exist"));
        return 0;
    }
    g_dbglog->debugLog(kRunFn, "RUN:OPT_MANUALUPDATE");
    CUpdate update;
    int mask = 0;
    const int result = g_strOptArg.empty() ? update.update(&config, false, &mask)
                                           : update.update(&config, g_strOptArg.c_str(), &mask);
    if (isSuccess(result))
        announceUpdate(control, mask);
    return 0;
}
