// vnlxconfdump <file>: loads a configuration file the way the program does
// and prints every field of every record, one "Record->field value" line
// each (texts in double quotes, a null text as (null)), then the option word
// that getUQInfo hands out and the values of the on-demand readers. Test
// use only: its output is compared with golden files.
#include "common/config.h"
#include "common/dbglog.h"

#include <clocale>
#include <cstdio>
#include <syslog.h>

namespace {

// Prints one numeric field; the int32_t is cast to int to match %d.
void num(const char *record, const char *field, int32_t value)
{
    printf("%s->%s %d\n", record, field, static_cast<int>(value));
}

// Prints one text field in double quotes; a null pointer gets the literal (null) instead of being
// passed to %s, so golden files tell a null text ((null)) from an empty one ("").
void text(const char *record, const char *field, const char *value)
{
    if (value)
        printf("%s->%s \"%s\"\n", record, field, value);
    else
        printf("%s->%s (null)\n", record, field);
}

// N and T turn the record and field names into strings and read p->field, so every dump function
// must name its parameter p, and each printed name is the struct member's own name.
#define N(rec, field) num(#rec, #field, p->field)
#define T(rec, field) text(#rec, #field, p->field)

// Each dump prints its fields in a fixed order that golden files compare line by line, so adding,
// removing or reordering a line changes every golden file covering that record.
void dumpConfigInfo(const ConfigInfo *p)
{
    N(ConfigInfo, size);
    N(ConfigInfo, ConcurrentProcesses);
    N(ConfigInfo, UserDebugLevel);
    N(ConfigInfo, KernelDebugLevel);
    N(ConfigInfo, MaxCacheItem);
    N(ConfigInfo, MaxListItem);
    N(ConfigInfo, MaxDirItem);
    N(ConfigInfo, MaxExtItem);
    N(ConfigInfo, MaxExcDirItem);
    N(ConfigInfo, MaxExcFilItem);
    N(ConfigInfo, MaxExcExtItem);
    N(ConfigInfo, WaitqTimeout);
    N(ConfigInfo, MirexTimeout);
    N(ConfigInfo, MaxExcPid);
    N(ConfigInfo, MaxVscPid);
    N(ConfigInfo, MaxPathLen);
    N(ConfigInfo, MaxCmdLen);
}

void dumpNotifInfo(const NotifInfo *p)
{
    N(NotifInfo, size);
    T(NotifInfo, Type);
    N(NotifInfo, SmtpPort);
    T(NotifInfo, SmtpServer);
    T(NotifInfo, SmtpAuthID);
    T(NotifInfo, SmtpAuthPwd);
    T(NotifInfo, SmtpAuthType);
    T(NotifInfo, SmtpCharset);
    T(NotifInfo, SmtpFrom);
    T(NotifInfo, SmtpTo);
    N(NotifInfo, SmtpTimeout);
    T(NotifInfo, SnmpHostname);
    T(NotifInfo, SnmpCommunity);
    T(NotifInfo, VirusOutbreakSubject);
    T(NotifInfo, VirusOutbreakMessage);
    T(NotifInfo, VirusInfectionSubject);
    T(NotifInfo, VirusInfectionMessage);
    T(NotifInfo, PtnUpdateFailSub);
    T(NotifInfo, PtnUpdateFailMsg);
    T(NotifInfo, ActionFailSub);
    T(NotifInfo, ActionFailMsg);
    N(NotifInfo, MaxItemNum);
}

void dumpLogInfo(const LogInfo *p)
{
    N(LogInfo, size);
    N(LogInfo, Schedule);
    T(LogInfo, ScheduledTime);
    N(LogInfo, ScheduledWday);
    N(LogInfo, ScheduledMday);
    N(LogInfo, MaxLogDay);
    T(LogInfo, LogDirectory);
}

void dumpScanInfo(const ScanInfo *p)
{
    N(ScanInfo, size);
    N(ScanInfo, RealtimeScan);
    N(ScanInfo, RealtimeScanIncoming);
    N(ScanInfo, RealtimeScanOutgoing);
    N(ScanInfo, RealtimeScanRunning);
    T(ScanInfo, RealtimeIncludeDirList);
    T(ScanInfo, RealtimeIncludeExtList);
    N(ScanInfo, RealtimeIncludeQKExtList);
    T(ScanInfo, RealtimeExcludeDirList);
    T(ScanInfo, RealtimeExcludeFileList);
    T(ScanInfo, RealtimeExcludeExtList);
    N(ScanInfo, RealtimeFirstAction);
    N(ScanInfo, RealtimeSecondAction);
    N(ScanInfo, RealtimeScanArchived);
    N(ScanInfo, RealtimeScanCompressed);
    N(ScanInfo, RealtimeCompressionLayer);
    N(ScanInfo, RealtimeCompressedFileSize);
    N(ScanInfo, RealtimeCleanSave);
    T(ScanInfo, ScheduledIncludeDirList);
    T(ScanInfo, ScheduledIncludeExtList);
    N(ScanInfo, ScheduledIncludeQKExtList);
    T(ScanInfo, ScheduledExcludeDirList);
    T(ScanInfo, ScheduledExcludeFileList);
    T(ScanInfo, ScheduledExcludeExtList);
    N(ScanInfo, ScheduledFirstAction);
    N(ScanInfo, ScheduledSecondAction);
    N(ScanInfo, ScheduledScanArchived);
    N(ScanInfo, ScheduledScanCompressed);
    N(ScanInfo, ScheduledCompressionLayer);
    N(ScanInfo, ScheduledCompressedFileSize);
    T(ScanInfo, ManualIncludeDirList);
    T(ScanInfo, ManualIncludeExtList);
    N(ScanInfo, ManualIncludeQKExtList);
    T(ScanInfo, ManualExcludeDirList);
    T(ScanInfo, ManualExcludeFileList);
    T(ScanInfo, ManualExcludeExtList);
    N(ScanInfo, ManualFirstAction);
    N(ScanInfo, ManualSecondAction);
    N(ScanInfo, ManualScanArchived);
    N(ScanInfo, ManualScanCompressed);
    N(ScanInfo, ManualCompressionLayer);
    N(ScanInfo, ManualCompressedFileSize);
    T(ScanInfo, DirToMove);
    T(ScanInfo, DirToSave);
    T(ScanInfo, FileExtentionToRename);
    N(ScanInfo, ActionForTimeout);
    N(ScanInfo, VirusOutbreak);
    N(ScanInfo, VirusOutbreakPeriod);
    N(ScanInfo, VirusOutbreakCount);
    N(ScanInfo, AlertVirusInfection);
    N(ScanInfo, AlertActionFail);
    N(ScanInfo, Schedule);
    T(ScanInfo, ScheduledTime);
    N(ScanInfo, ScheduledWday);
    N(ScanInfo, ScheduledMday);
    T(ScanInfo, CustomlizedAction);
    T(ScanInfo, AllTypeAction);
    N(ScanInfo, iDeepsift);
    N(ScanInfo, iRealtimeNotScanSize);
    T(ScanInfo, RealtimeScanExcludeComm);
}

void dumpUQInfo(const UQInfo *p)
{
    N(UQInfo, size);
    N(UQInfo, PatternType);
    N(UQInfo, PatternVersion);
    N(UQInfo, SsaptnType);
    N(UQInfo, SsaptnVersion);
    N(UQInfo, EngineType);
    T(UQInfo, EngineVersion);
    N(UQInfo, ProductType);
    N(UQInfo, ProductVersion);
    N(UQInfo, Language);
    N(UQInfo, Platform);
    N(UQInfo, ScheduledNOption);
    N(UQInfo, ManualNOption);
    N(UQInfo, Schedule);
    T(UQInfo, ScheduledTime);
    N(UQInfo, ScheduledWday);
    N(UQInfo, ScheduledMday);
    N(UQInfo, WaitingTime);
    N(UQInfo, KeepUQLog);
}

// Unlike the other records, the source and destination records print no size field.
void dumpUQSrcInfo(const UQSrcInfo *p)
{
    T(UQSrcInfo, source);
    N(UQSrcInfo, ProxyType);
    T(UQSrcInfo, source_username);
    T(UQSrcInfo, source_password);
    T(UQSrcInfo, proxy_username);
    T(UQSrcInfo, proxy_password);
    T(UQSrcInfo, proxy);
    N(UQSrcInfo, useProxy);
    N(UQSrcInfo, proxy_port);
}

void dumpUQDstInfo(const UQDstInfo *p)
{
    T(UQDstInfo, destination);
    T(UQDstInfo, reserved1);
    T(UQDstInfo, reserved2);
}

} // namespace

int main(int argc, char **argv)
{
    // Exactly one argument, the configuration file; anything else prints the usage and exits with
    // 2, which keeps it apart from the 1 of a failed load.
    if (argc != 2) {
        fprintf(stderr, "usage: vnlxconfdump <file>\n");
        return 2;
    }
    // As the program does before it loads its configuration.
    setlocale(LC_ALL, "");
    // The global logger exists before any CConfig is made and is deleted only after the block
    // below has ended, so config lives entirely within the logger's lifetime.
    g_dbglog = new CDbgLog("vnlxconfdump", 0, LOG_LOCAL3);

    int rc;
    {
        CConfig config;
        // The result of initialize is printed first and decides the exit code, but the records are
        // dumped even when it failed, so golden files also capture what a failed load leaves
        // behind.
        rc = config.initialize(argv[1]);
        printf("initialize %d\n", rc);
        dumpConfigInfo(config.getConfigInfo());
        dumpNotifInfo(config.getNotifInfo());
        dumpLogInfo(config.getLogInfo());
        dumpScanInfo(config.getScanInfo());
        // getUQInfo fills these through their addresses; the pointers start null and the option
        // word starts at 0.
        UQInfo *uq = nullptr;
        UQSrcInfo *src = nullptr;
        UQDstInfo *dst = nullptr;
        int option = 0;
        config.getUQInfo(&uq, &src, &dst, &option);
        dumpUQInfo(uq);
        dumpUQSrcInfo(src);
        dumpUQDstInfo(dst);
        // The option word is printed in hexadecimal.
        printf("getUQInfo option 0x%x\n", static_cast<unsigned>(option));
        printf("readRandomlizedUpdate %d\n", config.readRandomlizedUpdate());
        // Both start at -1, so a value that readUpdateRetry leaves unset shows as -1.
        int retryNum = -1, retryInterval = -1;
        config.readUpdateRetry(&retryNum, &retryInterval);
        printf("readUpdateRetry %d %d\n", retryNum, retryInterval);
    }
    delete g_dbglog;
    g_dbglog = nullptr;
    // Exit code 0 only when initialize returned 0, otherwise 1.
    return rc == 0 ? 0 : 1;
}
