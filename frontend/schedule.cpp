#include "frontend/schedule.h"

#include "common/atomic_file.h"
#include "common/dbglog.h"
#include "common/paths.h"
#include "common/run_program.h"
#include "frontend/process.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kDenied[] = "DENIED";
const char kRedirection[] = " >/dev/null 2>&1";

// Indexed by CronKind.
const char *const kCommandText[] = {"vnlxmain -p", "vnlxmain -s", "vnlxmain -g", "vnlxmain -S"};
const char *const kTraceTag[] = {"FIX_EXEC_UQ", "FIX_EXEC_SC_SCAN", "FIX_EXEC_LOG_PURGING",
                                 "FIX_EXEC_VMT_SEND"};
const char *const kTraceLabel[] = {"scheduled update", "scheduled scan", "scheduled log purging",
                                   "VMT Sending"};
const char *const kRebuildError[] = {
    "objCSet.UpdateCrontab(), Creating Crontab string 1",
    "objCSet.UpdateCrontab(), Creating Crontab string 2",
    "objCSet.UpdateCrontab(), Creating Crontab string 3",
    "objCSet.UpdateCrontab(), Creating Crontab string 7",
};
const char *const kAppendError[] = {
    "objCSet.UpdateCrontab(), Creating Crontab string 3",
    "objCSet.UpdateCrontab(), Creating Crontab string 4",
    "objCSet.UpdateCrontab(), Creating Crontab string 5",
    "objCSet.UpdateCrontab(), Creating Crontab string 8",
};
const char *const kAppendWriteError[] = {
    "objCSet.UpdateCrontab(), Writeing to New file 2",
    "objCSet.UpdateCrontab(), Writeing to New file 4",
    "objCSet.UpdateCrontab(), Writeing to New file 4",
    "objCSet.UpdateCrontab(), Writeing to New file 8",
};
const char kOpenWorkError[] = "objCSet.UpdateCrontab(), Opening file 1";
const char kWriteError[] = "objCSet.UpdateCrontab(), Writeing New file 1";

// The order in which installed lines are matched and missing kinds are
// appended.
const CronKind kKindOrder[] = {CRON_UPDATE, CRON_SCAN, CRON_VMTSEND, CRON_LOGPURGE};

// 1 or 2 decimal digits with a value of at most max: what cron takes in a
// minute, hour, day or weekday field, and nothing that could end the line.
bool isSmallNumber(const std::string &text, int max)
{
    if (text.empty() || text.size() > 2)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return atoi(text.c_str()) <= max;
}

std::string twoDigits(int value)
{
    char text[16];
    snprintf(text, sizeof text, "%02d", value);
    return text;
}

// A text that goes into a cron line as it stands: no line end, no other
// control character, no '%' (which cron turns into a line end).
bool isPlainCronText(const std::string &text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '%')
            return false;
    return true;
}

// A program directory that cron's shell takes as one plain word: letters,
// digits and "/._-+" only.
bool isPlainProgramDirectory(const std::string &dir)
{
    for (unsigned char c : dir)
        if (!isalnum(c) && !strchr("/._-+", c))
            return false;
    return !dir.empty();
}

// Fields split as awk does by default: runs of blanks and tabs separate
// them, leading and trailing ones are ignored. Field n is fields[n - 1].
std::vector<std::string> splitFields(const std::string &line)
{
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            i++;
        if (i == line.size())
            break;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            i++;
        fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

std::string field(const std::vector<std::string> &fields, size_t n)
{
    return n <= fields.size() ? fields[n - 1] : std::string();
}

// "/etc/init.d/cron reload", without a shell; its result does not matter.
void reloadCron()
{
    char *argv[] = {const_cast<char *>(VNLX_CRON_INIT), const_cast<char *>("reload"), nullptr};
    runProgram(VNLX_CRON_INIT, argv);
}

// The stored randomized time, when it holds two words that make a valid
// hour and minute.
bool readStoredTime(std::string &hour, std::string &minute)
{
    int fd = openWorkFile(CRON_RANDOM_FILE, O_RDONLY, 0);
    if (fd < 0)
        return false;
    char text[64];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n < 0)
        return false;
    text[n] = '\0';
    std::istringstream in(text);
    std::string w1, w2;
    in >> w1 >> w2;
    if (!isSmallNumber(w1, 23) || !isSmallNumber(w2, 59))
        return false;
    hour = w1;
    minute = w2;
    return true;
}

void storeTime(const std::string &hour, const std::string &minute)
{
    int fd = openWorkFile(CRON_RANDOM_FILE, O_WRONLY | O_CREAT | O_TRUNC, 0664);
    const std::string text = hour + " " + minute;
    bool ok = fd >= 0 && writeAll(fd, text.data(), text.size());
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (!ok)
        g_dbglog->errorLog("CSetSchedule::CreateCommandLine, writing %s: %m", CRON_RANDOM_FILE);
}

// Commands -c, -o and the refresh: the records, the virus-tracking settings
// from the agent host (defaults when it does not answer), then the rewrite.
int rewriteCronFile(CConfig &config, CronMode mode, bool randomize)
{
    CSetSchedule objCSet;
    UQInfo *uqInfo = nullptr;
    config.getUQInfo(&uqInfo, nullptr, nullptr, nullptr);
    ScanInfo *scanInfo = config.getScanInfo();
    LogInfo *logInfo = config.getLogInfo();
    VmtInfo vmtInfo;
    CVmt().GetVmtConfig(&vmtInfo);
    objCSet.initialize(uqInfo, scanInfo, logInfo, vmtInfo);
    if (randomize)
        objCSet.setRandomizedUpdate(config.readRandomlizedUpdate());
    objCSet.UpdateCrontab(mode);
    return 0;
}

} // namespace

CSetSchedule::CSetSchedule()
    : m_pszExePath(nullptr), m_pszExeName(nullptr), m_fpOldCron(nullptr), m_fpNewCron(nullptr),
      m_pUQInfo(nullptr), m_pScanInfo(nullptr), m_pLogInfo(nullptr), m_bRandomized(0),
      m_iRandomPeriod(1), m_iLockFd(-1), m_bFailed(false)
{
    g_dbglog->writeLog(5, "%s: Enter", "CSetSchedule::CSetSchedule");
}

CSetSchedule::~CSetSchedule()
{
    g_dbglog->writeLog(5, "%s: Enter", "CSetSchedule::~CSetSchedule");
    // Only when UpdateCrontab never ran: nothing is installed then.
    closeAll();
    free(m_pszExePath);
    free(m_pszExeName);
}

int CSetSchedule::initialize(UQInfo *uqInfo, ScanInfo *scanInfo)
{
    const char *fn = "CSetSchedule::initialize";
    g_dbglog->debugLog(fn, "Enter");

    // The names first, whether or not the cron file can be rewritten.
    if (!m_pszExePath) {
        m_pszExePath = static_cast<char *>(calloc(128, 1));
        m_pszExeName = static_cast<char *>(calloc(128, 1));
        if (m_pszExePath)
            strcpy(m_pszExePath, MIREXAPP_EXE_PATH);
        if (m_pszExeName)
            strcpy(m_pszExeName, MIREXAPP_EXE_NAME);
    }
    m_pUQInfo = uqInfo;
    m_pScanInfo = scanInfo;

    // The work file's "w" open truncates it, and the installed file must be
    // read after any other rewrite has installed its own: both only under
    // the lock.
    m_iLockFd = openWorkFile(CRON_LOCK_FILE, O_RDONLY | O_CREAT, 0600);
    int locked = -1;
    if (m_iLockFd >= 0) {
        while ((locked = flock(m_iLockFd, LOCK_EX)) != 0 && errno == EINTR) {
        }
    }
    if (locked != 0) {
        g_dbglog->errorLog("objCSet.UpdateCrontab(), Locking %s: %m", CRON_LOCK_FILE);
        g_dbglog->errorLog(kOpenWorkError);
        return 0;
    }

    m_fpOldCron = fopen(VNLX_CRON_FILE, "re");
    if (m_fpOldCron) {
        g_dbglog->debugLog(fn, "Original file opened");
    } else if (errno != ENOENT) {
        // Rewriting without its lines would lose every foreign line.
        g_dbglog->errorLog("objCSet.UpdateCrontab(), Opening %s: %m", VNLX_CRON_FILE);
        m_bFailed = true;
    }

    // Truncated only once it is known to be a regular file of its own.
    int fd = openWorkFile(CRON_WORK_FILE, O_WRONLY | O_CREAT, 0644);
    if (fd >= 0 && (ftruncate(fd, 0) != 0 || fchmod(fd, 0644) != 0 ||
                    !(m_fpNewCron = fdopen(fd, "w")))) {
        close(fd);
        m_fpNewCron = nullptr;
    }
    g_dbglog->debugLog(fn, "New file opened");
    if (!m_fpNewCron) {
        g_dbglog->errorLog(kOpenWorkError);
        return 0;
    }

    // A locale name that could end the line is not written.
    const char *locale = setlocale(LC_CTYPE, nullptr);
    std::string name = locale ? locale : "C";
    if (!isPlainCronText(name))
        name = "C";
    writeLine("LANG=" + name + "\n", kWriteError);
    return 0;
}

int CSetSchedule::initialize(UQInfo *uqInfo, ScanInfo *scanInfo, LogInfo *logInfo,
                             const VmtInfo &vmtInfo)
{
    m_pLogInfo = logInfo;
    m_objVmtInfo = vmtInfo;
    return initialize(uqInfo, scanInfo);
}

void CSetSchedule::setRandomizedUpdate(int hours)
{
    g_dbglog->debugLog("CSetSchedule::setRandomizedUpdate", "Enter");
    m_bRandomized = hours != 0 ? 1 : 0;
    m_iRandomPeriod = hours != 0 ? hours : 1;
}

void CSetSchedule::writeLine(const std::string &line, const char *error)
{
    if (fwrite(line.data(), 1, line.size(), m_fpNewCron) != line.size()) {
        g_dbglog->errorLog(error);
        m_bFailed = true;
        return;
    }
    m_strWritten += line;
}

void CSetSchedule::closeAll()
{
    if (m_fpOldCron) {
        fclose(m_fpOldCron);
        m_fpOldCron = nullptr;
    }
    if (m_fpNewCron) {
        fclose(m_fpNewCron);
        m_fpNewCron = nullptr;
    }
    if (m_iLockFd >= 0) {
        close(m_iLockFd);  // releases the lock
        m_iLockFd = -1;
    }
}

int CSetSchedule::UpdateCrontab(CronMode mode)
{
    const char *fn = "CSetSchedule::UpdateCrontab";
    g_dbglog->debugLog(fn, "Enter");
    bool seen[4] = {false, false, false, false};

    if (!m_fpNewCron) {
        // Nothing was written, so there is nothing to install.
        closeAll();
        return 0;
    }

    if (m_fpOldCron) {
        char *raw = nullptr;
        size_t rawSize = 0;
        ssize_t len;
        while ((len = getline(&raw, &rawSize, m_fpOldCron)) >= 0) {
            std::string buffer(raw, static_cast<size_t>(len));
            std::string content = buffer;
            if (!content.empty() && content.back() == '\n')
                content.pop_back();
            std::vector<std::string> fields = splitFields(content);

            char *base = nullptr;
            std::string command = field(fields, 7) + " " + field(fields, 8);
            if (field(fields, 1).compare(0, 1, "#") != 0 &&
                GetCommandBaseName(command.c_str(), &base) == 0) {
                std::string baseName = base;
                free(base);
                g_dbglog->debugLog(fn, "chExecute %s", baseName.c_str());
                for (CronKind kind : kKindOrder) {
                    const std::string text = kCommandText[kind];
                    if (baseName.empty() || text.compare(0, baseName.size(), baseName) != 0)
                        continue;
                    g_dbglog->debugLog(fn, kTraceTag[kind]);
                    if (mode == CRON_INSTALL) {
                        char *built = nullptr;
                        if (CreateCommandLine(&built, kind) == 0) {
                            g_dbglog->debugLog(fn, "CommandStrings %s", built);
                            buffer = built;
                            free(built);
                        } else {
                            // The installed line stays as it is.
                            g_dbglog->errorLog(kRebuildError[kind]);
                        }
                    } else if (mode == CRON_UNINSTALL_ALL ||
                               (mode == CRON_UNINSTALL_SCAN && kind == CRON_SCAN)) {
                        buffer = kDenied;
                    }
                    seen[kind] = true;
                }
            }

            if (buffer != kDenied && IsKeptCronLine(buffer.c_str())) {
                // A last line without its end would run into the next line.
                if (buffer.back() != '\n')
                    buffer += '\n';
                writeLine(buffer, kWriteError);
            }
        }
        free(raw);
        if (ferror(m_fpOldCron)) {
            g_dbglog->errorLog("objCSet.UpdateCrontab(), Reading %s", VNLX_CRON_FILE);
            m_bFailed = true;
        }
    }

    if (mode == CRON_INSTALL) {
        for (CronKind kind : kKindOrder) {
            if (seen[kind])
                continue;
            char *built = nullptr;
            if (CreateCommandLine(&built, kind) != 0) {
                g_dbglog->errorLog(kAppendError[kind]);
                continue;
            }
            if (strcmp(built, kDenied) != 0 && IsKeptCronLine(built)) {
                writeLine(built, kAppendWriteError[kind]);
                g_dbglog->debugLog(fn, "WritenStrings %s", built);
            }
            free(built);
        }
    }

    if (m_fpOldCron) {
        if (fclose(m_fpOldCron) != 0)
            g_dbglog->errorLog("objCSet.UpdateCrontab(), Closing file 1");
        m_fpOldCron = nullptr;
        g_dbglog->debugLog(fn, "Original file closed");
    }
    if (fclose(m_fpNewCron) != 0) {
        g_dbglog->errorLog("objCSet.UpdateCrontab(), Closing file 2");
        m_bFailed = true;
    }
    m_fpNewCron = nullptr;
    g_dbglog->debugLog(fn, "New file closed");

    if (m_bFailed) {
        g_dbglog->errorLog("objCSet.UpdateCrontab(), %s left unchanged", VNLX_CRON_FILE);
    } else if (!replaceFileContents(VNLX_CRON_FILE, m_strWritten.data(), m_strWritten.size(), 0644,
                                    0, 0)) {
        // The installed file stays as it was; the temporary copy's name
        // holds a '.', so cron never read it.
        g_dbglog->errorLog("objCSet.UpdateCrontab(), moving file 1");
    } else {
        g_dbglog->debugLog(fn, "New file moved");
        // Cron notices a changed file by the directory's time.
        utimensat(AT_FDCWD, VNLX_CRON_DIR, nullptr, 0);
        reloadCron();
    }
    closeAll();
    return 0;
}

int CSetSchedule::CreateCommandLine(char **line, CronKind kind)
{
    const char *fn = "CSetSchedule::CreateCommandLine";
    g_dbglog->debugLog(fn, "Enter");
    srandom(static_cast<unsigned>(time(nullptr)));
    g_dbglog->debugLog(fn, "intType [%d]\n", static_cast<int>(kind));
    if (!line || kind < CRON_UPDATE || kind > CRON_VMTSEND)
        return -1;

    char *cwd = getcwd(nullptr, 0);
    if (!cwd)
        return -1;
    std::string dir = cwd;
    free(cwd);
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    if (!isPlainProgramDirectory(dir)) {
        // The installed file stays as it was, foreign and product lines alike.
        g_dbglog->errorLog("%s: unusable program directory", fn);
        m_bFailed = true;
        return -1;
    }

    int code = 0;
    const char *timeText = nullptr;
    int wday = 0;
    int mday = 0;
    switch (kind) {
    case CRON_UPDATE:
        if (!m_pUQInfo)
            return -1;
        code = m_pUQInfo->Schedule;
        timeText = m_pUQInfo->ScheduledTime;
        wday = m_pUQInfo->ScheduledWday;
        // The update settings have no day of month; cron takes no day 0.
        mday = 1;
        break;
    case CRON_SCAN:
        if (!m_pScanInfo)
            return -1;
        code = m_pScanInfo->Schedule;
        timeText = m_pScanInfo->ScheduledTime;
        wday = m_pScanInfo->ScheduledWday;
        mday = m_pScanInfo->ScheduledMday;
        break;
    case CRON_LOGPURGE:
        if (!m_pLogInfo)
            return -1;
        // Hourly purging is never written: it becomes daily.
        code = m_pLogInfo->Schedule == 1 ? 2 : m_pLogInfo->Schedule;
        timeText = m_pLogInfo->ScheduledTime;
        wday = m_pLogInfo->ScheduledWday;
        mday = m_pLogInfo->ScheduledMday;
        break;
    case CRON_VMTSEND:
        code = m_objVmtInfo.EnableVMTP == 1 ? 2 : 0;
        timeText = m_objVmtInfo.ScheduledTime.c_str();
        break;
    }

    std::string command = dir + kCommandText[kind] + (kind == CRON_VMTSEND ? "" : kRedirection);
    g_dbglog->debugLog(fn, "%s [%s]", kTraceLabel[kind], command.c_str());

    if (code == 0) {
        g_dbglog->debugLog(fn, "no schedule set");
        *line = strdup(kDenied);
        return *line ? 0 : -1;
    }

    // H:M:S; the hour is the text before the first ':', the minute the
    // text between the first two.
    const std::string time = timeText ? timeText : "";
    size_t colon1 = time.find(':');
    size_t colon2 = colon1 == std::string::npos ? colon1 : time.find(':', colon1 + 1);
    std::string hour = colon1 == std::string::npos ? "" : time.substr(0, colon1);
    std::string minute =
        colon2 == std::string::npos ? "" : time.substr(colon1 + 1, colon2 - colon1 - 1);

    long draw = -1;
    if (kind == CRON_UPDATE && colon2 != std::string::npos) {
        // At most a day, so that one wrap keeps the hour within the day.
        int period = m_iRandomPeriod < 1 ? 1 : m_iRandomPeriod > 24 ? 24 : m_iRandomPeriod;
        draw = random() % (60 * period);
    }

    if (!isSmallNumber(hour, 23) || !isSmallNumber(minute, 59)) {
        g_dbglog->errorLog("%s: %s: no valid time in [%s]", fn, kTraceLabel[kind], time.c_str());
        return -1;
    }

    if (draw >= 0 && m_bRandomized) {
        std::string storedHour, storedMinute;
        if (readStoredTime(storedHour, storedMinute)) {
            hour = storedHour;
            minute = storedMinute;
        } else {
            unlink(CRON_RANDOM_FILE);
            int addHours = static_cast<int>(draw / 60);
            int newMinute = atoi(minute.c_str()) + static_cast<int>(draw % 60);
            if (newMinute > 59) {
                newMinute -= 60;
                addHours++;
            }
            if (addHours > 0)
                hour = twoDigits((atoi(hour.c_str()) + addHours) % 24);
            minute = twoDigits(newMinute);
            storeTime(hour, minute);
        }
        g_dbglog->debugLog(fn, "randomized update time [%s:%s]", hour.c_str(), minute.c_str());
    }

    std::string dayField = "*";
    std::string weekdayField = "*";
    if (code == 4) {
        dayField = std::to_string(mday);
        if (mday < 1 || mday > 31) {
            g_dbglog->errorLog("%s: %s: no valid day of month [%d]", fn, kTraceLabel[kind], mday);
            return -1;
        }
    } else if (code == 3) {
        weekdayField = std::to_string(wday);
        if (wday < 0 || wday > 6) {
            g_dbglog->errorLog("%s: %s: no valid weekday [%d]", fn, kTraceLabel[kind], wday);
            return -1;
        }
    }
    std::string hourField = code == 1 ? "*" : hour;

    std::string text = minute + " " + hourField + " " + dayField + " * " + weekdayField + " root " +
                       command + "\n";
    *line = strdup(text.c_str());
    return *line ? 0 : -1;
}

int IsKeptCronLine(const char *line)
{
    static const char *const headers[] = {
        "# DO NOT EDIT THIS FILE - ",
        "# (./crontmp.cfg installed ",
        "# (Cron version -- ",
    };
    if (!line)
        return 0;
    for (const char *h : headers)
        if (strncmp(line, h, strlen(h)) == 0)
            return 0;
    // Environment lines (the old LANG=, MAILTO=, PATH=) are dropped, but
    // only in the form cron itself reads as one: blanks, a name of ASCII
    // letters, digits and '_' not starting with a digit, blanks, '='. A job
    // whose command holds '=' is someone's work and stays.
    auto nameStart = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    const char *p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    if (!nameStart(*p))
        return 1;
    while (nameStart(*p) || (*p >= '0' && *p <= '9'))
        p++;
    while (*p == ' ' || *p == '\t')
        p++;
    return *p == '=' ? 0 : 1;
}

int GetCommandBaseName(const char *path, char **base)
{
    if (!path || !base)
        return 1;
    const char *slash = strrchr(path, '/');
    if (!slash)
        return 1;
    *base = strdup(slash + 1);
    return *base ? 0 : 1;
}

int UninstallWholeCron(CConfig &config)
{
    CSetSchedule objCSet;
    UQInfo *uqInfo = nullptr;
    config.getUQInfo(&uqInfo, nullptr, nullptr, nullptr);
    objCSet.initialize(uqInfo, config.getScanInfo());
    objCSet.UpdateCrontab(CRON_UNINSTALL_ALL);
    return 0;
}

int InstallCron(CConfig &config)
{
    return rewriteCronFile(config, CRON_INSTALL, true);
}

int UninstallScanCron(CConfig &config)
{
    return rewriteCronFile(config, CRON_UNINSTALL_SCAN, false);
}

int RefreshCronFile(CConfig &config)
{
    return rewriteCronFile(config, CRON_INSTALL, false);
}
