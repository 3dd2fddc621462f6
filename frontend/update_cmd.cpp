#include "frontend/update_cmd.h"

#include "common/atomic_file.h"
#include "common/config.h"
#include "common/dbglog.h"
#include "common/paths.h"
#include "common/procinfo.h"
#include "frontend/control.h"
#include "frontend/ipc_msg.h"
#include "frontend/process.h"
#include "update/pattern_refresh.h"
#include "update/update.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

unsigned RetryWaitSeconds(long long minutes)
{
    // A negative interval would otherwise become a wait of many years, and
    // a large one must not wrap around to a short wait.
    if (minutes <= 0)
        return 0;
    const unsigned long long seconds = static_cast<unsigned long long>(minutes) * 60ull;
    return seconds > UINT_MAX ? UINT_MAX : static_cast<unsigned>(seconds);
}

bool HasCgiUpdateMarker()
{
    return access(VNLX_CGI_UPDATE_FILE, F_OK) == 0;
}

void TouchDuplicateUpdateMarker(bool touch)
{
    if (!touch)
        return;
    // Made here rather than by a "touch" program, which would follow a link
    // put in its place and create or touch any file as root.
    const int fd = openWorkFile(VNLX_DUPLICATE_UPDATE_FILE, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        g_dbglog->errorLog("cannot create " VNLX_DUPLICATE_UPDATE_FILE ": %s", strerror(errno));
        return;
    }
    close(fd);
}

bool IsAnotherUpdateRunning()
{
    const pid_t self = getpid();
    const bool fromWebConsole = HasCgiUpdateMarker();
    unlink(VNLX_CGI_UPDATE_FILE);
    unlink(VNLX_DUPLICATE_UPDATE_FILE);

    for (pid_t pid : ListPids()) {
        // Another account's process may carry any name it likes; only
        // root's own can be an update of this product.
        if (pid == self || !ProcessOwnedByRoot(pid))
            continue;
        std::vector<std::string> args;
        const std::string option = ProcessArgs(pid, args) ? UpdateOptionOf(args) : "";
        if (option.empty())
            continue;
        if (option == "-u") {
            g_dbglog->errorLog("find the previous manual update : %d !\n", static_cast<int>(pid));
            printf("find the previous manual update : %d !\n", static_cast<int>(pid));
        } else {
            g_dbglog->errorLog("find the previous schedule update: %d !\n", static_cast<int>(pid));
            printf("find the previous schedule update : %d !\n", static_cast<int>(pid));
        }
        fflush(stdout);
        TouchDuplicateUpdateMarker(fromWebConsole);
        return true;
    }
    return false;
}

std::string UpdateOptionOf(const std::vector<std::string> &args)
{
    // Read as the process list shows it: the arguments joined by blanks,
    // then split at white space, so that a program that renamed itself to
    // "vnlxmain -u" reads the same as one started with those words.
    std::string text;
    for (const std::string &a : args)
        text += (text.empty() ? "" : " ") + a;
    if (text.find("grep") != std::string::npos)
        return "";
    const char *const blanks = " \t\n\r\v\f";
    std::vector<std::string> words;
    size_t start = text.find_first_not_of(blanks);
    while (start != std::string::npos && words.size() < 2) {
        const size_t end = text.find_first_of(blanks, start);
        words.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        start = end == std::string::npos ? end : text.find_first_not_of(blanks, end);
    }
    if (words.size() < 2 || words[0].find("vnlxmain") == std::string::npos)
        return "";
    return words[1] == "-u" || words[1] == "-p" ? words[1] : "";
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
    const unsigned wait = RetryWaitSeconds(retryInterval);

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
