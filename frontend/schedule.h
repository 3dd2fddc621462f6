// The product's lines in the system cron file: the scheduled update, scan,
// virus-statistics upload and log purge, each a run of vnlxmain as root.
// Every change rewrites the whole file through the work file
// "./crontmp.cfg" in the program directory.
#ifndef VNLX_FRONTEND_SCHEDULE_H
#define VNLX_FRONTEND_SCHEDULE_H

#include "common/config.h"
#include "common/config_records.h"
#include "logs/vmt.h"

#include <cstdio>
#include <string>

// Relative to the program directory, the working directory of every run.
#define CRON_WORK_FILE   "./crontmp.cfg"
// Held (flock, exclusive) from before the installed file and the work file
// are opened until the rewrite has ended, so two runs never share the work
// file or install over each other.
#define CRON_LOCK_FILE   "./crontmp.lock"
// The randomized update time: hour text, one blank, minute text.
#define CRON_RANDOM_FILE "../VNLX.tmp/random_value.tmp"

enum CronKind {
    CRON_UPDATE = 0,    // "vnlxmain -p"
    CRON_SCAN = 1,      // "vnlxmain -s"
    CRON_LOGPURGE = 2,  // "vnlxmain -g"
    CRON_VMTSEND = 3,   // "vnlxmain -S"
};

enum CronMode {
    CRON_UNINSTALL_ALL = 0,   // drop every product line
    CRON_INSTALL = 1,         // rebuild them, append the missing kinds
    CRON_UNINSTALL_SCAN = 2,  // drop the scan lines only
};

class CSetSchedule {
public:
    CSetSchedule();
    ~CSetSchedule();

    CSetSchedule(const CSetSchedule &) = delete;
    CSetSchedule &operator=(const CSetSchedule &) = delete;

    // Take the lock, open the installed file and the work file, write the
    // "LANG=" line. The two-argument form serves CRON_UNINSTALL_ALL, which
    // builds no line. 0.
    int initialize(UQInfo *uqInfo, ScanInfo *scanInfo);
    int initialize(UQInfo *uqInfo, ScanInfo *scanInfo, LogInfo *logInfo, const VmtInfo &vmtInfo);

    // Non-zero: randomize the update time over that many hours (1 to 24).
    void setRandomizedUpdate(int hours);

    // Rewrites the work file and, when every write succeeded, installs it
    // as the cron file and has cron reload. Closes both files and releases
    // the lock. 0.
    int UpdateCrontab(CronMode mode);

    // One product line (ending in '\n') or "DENIED" when the kind has no
    // schedule, in a new heap string the caller frees; 0. -1 without a line
    // when the program directory cannot be read or the kind's schedule
    // cannot make a valid line.
    int CreateCommandLine(char **line, CronKind kind);

    // The scan application's path and first argument (MIREXAPP_EXE_PATH
    // and MIREXAPP_EXE_NAME), set by initialize.
    char *m_pszExePath;
    char *m_pszExeName;

private:
    void writeLine(const std::string &line, const char *error);
    void closeAll();

    FILE *m_fpOldCron;
    FILE *m_fpNewCron;
    const UQInfo *m_pUQInfo;
    const ScanInfo *m_pScanInfo;
    const LogInfo *m_pLogInfo;
    VmtInfo m_objVmtInfo;
    int m_bRandomized;
    int m_iRandomPeriod;
    int m_iLockFd;
    std::string m_strWritten;  // what the work file holds so far
    bool m_bFailed;            // a read, write or close failed: install nothing
};

// 0 for the header lines a crontab tool writes and for any line holding
// '='; 1 for every other line.
int IsKeptCronLine(const char *line);

// 1 when path is NULL or holds no '/'; else 0 and *base is a new heap
// string with the text after the last '/'.
int GetCommandBaseName(const char *path, char **base);

// The commands that drive the cron file; each returns 0.
int UninstallWholeCron(CConfig &config);   // -b
int InstallCron(CConfig &config);          // -c
int UninstallScanCron(CConfig &config);    // -o
// The refresh that starting (-e) and reinitialising (-i) the scan
// application run first: install mode at the configured update time.
int RefreshCronFile(CConfig &config);

#endif
