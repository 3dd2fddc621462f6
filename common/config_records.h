// The plain records that the configuration model fills from the
// configuration file, one per configuration group. The update library's
// request takes UQSrcInfo and UQDstInfo by pointer, so this header is shared
// with it and the layout below is frozen: integers are 32-bit, texts are
// NUL-terminated C strings allocated with malloc and owned by CConfig.
//
// Five records begin with their own size in bytes (sizeof of the record);
// UQSrcInfo and UQDstInfo carry no size.
#ifndef VNLX_COMMON_CONFIG_RECORDS_H
#define VNLX_COMMON_CONFIG_RECORDS_H

#include <stddef.h>
#include <stdint.h>

// Group "CONFIGURATION". Kept for completeness; nothing reads it after
// loading.
struct ConfigInfo {
    int32_t size;
    int32_t ConcurrentProcesses;
    int32_t UserDebugLevel;
    int32_t KernelDebugLevel;
    int32_t MaxCacheItem;
    int32_t MaxListItem;
    int32_t MaxDirItem;
    int32_t MaxExtItem;
    int32_t MaxExcDirItem;
    int32_t MaxExcFilItem;
    int32_t MaxExcExtItem;
    int32_t WaitqTimeout;
    int32_t MirexTimeout;
    int32_t MaxExcPid;
    int32_t MaxVscPid;
    int32_t MaxPathLen;
    int32_t MaxCmdLen;
};

// Group "NOTIFICATION". Kept for completeness; nothing reads it after
// loading.
struct NotifInfo {
    int32_t size;
    char *Type;
    int32_t SmtpPort;
    char *SmtpServer;
    char *SmtpAuthID;
    char *SmtpAuthPwd;
    char *SmtpAuthType;
    char *SmtpCharset;
    char *SmtpFrom;
    char *SmtpTo;
    int32_t SmtpTimeout;
    char *SnmpHostname;
    char *SnmpCommunity;
    char *VirusOutbreakSubject;
    char *VirusOutbreakMessage;
    char *VirusInfectionSubject;
    char *VirusInfectionMessage;
    char *PtnUpdateFailSub;
    char *PtnUpdateFailMsg;
    char *ActionFailSub;
    char *ActionFailMsg;
    int32_t MaxItemNum;
};

// Group "Logs": the log purge schedule.
struct LogInfo {
    int32_t size;
    int32_t Schedule;
    char *ScheduledTime;
    int32_t ScheduledWday;  // always 1
    int32_t ScheduledMday;  // always 1
    int32_t MaxLogDay;
    char *LogDirectory;
};

// Group "SCAN". The real-time, scheduled and manual scans each have the same
// block of settings; an action pair "N-M" is kept as its two numbers.
struct ScanInfo {
    int32_t size;
    int32_t RealtimeScan;
    int32_t RealtimeScanIncoming;
    int32_t RealtimeScanOutgoing;
    int32_t RealtimeScanRunning;
    char *RealtimeIncludeDirList;
    char *RealtimeIncludeExtList;
    int32_t RealtimeIncludeQKExtList;
    char *RealtimeExcludeDirList;
    char *RealtimeExcludeFileList;
    char *RealtimeExcludeExtList;
    int32_t RealtimeFirstAction;
    int32_t RealtimeSecondAction;
    int32_t RealtimeScanArchived;
    int32_t RealtimeScanCompressed;
    int32_t RealtimeCompressionLayer;
    int32_t RealtimeCompressedFileSize;
    int32_t RealtimeCleanSave;
    char *ScheduledIncludeDirList;
    char *ScheduledIncludeExtList;
    int32_t ScheduledIncludeQKExtList;
    char *ScheduledExcludeDirList;
    char *ScheduledExcludeFileList;
    char *ScheduledExcludeExtList;
    int32_t ScheduledFirstAction;
    int32_t ScheduledSecondAction;
    int32_t ScheduledScanArchived;
    int32_t ScheduledScanCompressed;
    int32_t ScheduledCompressionLayer;
    int32_t ScheduledCompressedFileSize;
    char *ManualIncludeDirList;
    char *ManualIncludeExtList;
    int32_t ManualIncludeQKExtList;
    char *ManualExcludeDirList;
    char *ManualExcludeFileList;
    char *ManualExcludeExtList;
    int32_t ManualFirstAction;
    int32_t ManualSecondAction;
    int32_t ManualScanArchived;
    int32_t ManualScanCompressed;
    int32_t ManualCompressionLayer;
    int32_t ManualCompressedFileSize;
    char *DirToMove;
    char *DirToSave;
    char *FileExtentionToRename;
    int32_t ActionForTimeout;
    int32_t VirusOutbreak;
    int32_t VirusOutbreakPeriod;
    int32_t VirusOutbreakCount;
    int32_t AlertVirusInfection;
    int32_t AlertActionFail;
    int32_t Schedule;
    char *ScheduledTime;
    int32_t ScheduledWday;
    int32_t ScheduledMday;
    char *CustomlizedAction;
    char *AllTypeAction;  // the real-time action pair as written
    int32_t iDeepsift;
    int32_t iRealtimeNotScanSize;
    char *RealtimeScanExcludeComm;  // ';'-separated
};

// Group "UPDRAFT": what and when to update.
struct UQInfo {
    int32_t size;
    int32_t PatternType;
    int32_t PatternVersion;  // the digits of "1.2.3" as 123
    int32_t SsaptnType;
    int32_t SsaptnVersion;
    int32_t EngineType;
    char *EngineVersion;
    int32_t ProductType;
    int32_t ProductVersion;
    int32_t Language;
    int32_t Platform;
    int32_t ScheduledNOption;  // components of a scheduled update
    int32_t ManualNOption;     // components of a manual update
    int32_t Schedule;
    char *ScheduledTime;
    int32_t ScheduledWday;
    int32_t ScheduledMday;  // always 0
    int32_t WaitingTime;
    int32_t KeepUQLog;
};

// Group "SOURCEINFO": where updates come from. The source user name and
// password are filled in by the update run, not read from the file.
struct UQSrcInfo {
    char *source;
    int32_t ProxyType;
    char *source_username;
    char *source_password;
    char *proxy_username;
    char *proxy_password;  // scrambled ("!CRYPT!") as stored
    char *proxy;
    int32_t useProxy;
    int32_t proxy_port;
};

// Group "DESTINFO": where updates go. The two further texts are filled in by
// the update run.
struct UQDstInfo {
    char *destination;
    char *reserved1;
    char *reserved2;
};

#if defined(__cplusplus) && defined(__x86_64__)
// The layout the update library was built against (x86-64).
static_assert(sizeof(ConfigInfo) == 68, "ConfigInfo layout");
static_assert(sizeof(NotifInfo) == 176, "NotifInfo layout");
static_assert(sizeof(LogInfo) == 40, "LogInfo layout");
static_assert(sizeof(ScanInfo) == 352, "ScanInfo layout");
static_assert(sizeof(UQInfo) == 88, "UQInfo layout");
static_assert(sizeof(UQSrcInfo) == 64, "UQSrcInfo layout");
static_assert(sizeof(UQDstInfo) == 24, "UQDstInfo layout");
static_assert(offsetof(UQSrcInfo, ProxyType) == 8, "UQSrcInfo layout");
static_assert(offsetof(UQSrcInfo, source_username) == 16, "UQSrcInfo layout");
static_assert(offsetof(UQSrcInfo, proxy_username) == 32, "UQSrcInfo layout");
static_assert(offsetof(UQSrcInfo, proxy) == 48, "UQSrcInfo layout");
static_assert(offsetof(UQSrcInfo, useProxy) == 56, "UQSrcInfo layout");
static_assert(offsetof(UQSrcInfo, proxy_port) == 60, "UQSrcInfo layout");
static_assert(offsetof(UQDstInfo, reserved2) == 16, "UQDstInfo layout");
static_assert(offsetof(UQInfo, EngineVersion) == 24, "UQInfo layout");
static_assert(offsetof(UQInfo, ScheduledTime) == 64, "UQInfo layout");
#endif

#endif
