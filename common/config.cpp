/*
 * Loads the ini settings into CConfig's structures for notification, logs, general configuration,
 * scanning and updating. initialize has m_parseIni open, read and close the file, frees the texts
 * of any earlier load, and then runs the read* methods. The read* methods fill each structure
 * through the confGet* helpers, which take the key's value or a default and report which one was
 * used. Every text field is a malloc'd copy owned by the object and released by freeAll, so the
 * pointers the getters hand out stay valid until the next load or destruction. getUQInfo reads the
 * source options again on each call and folds them into the option flags.
 */
#include "common/config.h"

#include "common/dbglog.h"
#include "common/paths.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

// Debug trace; the logger may be absent in small tools and tests.
void trace(const char *function, const char *format, ...) VNLX_PRINTF(2, 3);

void trace(const char *function, const char *format, ...)
{
    // Only debug level 5 and above traces. The message is formatted once and then passed through
    // "%s", so nothing in its text is read as a format.
    if (!g_dbglog || g_dbglog->getDebugLevel() < 5)
        return;
    va_list ap;
    va_start(ap, format);
    std::string text = dbglogFormat(format, ap);
    va_end(ap);
    g_dbglog->debugLog(function, "%s", text.c_str());
}

const char *orEmpty(const char *text)
{
    return text ? text : "";
}

char *copyText(const char *text)
{
    // A null text is copied as the empty text, so fields filled here are null only if strdup
    // fails.
    return strdup(orEmpty(text));
}

void freeText(char *&text)
{
    // Clearing the pointer lets freeAll run again, on reload or in the destructor, without freeing
    // the same text twice.
    free(text);
    text = nullptr;
}

// The decimal digits of a version text in order, every other character
// skipped: "1.2.3" gives 123. Accumulated unsigned so that a long run of
// digits wraps instead of overflowing.
int32_t versionDigits(const char *text)
{
    uint32_t value = 0;
    for (const char *p = orEmpty(text); *p; p++) {
        if (*p >= '0' && *p <= '9')
            value = value * 10u + static_cast<uint32_t>(*p - '0');
    }
    // The digits are kept modulo 2^32 before the value is returned as a signed 32-bit number.
    return static_cast<int32_t>(value);
}

// Scanners of the numeric readers: true and *dest set when the text holds a
// number of their kind. The long forms scan at full width and store the
// value narrowed into the 32-bit field.
bool scanInt(const char *text, int32_t *dest)
{
    int value;
    // sscanf skips leading blanks and stops at the first non-digit, so "12abc" gives 12, while
    // "abc" fails and leaves *dest as it was.
    if (sscanf(text, "%d", &value) != 1)
        return false;
    *dest = value;
    return true;
}

bool scanLong(const char *text, int32_t *dest)
{
    long value;
    if (sscanf(text, "%ld", &value) != 1)
        return false;
    *dest = static_cast<int32_t>(value);
    return true;
}

bool scanLongHex(const char *text, int32_t *dest)
{
    unsigned long value;
    if (sscanf(text, "%lx", &value) != 1)
        return false;
    *dest = static_cast<int32_t>(static_cast<uint32_t>(value));
    return true;
}

// The binding's text (freed here) scanned into *dest, 0; or, when the key
// was absent, the default, 1. A text that holds no number (the empty text
// passes the digit test) leaves *dest as it was.
int numberOrDefault(char *text, int32_t *dest, int32_t def, bool (*scan)(const char *, int32_t *))
{
    if (!text) {
        *dest = def;
        return 1;
    }
    // The scanner's result is not checked. The return value tells only whether the key was present
    // (0) or absent (1).
    scan(text, dest);
    free(text);
    return 0;
}

// Section names of the ini file that the readers look their keys up in.
const char *const kGroupConfig = "CONFIGURATION";
const char *const kGroupNotif = "NOTIFICATION";
const char *const kGroupLogs = "Logs";
const char *const kGroupScan = "SCAN";
const char *const kGroupUpdate = "UPDRAFT";
const char *const kGroupSource = "SOURCEINFO";
const char *const kGroupDest = "DESTINFO";

} // namespace

CConfig::CConfig()
{
    // Zeroing leaves every text pointer null, so a freeAll before the first load, or on a failed
    // load, frees nothing.
    memset(&m_configInfo, 0, sizeof m_configInfo);
    memset(&m_notifInfo, 0, sizeof m_notifInfo);
    memset(&m_logInfo, 0, sizeof m_logInfo);
    memset(&m_scanInfo, 0, sizeof m_scanInfo);
    memset(&m_uqInfo, 0, sizeof m_uqInfo);
    memset(&m_uqSrcInfo, 0, sizeof m_uqSrcInfo);
    memset(&m_uqDstInfo, 0, sizeof m_uqDstInfo);
    m_option = 0;
}

CConfig::~CConfig()
{
    freeAll();
}

// Returns 1 when the parser cannot be set up or the file cannot be opened, read or closed, -1 when
// a reader reports failure, and 0 on success.
int CConfig::initialize(const char *path)
{
    const char *fn = "CConfig::initialize";
    trace(fn, "Enter");
    if (m_parseIni.IU_Init() != 0) {
        trace(fn, "CParseIni class intialization failed");
        return 1;
    }

    bool failed = false;
    // The failed flag lets a close still be attempted after a failed read. A failed open skips the
    // close, since nothing was opened.
    if (!path || m_parseIni.IU_OpenFile(path, 0) != 0) {
        trace(fn, "load file failed");
        failed = true;
    } else {
        if (m_parseIni.IU_ReadFile() != 0) {
            trace(fn, "read file failed");
            failed = true;
        }
        if (m_parseIni.IU_CloseFile() != 0) {
            trace(fn, "close file failed");
            failed = true;
        }
    }
    if (failed)
        return 1;

    // A second load without reinitialize must not lose the first texts.
    freeAll();
    if (readNotifInfo(&m_notifInfo) != 0 || readLogInfo(&m_logInfo) != 0 ||
        readConfigInfo(&m_configInfo) != 0 || readScanInfo(&m_scanInfo) != 0 ||
        readUQInfo(&m_uqInfo, &m_uqSrcInfo, &m_uqDstInfo, &m_option) != 0)
        return -1;
    return 0;
}

// initialize calls freeAll again; this is harmless, because freeText leaves every pointer null.
int CConfig::reinitialize(const char *path)
{
    trace("CConfig::reinitialize", "Enter");
    freeAll();
    return initialize(path);
}

void CConfig::freeAll()
{
    trace("CConfig::freeAll", "Enter");
    // Every malloc'd text field owned by the object is listed here. A new char* field filled
    // through confGetStr must be added to this list, or its text leaks on each reload and on
    // destruction. Numeric fields keep their values.
    char **texts[] = {
        &m_notifInfo.Type,
        &m_notifInfo.SmtpServer,
        &m_notifInfo.SmtpAuthID,
        &m_notifInfo.SmtpAuthPwd,
        &m_notifInfo.SmtpAuthType,
        &m_notifInfo.SmtpCharset,
        &m_notifInfo.SmtpFrom,
        &m_notifInfo.SmtpTo,
        &m_notifInfo.SnmpHostname,
        &m_notifInfo.SnmpCommunity,
        &m_notifInfo.VirusOutbreakSubject,
        &m_notifInfo.VirusOutbreakMessage,
        &m_notifInfo.VirusInfectionSubject,
        &m_notifInfo.VirusInfectionMessage,
        &m_notifInfo.PtnUpdateFailSub,
        &m_notifInfo.PtnUpdateFailMsg,
        &m_notifInfo.ActionFailSub,
        &m_notifInfo.ActionFailMsg,
        &m_logInfo.ScheduledTime,
        &m_logInfo.LogDirectory,
        &m_scanInfo.RealtimeIncludeDirList,
        &m_scanInfo.RealtimeIncludeExtList,
        &m_scanInfo.RealtimeExcludeDirList,
        &m_scanInfo.RealtimeExcludeFileList,
        &m_scanInfo.RealtimeExcludeExtList,
        &m_scanInfo.ScheduledIncludeDirList,
        &m_scanInfo.ScheduledIncludeExtList,
        &m_scanInfo.ScheduledExcludeDirList,
        &m_scanInfo.ScheduledExcludeFileList,
        &m_scanInfo.ScheduledExcludeExtList,
        &m_scanInfo.ManualIncludeDirList,
        &m_scanInfo.ManualIncludeExtList,
        &m_scanInfo.ManualExcludeDirList,
        &m_scanInfo.ManualExcludeFileList,
        &m_scanInfo.ManualExcludeExtList,
        &m_scanInfo.DirToMove,
        &m_scanInfo.DirToSave,
        &m_scanInfo.FileExtentionToRename,
        &m_scanInfo.ScheduledTime,
        &m_scanInfo.CustomlizedAction,
        &m_scanInfo.AllTypeAction,
        &m_scanInfo.RealtimeScanExcludeComm,
        &m_uqInfo.EngineVersion,
        &m_uqInfo.ScheduledTime,
        &m_uqSrcInfo.source,
        &m_uqSrcInfo.source_username,
        &m_uqSrcInfo.source_password,
        &m_uqSrcInfo.proxy_username,
        &m_uqSrcInfo.proxy_password,
        &m_uqSrcInfo.proxy,
        &m_uqDstInfo.destination,
        &m_uqDstInfo.reserved1,
        &m_uqDstInfo.reserved2,
    };
    for (char **text : texts)
        freeText(*text);
}

// The getters return pointers into this object. They stay valid while the object lives, but the
// texts they reach are replaced on each load.
ScanInfo *CConfig::getScanInfo()
{
    trace("CConfig::getScanInfo", "Enter");
    return &m_scanInfo;
}

LogInfo *CConfig::getLogInfo()
{
    trace("CConfig::getLogInfo", "Enter");
    return &m_logInfo;
}

ConfigInfo *CConfig::getConfigInfo()
{
    trace("CConfig::getConfigInfo", "Enter");
    return &m_configInfo;
}

NotifInfo *CConfig::getNotifInfo()
{
    trace("CConfig::getNotifInfo", "Enter");
    return &m_notifInfo;
}

// Each null out-pointer is skipped. The source options below are read even when option is null,
// but they are applied only to *option.
void CConfig::getUQInfo(UQInfo **uqInfo, UQSrcInfo **srcInfo, UQDstInfo **dstInfo,
                        int *option)
{
    trace("CConfig::getUQInfo", "Enter");
    if (uqInfo)
        *uqInfo = &m_uqInfo;
    if (srcInfo)
        *srcInfo = &m_uqSrcInfo;
    if (dstInfo)
        *dstInfo = &m_uqDstInfo;

    // Defaults first: an empty value passes the digit test but holds no
    // number and would otherwise leave these undefined.
    int32_t digSig = 0, srvAuth = 0, merge = 1;
    confGetInt(kGroupSource, "DigSig", &digSig, 0, "DigSig");
    confGetInt(kGroupSource, "SrvAuth", &srvAuth, 0, "SrvAuth");
    confGetInt(kGroupSource, "Merge", &merge, 1, "Merge");
    if (!option)
        return;
    *option = m_option;
    if (digSig != 0)
        *option |= UQ_OPTION_DIGITAL_SIGNATURE;
    if (srvAuth != 0 && m_uqSrcInfo.source && strncmp(m_uqSrcInfo.source, "https", 5) == 0)
        *option |= UQ_OPTION_SERVER_AUTH;
    // The flag is set only for an explicit 0. An absent or empty Merge keeps the value 1 and adds
    // nothing.
    if (merge == 0)
        *option |= UQ_OPTION_NO_MERGE_PATTERN;
}

int CConfig::readRandomlizedUpdate()
{
    const char *fn = "CConfig::readRandomlizedUpdate";
    trace(fn, "Enter");
    char *text = nullptr;
    // confGetStr sets text to the value, or to a copy of "off" when the key is absent. A null text
    // here means only that the copy could not be made.
    confGetStr(kGroupUpdate, "RandomizedUpdate", &text, "off", "RandomizedUpdate");
    int value = 0;
    // Any other text goes through strtol, so "30" gives 30 while "on" or an empty value gives 0.
    if (text && strcmp(text, "off") != 0)
        value = static_cast<int>(strtol(text, nullptr, 10));
    free(text);
    trace(fn, "RandomizedUpdate = %d", value);
    return value;
}

// Always returns 1, whether or not the keys were found.
int CConfig::readUpdateRetry(int *retryNum, int *retryInterval)
{
    trace("CConfig::readUpdateRetry", "Enter");
    // Defaults first, so that an empty value leaves a defined count.
    *retryNum = 3;
    *retryInterval = 10;
    confGetInt(kGroupUpdate, "UpdateRetryNum", retryNum, 3, "UpdateRetryNum");
    confGetInt(kGroupUpdate, "UpdateRetryInterval", retryInterval, 10, "UpdateRetryInterval");
    return 1;
}

int CConfig::confGetInt(const char *group, const char *key, int32_t *dest, int32_t def,
                        const char *label)
{
    const char *fn = "CConfig::confGetInt";
    trace(fn, "Enter");
    // The label only names the value in the trace. The return is 1 when the key was absent and the
    // default was used, otherwise 0.
    int rc = numberOrDefault(m_parseIni.IU_GetNumStr(group, key), dest, def, scanInt);
    trace(fn, "%s %ld", orEmpty(label), static_cast<long>(*dest));
    return rc;
}

int CConfig::confGetLong(const char *group, const char *key, int32_t *dest, long def,
                         const char *label)
{
    const char *fn = "CConfig::confGetLong";
    trace(fn, "Enter");
    // The long default is cut to 32 bits before it is stored, just as a scanned value is.
    int rc = numberOrDefault(m_parseIni.IU_GetNumStr(group, key), dest,
                             static_cast<int32_t>(def), scanLong);
    trace(fn, "%s %ld", orEmpty(label), static_cast<long>(*dest));
    return rc;
}

// Validated as hexadecimal, read as decimal: only leading decimal digits
// count ("1F" gives 1, "F1" leaves the destination).
int CConfig::confGetIntHex(const char *group, const char *key, int32_t *dest, int32_t def,
                           const char *label)
{
    const char *fn = "CConfig::confGetIntHex";
    trace(fn, "Enter");
    // The text is checked as hexadecimal by the parser but scanned with the decimal scanner.
    int rc = numberOrDefault(m_parseIni.IU_GetHexNumStr(group, key), dest, def, scanInt);
    trace(fn, "%s 0x%x", orEmpty(label), static_cast<unsigned>(*dest));
    return rc;
}

int CConfig::confGetLongHex(const char *group, const char *key, int32_t *dest, long def,
                            const char *label)
{
    const char *fn = "CConfig::confGetLongHex";
    trace(fn, "Enter");
    // Unlike confGetIntHex, the text is scanned as hexadecimal: "1F" gives 31 (0x1F).
    int rc = numberOrDefault(m_parseIni.IU_GetHexNumStr(group, key), dest,
                             static_cast<int32_t>(def), scanLongHex);
    trace(fn, "%s 0x%lx", orEmpty(label),
          static_cast<unsigned long>(static_cast<uint32_t>(*dest)));
    return rc;
}

// *dest is overwritten without being freed, so any earlier text there must already be released, as
// freeAll does before a load. The return is 0 when the key was found and 1 when the default was
// copied.
int CConfig::confGetStr(const char *group, const char *key, char **dest, const char *def,
                        const char *label)
{
    const char *fn = "CConfig::confGetStr";
    trace(fn, "Enter");
    int rc = 1;
    char *text = m_parseIni.IU_GetStr(group, key);
    // The parser's text is copied and freed, so the field owns its own allocation whichever branch
    // fills it.
    if (text) {
        *dest = copyText(text);
        free(text);
        rc = 0;
    } else {
        *dest = copyText(def);
    }
    trace(fn, "%s %s", orEmpty(label), orEmpty(*dest));
    return rc;
}

int CConfig::confGetIntParse(const char *group, const char *key, int32_t *dest,
                             const char *def, const char *label, const ConfPair *table,
                             int rows)
{
    const char *fn = "CConfig::confGetIntParse";
    trace(fn, "Enter");
    char *text = m_parseIni.IU_GetStr(group, key);
    // Both the stored text and the default are looked up by name in the table. If neither matches,
    // *dest is left unchanged and -1 is returned.
    int rc = parse_pair(table, text ? text : def, dest, rows);
    free(text);
    trace(fn, "%s %d", orEmpty(label), static_cast<int>(*dest));
    return rc;
}

int CConfig::parse_pair(const ConfPair *table, const char *name, int32_t *value, int rows)
{
    const char *fn = "CConfig::parse_pair";
    // A null table or name, zero rows or no match all give -1. Otherwise the first row whose key
    // matches without regard to case wins, for example "friday" for "FRIDAY".
    if (!table || !name)
        return -1;
    for (int i = 0; i < rows; i++) {
        trace(fn, "psvpair[%d].key [%s] key [%s]\n", i, table[i].key, name);
        if (strcasecmp(table[i].key, name) == 0) {
            *value = table[i].value;
            return 0;
        }
    }
    return -1;
}

// Splits "first-second" into two numbers: "3-5" gives 3 and 5. Without a dash both buffers hold
// the whole text, so "3" gives 3 and 3. A null or empty text gives 0 and 0.
void CConfig::parseActionPair(const char *text, int32_t *first, int32_t *second)
{
    trace("CConfig::parseActionPair", "Enter");
    // Only the first 20 characters count. The 21st byte stays zero, so each buffer remains
    // terminated.
    char a[21];
    char b[21];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    strncpy(a, orEmpty(text), 20);
    strncpy(b, orEmpty(text), 20);
    char *dash = static_cast<char *>(memchr(a, '-', 20));
    if (dash) {
        size_t at = static_cast<size_t>(dash - a);
        *dash = '\0';
        memset(b, 0, sizeof b);
        // Copies what follows the dash within the 20 characters into b. The dash itself was
        // replaced by the terminator in a, so a keeps only the first number.
        memcpy(b, a + at + 1, 20 - at - 1);
    }
    *first = static_cast<int32_t>(strtol(a, nullptr, 10));
    *second = static_cast<int32_t>(strtol(b, nullptr, 10));
}

// Replaces characters in place; a null text is only traced.
void CConfig::ReplaceSeperate(char *text, char from, char to)
{
    const char *fn = "CConfig::ReplaceSeperate";
    if (text) {
        trace(fn, "Original string is: %s", text);
        for (char *p = text; *p; p++) {
            if (*p == from)
                *p = to;
        }
        trace(fn, "String after replace is: %s", text);
    }
    trace(fn, "Leave");
}

const char *CConfig::getUserPath()
{
    // May be null when HOME is unset, so callers wrap it in orEmpty.
    return getenv("HOME");
}

// Fields are right-aligned: "12:30:15" gives 12, 30 and 15; "30:15" gives hour 0, minute 30 and
// second 15; "15" gives second 15 alone. Returns -2 for a null text or one without tokens, such as
// "" or "::", and -1 when the copy fails; the outputs are untouched on either error.
int CConfig::parseTimeStr(const char *text, int *hour, int *minute, int *second)
{
    trace("CConfig::parseTimeStr", "Enter");
    if (!text)
        return -2;
    char *copy = strdup(text);
    if (!copy)
        return -1;
    int parts[3] = {0, 0, 0};
    int n = 0;
    char *save = nullptr;
    // strtok_r works on a private copy, because it writes terminators into its input. Tokens after
    // the third are ignored.
    for (char *tok = strtok_r(copy, ":", &save); tok && n < 3; tok = strtok_r(nullptr, ":", &save))
        parts[n++] = static_cast<int>(strtol(tok, nullptr, 10));
    free(copy);
    if (n == 0)
        return -2;
    int out[3] = {0, 0, 0};
    for (int i = 0; i < n; i++)
        out[3 - n + i] = parts[i];
    *hour = out[0];
    *minute = out[1];
    *second = out[2];
    return 0;
}

int CConfig::confPutStr(const char *group, const char *key, const char *value)
{
    trace("CConfig::confPutStr", "Enter");
    return m_parseIni.IU_WriteStr(group, key, value);
}

int CConfig::confWriteFile()
{
    trace("CConfig::confWriteFile", "Enter");
    return m_parseIni.IU_WriteFile();
}

int CConfig::readNotifInfo(NotifInfo *info)
{
    trace("CConfig::readNotifInfo", "Enter");
    const char *g = kGroupNotif;
    // size tells the structure's users which layout was filled.
    info->size = sizeof(NotifInfo);
    confGetStr(g, "Type", &info->Type, "", "NotifInfo->Type");
    confGetInt(g, "SmtpPort", &info->SmtpPort, 25, "NotifInfo->SmtpPort");
    confGetStr(g, "SmtpServer", &info->SmtpServer, "", "NotifInfo->SmtpServer");
    // The ini keys SmtpUserID and SmtpPassword fill the SmtpAuthID and SmtpAuthPwd fields.
    confGetStr(g, "SmtpUserID", &info->SmtpAuthID, "", "NotifInfo->SmtpAuthID");
    confGetStr(g, "SmtpPassword", &info->SmtpAuthPwd, "", "NotifInfo->SmtpAuthPwd");
    confGetStr(g, "SmtpAuthType", &info->SmtpAuthType, "", "NotifInfo->SmtpAuthType");
    confGetStr(g, "SmtpCharset", &info->SmtpCharset, "", "NotifInfo->SmtpCharset");
    confGetStr(g, "SmtpFrom", &info->SmtpFrom, "", "NotifInfo->SmtpFrom");
    confGetStr(g, "SmtpTo", &info->SmtpTo, "", "NotifInfo->SmtpTo");
    confGetInt(g, "SmtpTimeout", &info->SmtpTimeout, 60, "NotifInfo->SmtpTimeout");
    confGetStr(g, "SnmpHostname", &info->SnmpHostname, "", "NotifInfo->SnmpHostname");
    confGetStr(g, "SnmpCommunity", &info->SnmpCommunity, "", "NotifInfo->SnmpCommunity");
    confGetStr(g, "VirusOutbreakSubject", &info->VirusOutbreakSubject, "",
               "NotifInfo->VirusOutbreakSubject");
    confGetStr(g, "VirusOutbreakMessage", &info->VirusOutbreakMessage, "",
               "NotifInfo->VirusOutbreakMessage");
    confGetStr(g, "VirusInfectionSubject", &info->VirusInfectionSubject, "",
               "NotifInfo->VirusInfectionSubject");
    confGetStr(g, "VirusInfectionMessage", &info->VirusInfectionMessage, "",
               "NotifInfo->VirusInfectionMessage");
    confGetStr(g, "PatternUpdateFailSubject", &info->PtnUpdateFailSub, "",
               "NotifInfo->PtnUpdateFailSub");
    confGetStr(g, "PatternUpdateFailMessage", &info->PtnUpdateFailMsg, "",
               "NotifInfo->PtnUpdateFailMsg");
    confGetStr(g, "ActionFailSubject", &info->ActionFailSub, "", "NotifInfo->ActionFailSub");
    confGetStr(g, "ActionFailMessage", &info->ActionFailMsg, "", "NotifInfo->ActionFailMsg");
    confGetInt(g, "MaxItemNum", &info->MaxItemNum, 1000, "NotifInfo->MaxItemNum");
    return 0;
}

int CConfig::readLogInfo(LogInfo *info)
{
    trace("CConfig::readLogInfo", "Enter");
    const char *g = kGroupLogs;
    info->size = sizeof(LogInfo);
    confGetInt(g, "Schedule", &info->Schedule, 0, "LogInfo->Schedule");
    confGetStr(g, "ScheduledTime", &info->ScheduledTime, "00:00:00", "LogInfo->ScheduledTime");
    // The log weekday and month day are fixed at 1 and are not read from the file.
    info->ScheduledWday = 1;
    info->ScheduledMday = 1;
    confGetInt(g, "MaxLogDay", &info->MaxLogDay, 30, "LogInfo->MaxLogDay");
    confGetStr(g, "LogDirectory", &info->LogDirectory, VNLX_LOG_DIR, "LogInfo->LogDirectory");
    return 0;
}

int CConfig::readConfigInfo(ConfigInfo *info)
{
    trace("CConfig::readConfigInfo", "Enter");
    struct Field {
        const char *key;
        const char *label;
        int32_t ConfigInfo::*field;
        int32_t def;
    };
    // Each row ties a key to an int32_t member through a pointer-to-member, so one loop reads them
    // all. A new numeric setting needs only a new row here. The MaxListItem default is the largest
    // int32_t.
    static const Field fields[] = {
        {"ThreadNumber", "ConfigInfo->ConcurrentProcesses", &ConfigInfo::ConcurrentProcesses, 10},
        {"UserDebugLevel", "ConfigInfo->UserDebugLevel", &ConfigInfo::UserDebugLevel, 0},
        {"KernelDebugLevel", "ConfigInfo->KernelDebugLevel", &ConfigInfo::KernelDebugLevel, 0},
        {"MaxCacheItem", "ConfigInfo->MaxCacheItem", &ConfigInfo::MaxCacheItem, 96},
        {"MaxListItem", "ConfigInfo->MaxListItem", &ConfigInfo::MaxListItem, 0x7fffffff},
        {"MaxDirItem", "ConfigInfo->MaxDirItem", &ConfigInfo::MaxDirItem, 30},
        {"MaxExtItem", "ConfigInfo->MaxExtItem", &ConfigInfo::MaxExtItem, 200},
        {"MaxExcDirItem", "ConfigInfo->MaxExcDirItem", &ConfigInfo::MaxExcDirItem, 30},
        {"MaxExcFilItem", "ConfigInfo->MaxExcFilItem", &ConfigInfo::MaxExcFilItem, 30},
        {"MaxExcExtItem", "ConfigInfo->MaxExcExtItem", &ConfigInfo::MaxExcExtItem, 30},
        {"WaitqTimeout", "ConfigInfo->WaitqTimeout", &ConfigInfo::WaitqTimeout, 0},
        {"MirexTimeout", "ConfigInfo->MirexTimeout", &ConfigInfo::MirexTimeout, 0},
        {"MaxExcPid", "ConfigInfo->MaxExcPid", &ConfigInfo::MaxExcPid, 60},
        {"MaxVscPid", "ConfigInfo->MaxVscPid", &ConfigInfo::MaxVscPid, 50},
        {"MaxPathLen", "ConfigInfo->MaxPathLen", &ConfigInfo::MaxPathLen, 1024},
        {"MaxCmdLen", "ConfigInfo->MaxCmdLen", &ConfigInfo::MaxCmdLen, 1024},
    };
    info->size = sizeof(ConfigInfo);
    for (const Field &f : fields)
        confGetInt(kGroupConfig, f.key, &(info->*f.field), f.def, f.label);
    return 0;
}

namespace {

// The block of settings that repeats for each scan kind; keys and labels
// are the kind's name followed by the field's.
struct ScanBlock {
    const char *kind;
    // Only the real-time block sets this. Its AllTypesAction text is kept as info->AllTypeAction,
    // which freeAll releases.
    bool keepActionText;
    char **includeDirList;
    char **includeExtList;
    int32_t *includeQKExtList;
    char **excludeDirList;
    char **excludeFileList;
    char **excludeExtList;
    int32_t *firstAction;
    int32_t *secondAction;
    int32_t *scanArchived;
    int32_t *scanCompressed;
    int32_t *compressionLayer;
    int32_t *compressedFileSize;
};

} // namespace

int CConfig::readScanInfo(ScanInfo *info)
{
    const char *fn = "CConfig::readScanInfo";
    trace(fn, "Enter");
    const char *g = kGroupScan;
    info->size = sizeof(ScanInfo);

    // RealtimeScan is a bit set: 1 is incoming, 2 outgoing, 4 running. A value of 5 gives incoming
    // 1, outgoing 0 and running 1, and RealtimeScan itself becomes 1. A value of 0 clears all
    // four, and an absent key sets all four to 1.
    char *temp = m_parseIni.IU_GetNumStr(g, "RealtimeScan");
    if (temp) {
        // A text with no number leaves RealtimeScan as it was, and the bits are derived from that
        // value.
        scanInt(temp, &info->RealtimeScan);
        free(temp);
        info->RealtimeScanIncoming = 0;
        info->RealtimeScanOutgoing = 0;
        info->RealtimeScanRunning = 0;
        if (info->RealtimeScan != 0) {
            info->RealtimeScanIncoming = info->RealtimeScan & 1;
            info->RealtimeScanOutgoing = (info->RealtimeScan >> 1) & 1;
            info->RealtimeScanRunning = (info->RealtimeScan >> 2) & 1;
            info->RealtimeScan = 1;
        }
    } else {
        trace(fn, "NULL == temp");
        info->RealtimeScan = 1;
        info->RealtimeScanIncoming = 1;
        info->RealtimeScanOutgoing = 1;
        info->RealtimeScanRunning = 1;
    }

    // Each block forms its keys and labels as kind plus field name, so "Scheduled" and
    // "ExcludeDirList" give the key "ScheduledExcludeDirList" and the label
    // "ScanInfo->ScheduledExcludeDirList".
    const ScanBlock blocks[] = {
        {"Realtime", true, &info->RealtimeIncludeDirList, &info->RealtimeIncludeExtList,
         &info->RealtimeIncludeQKExtList, &info->RealtimeExcludeDirList,
         &info->RealtimeExcludeFileList, &info->RealtimeExcludeExtList,
         &info->RealtimeFirstAction, &info->RealtimeSecondAction, &info->RealtimeScanArchived,
         &info->RealtimeScanCompressed, &info->RealtimeCompressionLayer,
         &info->RealtimeCompressedFileSize},
        {"Scheduled", false, &info->ScheduledIncludeDirList, &info->ScheduledIncludeExtList,
         &info->ScheduledIncludeQKExtList, &info->ScheduledExcludeDirList,
         &info->ScheduledExcludeFileList, &info->ScheduledExcludeExtList,
         &info->ScheduledFirstAction, &info->ScheduledSecondAction,
         &info->ScheduledScanArchived, &info->ScheduledScanCompressed,
         &info->ScheduledCompressionLayer, &info->ScheduledCompressedFileSize},
        {"Manual", false, &info->ManualIncludeDirList, &info->ManualIncludeExtList,
         &info->ManualIncludeQKExtList, &info->ManualExcludeDirList,
         &info->ManualExcludeFileList, &info->ManualExcludeExtList, &info->ManualFirstAction,
         &info->ManualSecondAction, &info->ManualScanArchived, &info->ManualScanCompressed,
         &info->ManualCompressionLayer, &info->ManualCompressedFileSize},
    };
    for (const ScanBlock &b : blocks) {
        // The strings these lambdas return live until the end of the call they appear in, which is
        // long enough for c_str.
        auto key = [&b](const char *name) { return std::string(b.kind) + name; };
        auto label = [&b](const char *name) { return std::string("ScanInfo->") + b.kind + name; };
        const char *n;
        n = "IncludeDirList";
        confGetStr(g, key(n).c_str(), b.includeDirList, "", label(n).c_str());
        n = "IncludeExtList";
        confGetStr(g, key(n).c_str(), b.includeExtList, "", label(n).c_str());
        n = "IncludeQKExtList";
        confGetInt(g, key(n).c_str(), b.includeQKExtList, 1, label(n).c_str());
        n = "ExcludeDirList";
        confGetStr(g, key(n).c_str(), b.excludeDirList, "", label(n).c_str());
        n = "ExcludeFileList";
        confGetStr(g, key(n).c_str(), b.excludeFileList, "", label(n).c_str());
        n = "ExcludeExtList";
        confGetStr(g, key(n).c_str(), b.excludeExtList, "", label(n).c_str());

        // The real-time pair's text is kept; the others are only split.
        n = "AllTypesAction";
        char *action = nullptr;
        confGetStr(g, key(n).c_str(), &action, "",
                   b.keepActionText ? "ScanInfo->AllTypeAction" : label(n).c_str());
        // The pair is split before ownership of the text is decided, so the real-time text is
        // still intact when it is stored.
        parseActionPair(action, b.firstAction, b.secondAction);
        if (b.keepActionText)
            info->AllTypeAction = action;
        else
            free(action);

        n = "ScanArchived";
        confGetInt(g, key(n).c_str(), b.scanArchived, 1, label(n).c_str());
        n = "ScanCompressed";
        confGetInt(g, key(n).c_str(), b.scanCompressed, 1, label(n).c_str());
        n = "CompressionLayer";
        confGetInt(g, key(n).c_str(), b.compressionLayer, 5, label(n).c_str());
        n = "CompressedFileSize";
        confGetInt(g, key(n).c_str(), b.compressedFileSize, 0, label(n).c_str());
    }
    confGetInt(g, "RealtimeCleanSave", &info->RealtimeCleanSave, 1, "ScanInfo->RealtimeCleanSave");

    confGetStr(g, "DirToMove", &info->DirToMove, "/var/tmp", "ScanInfo->DirToMove");
    confGetStr(g, "DirToSave", &info->DirToSave, "/var/tmp", "ScanInfo->DirToSave");
    confGetStr(g, "FileExtentionToRename", &info->FileExtentionToRename, "var",
               "ScanInfo->FileExtentionToRename");
    confGetInt(g, "ActionForTimeout", &info->ActionForTimeout, 0, "ScanInfo->ActionForTimeout");
    confGetInt(g, "VirusOutbreak", &info->VirusOutbreak, 1, "ScanInfo->VirusOutbreak");
    confGetInt(g, "VirusOutbreakPeriod", &info->VirusOutbreakPeriod, 60,
               "ScanInfo->VirusOutbreakPeriod");
    confGetInt(g, "VirusOutbreakCount", &info->VirusOutbreakCount, 20,
               "ScanInfo->VirusOutbreakCount");
    confGetInt(g, "AlertVirusInfection", &info->AlertVirusInfection, 1,
               "ScanInfo->AlertVirusInfection");
    confGetInt(g, "AlertActionFail", &info->AlertActionFail, 1, "ScanInfo->AlertActionFail");
    confGetInt(g, "Schedule", &info->Schedule, 0, "ScanInfo->Schedule");
    confGetStr(g, "ScheduledTime", &info->ScheduledTime, "00:00:00", "ScanInfo->ScheduledTime");
    // The weekday is looked up by name, so an absent key uses the table's value for "FRIDAY".
    confGetIntParse(g, "ScheduledWDay", &info->ScheduledWday, "FRIDAY", "ScanInfo->ScheduledWday",
                    g_weekdayTable, g_weekdayTableRows);
    confGetInt(g, "ScheduledMDay", &info->ScheduledMday, 0, "ScanInfo->ScheduledMday");
    confGetStr(g, "RealtimeCustomizedAction", &info->CustomlizedAction, "",
               "ScanInfo->CustomlizedAction");
    confGetInt(g, "RealtimeDeepsift", &info->iDeepsift, 0, "ScanInfo->iDeepsift");
    confGetInt(g, "RealtimeNotScanSize", &info->iRealtimeNotScanSize, 0,
               "ScanInfo->iRealtimeNotScanSize");
    confGetStr(g, "RealtimeExcludeCommand", &info->RealtimeScanExcludeComm, "mirexapp",
               "ScanInfo->RealtimeScanExcludeComm");
    // Turns ':' into ';' in the exclude command list, so "a:b" reads as "a;b".
    ReplaceSeperate(info->RealtimeScanExcludeComm, ':', ';');
    return 0;
}

int CConfig::readUQInfo(UQInfo *info, UQSrcInfo *srcInfo, UQDstInfo *dstInfo, int32_t *option)
{
    const char *fn = "CConfig::readUQInfo";
    trace(fn, "Enter");
    const char *g = kGroupUpdate;
    info->size = sizeof(UQInfo);

    confGetIntParse(g, "patternType", &info->PatternType, "PATTERN_MIREX", "UQInfo->PatternType",
                    g_patternTypeTable, g_patternTypeTableRows);
    char *version = nullptr;
    // Each version text is used only for its digits, for example "2.345.00" gives 234500, and is
    // then freed and nulled for the next read.
    confGetStr(g, "patternVersion", &version, "0", "UQInfo->PatternVersion");
    info->PatternVersion = versionDigits(version);
    freeText(version);
    // "ACTION_CLEAN" is no pattern type: an absent key leaves the field.
    confGetIntParse(g, "SpywarePatternType", &info->SsaptnType, "ACTION_CLEAN",
                    "UQInfo->SsaptnType", g_patternTypeTable, g_patternTypeTableRows);
    confGetStr(g, "SpywarePatternVersion", &version, "0", "UQInfo->SsaptnVersion");
    info->SsaptnVersion = versionDigits(version);
    freeText(version);
    // An absent key looks up the empty name, so the field changes only if the table holds such a
    // row; the same holds for ProductType, Language and Platform.
    confGetIntParse(g, "EngineType", &info->EngineType, "", "UQInfo->EngineType",
                    g_engineTypeTable, g_engineTypeTableRows);
    confGetStr(g, "EngineVersion", &info->EngineVersion, "0.000-0000", "UQInfo->EngineVersion");
    confGetIntParse(g, "ProductType", &info->ProductType, "", "UQInfo->ProductType",
                    g_productTypeTable, g_productTypeTableRows);
    // Scanned as hexadecimal, so "1F0" gives 0x1F0.
    confGetLongHex(g, "ProductVersion", &info->ProductVersion, 0, "ScanInfo->ProductVersion");
    confGetIntParse(g, "Language", &info->Language, "", "UQInfo->Language", g_languageTable,
                    g_languageTableRows);
    confGetIntParse(g, "Platform", &info->Platform, "", "UQInfo->Platform", g_platformTable,
                    g_platformTableRows);
    confGetIntHex(g, "ScheduledNOption", &info->ScheduledNOption, 0, "UQInfo->ScheduledNOption");
    confGetIntHex(g, "ManualNOption", &info->ManualNOption, 0, "UQInfo->ManualNOption");
    confGetInt(g, "Schedule", &info->Schedule, 5, "UQInfo->Schedule");
    confGetStr(g, "ScheduledTime", &info->ScheduledTime, "00:00:00", "UQInfo->ScheduledTime");
    confGetIntParse(g, "ScheduledWDay", &info->ScheduledWday, "FRIDAY", "UQInfo->ScheduledWday",
                    g_weekdayTable, g_weekdayTableRows);
    // The update's month day is fixed at 0 and is not read from the file.
    info->ScheduledMday = 0;
    confGetInt(g, "WaitingTime", &info->WaitingTime, 60, "UQInfo->WaitingTime");
    // Zero and negative waits fall back to 60.
    if (info->WaitingTime < 1)
        info->WaitingTime = 60;
    confGetInt(g, "KeepUQLog", &info->KeepUQLog, 0, "UQInfo->KeepUQLog");
    // Clamped to 0 or 1: a value of 5 gives 1 and -3 gives 0.
    if (info->KeepUQLog < 0)
        info->KeepUQLog = 0;
    else if (info->KeepUQLog > 1)
        info->KeepUQLog = 1;
    // The option flags go into *option, which is m_option when called from initialize. getUQInfo
    // later adds the source options to them.
    confGetIntParse(g, "Option", option, "UQ_OPTION", "*option", g_updateOptionTable,
                    g_updateOptionTableRows);

    const char *s = kGroupSource;
    confGetStr(s, "Source", &srcInfo->source, "", "UQSrcInfo->source");
    // An empty Source falls back to DefaultSource. The empty copy is freed first, because
    // confGetStr overwrites the pointer without freeing it.
    if (!srcInfo->source || srcInfo->source[0] == '\0') {
        freeText(srcInfo->source);
        confGetStr(s, "DefaultSource", &srcInfo->source, "", "UQSrcInfo->source");
    }
    confGetInt(s, "ProxyType", &srcInfo->ProxyType, 0, "UQSrcInfo->ProxyType");
    confGetStr(s, "ProxyUsername", &srcInfo->proxy_username, "", "UQSrcInfo->proxy_username");
    confGetStr(s, "ProxyPassword", &srcInfo->proxy_password, "", "UQSrcInfo->proxy_password");
    confGetStr(s, "Proxy", &srcInfo->proxy, "", "UQSrcInfo->proxy");
    confGetInt(s, "UseProxy", &srcInfo->useProxy, 0, "UQSrcInfo->useProxy");
    trace(fn, "psrcInfo->useProxy %d", static_cast<int>(srcInfo->useProxy));
    // No port configured means no port, rather than a read of nothing.
    char *port = m_parseIni.IU_GetStr(s, "ProxyPort");
    // strtol gives 8080 for "8080" and 0 for text without leading digits.
    srcInfo->proxy_port = port ? static_cast<int32_t>(strtol(port, nullptr, 10)) : 0;
    free(port);
    trace(fn, "psrcInfo->proxy_port %d", static_cast<int>(srcInfo->proxy_port));

    // The destination is read from its own section and resolved to a full path.
    readDestination(dstInfo);
    return 0;
}

// "/x" as it stands; "." and "./x" below the working directory; any other
// leading '.' (such as "../x" or ".hidden") is a name inside the working
// directory; anything else is below HOME.
void CConfig::readDestination(UQDstInfo *dstInfo)
{
    const char *fn = "CConfig::readDestination";
    char *value = m_parseIni.IU_GetStr(kGroupDest, "Destination");
    if (!value) {
        // Where the version refresh looks for the downloaded components.
        trace(fn, "Destination not configured, using %s", VNLX_ROOT_DIR);
        dstInfo->destination = copyText(VNLX_ROOT_DIR);
    } else if (value[0] == '/') {
        dstInfo->destination = copyText(value);
    } else {
        // Paths are cut at 1024 characters by snprintf.
        char path[1025];
        memset(path, 0, sizeof path);
        if (value[0] == '.') {
            char cwd[1025];
            memset(cwd, 0, sizeof cwd);
            if (!getcwd(cwd, sizeof cwd)) {
                trace(fn, "getcwd failed");
                cwd[0] = '\0';
            }
            // With the working directory "/opt": "./dl" gives "/opt/dl", "." gives "/opt" and
            // "../dl" gives "/opt/../dl". If getcwd fails, the empty directory makes "./dl" become
            // "/dl".
            if (value[1] == '\0' || value[1] == '/')
                snprintf(path, sizeof path, "%s%s", cwd, value + 1);
            else
                snprintf(path, sizeof path, "%s/%s", cwd, value);
        } else {
            // With HOME "/home/u", "dl" gives "/home/u/dl". With HOME unset it gives "/dl".
            snprintf(path, sizeof path, "%s/%s", orEmpty(getUserPath()), value);
        }
        dstInfo->destination = copyText(path);
    }
    // The parser's text is freed in every branch; the destination always holds its own copy.
    free(value);
    trace(fn, "pdestInfo>destination %s\n", orEmpty(dstInfo->destination));
}
