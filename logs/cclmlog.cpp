/*
 * Writes entries to per-kind text logs through the qk_LOG library. A CCLMLOG reads the log
 * directory and the maximum log age from the "Logs" group of the configuration. WriteLogInitial
 * sets the library's process-wide definition path, locale and code page and opens the kind's log
 * once. WriteLog checks free space, attaches a device to the writer, fills the entry through the
 * kind's setAtt and writes it. Each kind supplies only its log name and a setAtt that hands
 * putAttribs its entry id and attribute list. Values are taken from four name-keyed maps (string,
 * bool, time, int), and a name absent from its map is simply left out of the entry.
 */
#include "logs/cclmlog.h"

#include "logs/log_helpers.h"

#include "common/paths.h"
#include "platform/libvnlxcommon/vnlxcommon.h"
#include "platform/libvnlxcxml/vnlxcxml.h"
#include "platform/libxmlface/xmlface.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/vfs.h>

namespace {

// The product version the writer stamps on every entry.
const char kWriterVersion[] = "1.0";
// Every kind's text log is opened under this device name.
const char kDeviceName[] = "Scan device";
// An entry needs this many 512-byte units free for unprivileged users.
const uint64_t kMinFreeUnits = 1024;

const unsigned int kScanEntryId = 0x08000002;
const unsigned int kVirusEntryId = 1;
const unsigned int kSystemEntryId = 0x0400001D;

// The attribute lists, in the order they are written.
const LogAttribSpec kVirusList[] = {
    {"function_code", ATT_U16},
    {"virus_name", ATT_MBSTR},
    {"infect_target", ATT_MBSTR},
    {"multiple_viruses", ATT_BOOL},
    {"first_action", ATT_U8},
    {"first_action_result", ATT_U8},
    {"second_action", ATT_U8},
    {"second_action_result", ATT_U8},
    {"filename", ATT_MBSTR},
    {"filepath", ATT_MBSTR},
    {"container_filename", ATT_MBSTR},
    {"login_username", ATT_MBSTR},
    {"engine_type", ATT_U32},
    {"pattern_version", ATT_MBSTR},
    {"engine_version", ATT_MBSTR},
};

const LogAttribSpec kSystemList[] = {
    {"description1", ATT_MBSTR},
    {"description2", ATT_MBSTR},
};

const LogAttribSpec kScanList[] = {
    {"action", ATT_U8},
    {"action_result", ATT_U8},
    {"message_count", ATT_U32},
    {"attachment_count", ATT_U32},
    {"virus_count", ATT_U32},
    {"function_code", ATT_U16},
    {"start_time", ATT_TIME},
    {"end_time", ATT_TIME},
};

// Appended after every kind's own list, so each entry ends with these attributes in this order.
const LogAttribSpec kCommonList[] = {
    {"COMPUTER_NAME", ATT_MBSTR},
    {"PRODUCT_CODE", ATT_U16},
    {"PRODUCT_PLATFORM_CODE", ATT_U16},
    {"PRODUCT_LANGUAGE_CODE", ATT_U32},
    {"PRODUCT_VERSION", ATT_MBSTR},
    {"COMPONENT_CODE", ATT_U32},
    {"SEVERITY_CODE", ATT_U8},
    {"REASON_CODE", ATT_I32},
    {"REASON_CODE_SYMBOL", ATT_MBSTR},
    {"REASON_CODE_SOURCE", ATT_U32},
    {"REASON_CODE_DESCRIPTION", ATT_MBSTR},
    {"TIMEZONE_DIFFERENCE", ATT_I16},
    {"DAYLIGHT_SAVING_ACTIVE", ATT_BOOL},
};

void printLines(const char *first, const char *second, const char *third)
{
    // Always three lines, each flushed at once. The error paths pass " " or the saved error text
    // as the third.
    printf("%s\n%s\n%s\n", first, second, third);
    fflush(stdout);
}

} // namespace

// A handle of 0 means the configuration could not be opened: the fallbacks are the default
// directory, 30 days and status 1000. Otherwise the handle is closed before the document is read,
// and the document is deleted in both cases.
CCLMLOG::CCLMLOG() : m_objLogWriter(nullptr)
{
    setDefaults();
    CXMLObject *document = nullptr;
    int handle = InitVnlxConfig(&document);
    if (handle == 0) {
        printf("\nopenXMLFile error \n");
        fflush(stdout);
        m_strLogDirectory = VNLX_LOG_DIR;
        m_iMaxLogDay = 30;
        m_iConfigStatus = 1000;
    } else {
        CloseVnlxConfig(handle);
        readLogsGroup(document);
    }
    delete document;
}

// The document is only read, never deleted here. A null one gets the same fallbacks as a failed
// open in the default constructor.
CCLMLOG::CCLMLOG(CXMLObject *document) : m_objLogWriter(nullptr)
{
    setDefaults();
    if (!document) {
        m_strLogDirectory = VNLX_LOG_DIR;
        m_iMaxLogDay = 30;
        m_iConfigStatus = 1000;
        return;
    }
    readLogsGroup(document);
}

CCLMLOG::~CCLMLOG() = default;

// The maximum age stays 0 only until readLogsGroup or a fallback sets it. The "LATIN_1" code page
// appears only in the error text of WriteLogInitial, which sets the library to "UTF8".
void CCLMLOG::setDefaults()
{
    m_strLogDirectory = VNLX_LOG_DIR;
    m_iConfigStatus = 0;
    m_iMaxLogDay = 0;
    m_strProductVersion = kWriterVersion;
    m_strProductCode = "VNLX";
    m_strDefinitionPath = VNLX_LOG_DEFINITION_FILE;
    m_strCodePage = "LATIN_1";
    m_iLogLevel = 0;
    m_iLocale = 18;
    m_bPrintError = true;
    memset(m_szErrorText, 0, sizeof m_szErrorText);
}

// Each value falls back on its own: a missing LogDirectory gives VNLX_LOG_DIR, and a missing
// MaxLogDay gives 30. The configuration status is not changed here.
void CCLMLOG::readLogsGroup(CXMLObject *document)
{
    char *value = nullptr;
    if (getValue(document, "Logs", "LogDirectory", &value, nullptr) == 0 && value) {
        UnescapeBackslash(value, m_strLogDirectory);
    } else {
        printLines("get value LogDirectory error", "error in CCLMLOG()", " ");
        m_strLogDirectory = VNLX_LOG_DIR;
    }
    free(value);

    value = nullptr;
    if (getValue(document, "Logs", "MaxLogDay", &value, nullptr) == 0 && value) {
        m_iMaxLogDay = ReadInt32(value);
    } else {
        printLines("get value MaxLogDay error", "error in CCLMLOG()", " ");
        m_iMaxLogDay = 30;
    }
    free(value);
}

void CCLMLOG::printFailure(const qk_EXCEPTION_base &e, const char *what) const
{
    printLines(e.get_message(), what, m_szErrorText);
}

// Settings made here are global to the library, not to this object. A failure records the
// definition path, locale and code page in the error text and returns -1.
int CCLMLOG::WriteLogInitial()
{
    try {
        qk_LOG_LogConfig::SetDefinitionPath(m_strDefinitionPath.c_str());
        qk_LOG_LogConfig::SetLocale(m_iLocale);
        qk_LOG_LogConfig::SetCodePage("UTF8");
        m_objLogWriter.SetProductVersion(kWriterVersion);
        if (!qk_LOG_LogConfig::IsEnableCountConfig())
            qk_LOG_LogConfig::EnableCountConfig(true);
        qk_LOG_LogDevice *device = qk_LOG_LogDevice::GetTextLog(
            m_strLogDirectory.c_str(), GetLogName(), true, nullptr, kDeviceName, false);
        qk_LOG_LogDevice::ReleaseLog(device);
        return 0;
    } catch (const qk_EXCEPTION_base &e) {
        snprintf(m_szErrorText, sizeof m_szErrorText, "DefinitionPath:%s,locale:%d,CodePage:%s",
                 m_strDefinitionPath.c_str(), m_iLocale, m_strCodePage.c_str());
        if (m_bPrintError)
            printFailure(e, "error in WriteLogInitial()");
        return -1;
    }
}

// Refuses before touching the writer when free space is too small. The block size is counted in
// 512-byte units: 4096-byte blocks with 100 available give 8 × 100 = 800 units, under 1024, so -1.
// A block size under 512 counts as no space.
int CCLMLOG::WriteLog()
{
    // A log directory whose figures cannot be read is left to the library,
    // which reports a directory it cannot use.
    struct statfs fs;
    if (statfs(m_strLogDirectory.c_str(), &fs) == 0) {
        uint64_t units = static_cast<uint64_t>(fs.f_bsize / 512) * static_cast<uint64_t>(fs.f_bavail);
        if (units < kMinFreeUnits)
            return -1;
    }

    // Stays -1 unless setAtt succeeds and the entry is written.
    int result = -1;
    bool cleanUpFailed = false;
    {
        // Whatever way WriteLog is left once the device is obtained, it
        // leaves the writer and goes back, and the entry starts empty next
        // time. Each step runs even when the one before failed, and none
        // lets an exception out: one may already be on its way up.
        struct CleanUp {
            CCLMLOG &log;
            bool &failed;
            qk_LOG_LogDevice *device = nullptr;
            bool added = false;
            enum Step { REMOVE, RELEASE, CLEAR };
            void run(Step which) noexcept
            {
                try {
                    switch (which) {
                    case REMOVE: log.m_objLogWriter.RemoveLogDevice(device); break;
                    case RELEASE: qk_LOG_LogDevice::ReleaseLog(device); break;
                    case CLEAR: log.m_objLogEntry.ClearAttribs(); break;
                    }
                } catch (const qk_EXCEPTION_base &e) {
                    log.printFailure(e, "error in WriteLog()");
                    failed = true;
                } catch (...) {
                    failed = true;
                }
            }
            // Runs in reverse of setup: the device leaves the writer only if it was added, is then
            // released, and the entry's attributes are cleared. With no device obtained, none of
            // the three steps runs.
            ~CleanUp()
            {
                if (!device)
                    return;
                if (added)
                    run(REMOVE);
                run(RELEASE);
                run(CLEAR);
            }
        } cleanUp{*this, cleanUpFailed};

        try {
            cleanUp.device = qk_LOG_LogDevice::GetTextLog(m_strLogDirectory.c_str(), GetLogName(),
                                                          true, nullptr, kDeviceName, false);
            m_objLogWriter.AddLogDevice(cleanUp.device);
            cleanUp.added = true;
            m_objLogEntry.SetLogLevel(static_cast<unsigned int>(m_iLogLevel));
            // A setAtt failure writes nothing but still goes through the cleanup, which clears the
            // partly filled entry.
            if (setAtt() != -1) {
                m_objLogWriter.WriteEntry(m_objLogEntry);
                result = 0;
            }
        } catch (const qk_EXCEPTION_base &e) {
            printFailure(e, "error in WriteLog()");
            result = -1;
        }
    }
    // A failed cleanup step turns even a written entry into -1.
    return cleanUpFailed ? -1 : result;
}

int CCLMLOG::PurgeOldLogs()
{
    // Deletes this kind's logs older than the configured number of days. Any exception, of
    // whatever type, gives -1.
    try {
        qk_LOG_TextLogUtil::DeleteLogsByAge(m_strLogDirectory.c_str(), GetLogName(),
                                            static_cast<unsigned int>(m_iMaxLogDay));
    } catch (...) {
        return -1;
    }
    return 0;
}

// The spec's type picks the map. Every integer type shares one map and is narrowed by a cast: 300
// read as ATT_U8 becomes 44. Types with no case are skipped.
void CCLMLOG::addAttrib(const LogAttribSpec &spec)
{
    if (spec.type == ATT_MBSTR) {
        auto it = m_mapStrAttrib.find(spec.name);
        if (it != m_mapStrAttrib.end())
            m_objLogEntry.AddAttribMBStr(spec.name, it->second.c_str());
        return;
    }
    if (spec.type == ATT_BOOL) {
        auto it = m_mapBoolAttrib.find(spec.name);
        if (it != m_mapBoolAttrib.end())
            m_objLogEntry.AddAttribBool(spec.name, it->second);
        return;
    }
    if (spec.type == ATT_TIME) {
        auto it = m_mapTimeAttrib.find(spec.name);
        struct tm tm;
        // A time that has no calendar form is left out like a missing one.
        if (it != m_mapTimeAttrib.end() && localtime_r(&it->second, &tm))
            m_objLogEntry.AddAttribTime(
                spec.name, qk_Time(static_cast<short>(tm.tm_year + 1900),
                                   static_cast<short>(tm.tm_mon + 1), static_cast<short>(tm.tm_mday),
                                   static_cast<short>(tm.tm_hour), static_cast<short>(tm.tm_min),
                                   static_cast<short>(tm.tm_sec), 0, true));
        return;
    }
    auto it = m_mapIntAttrib.find(spec.name);
    if (it == m_mapIntAttrib.end())
        return;
    const int v = it->second;
    switch (spec.type) {
    case ATT_U8: m_objLogEntry.AddAttrib1u(spec.name, static_cast<unsigned char>(v)); break;
    case ATT_U16: m_objLogEntry.AddAttrib2u(spec.name, static_cast<unsigned short>(v)); break;
    case ATT_U32: m_objLogEntry.AddAttrib4u(spec.name, static_cast<unsigned int>(v)); break;
    case ATT_I16: m_objLogEntry.AddAttrib2(spec.name, static_cast<short>(v)); break;
    case ATT_I32: m_objLogEntry.AddAttrib4(spec.name, v); break;
    default: break;
    }
}

// The entry id is set first, then the kind's own list and then the common list, in array order. An
// exception stops partway and returns -1, leaving the entry partly filled until WriteLog's cleanup
// clears it.
int CCLMLOG::putAttribs(unsigned int entryId, const LogAttribSpec *own, size_t count,
                        const char *failureText)
{
    try {
        m_objLogEntry.SetEntryID(entryId);
        for (size_t i = 0; i < count; i++)
            addAttrib(own[i]);
        for (const LogAttribSpec &spec : kCommonList)
            addAttrib(spec);
        return 0;
    } catch (const qk_EXCEPTION_base &e) {
        printFailure(e, failureText);
        return -1;
    }
}

CScanLog::~CScanLog() = default;

const char *CScanLog::GetLogName() const
{
    return "Scan";
}

int CScanLog::setAtt()
{
    return putAttribs(kScanEntryId, kScanList, std::size(kScanList), "error in setScanAtt()");
}

CVirusLog::~CVirusLog() = default;

const char *CVirusLog::GetLogName() const
{
    return "Virus";
}

int CVirusLog::setAtt()
{
    return putAttribs(kVirusEntryId, kVirusList, std::size(kVirusList), "error in virus setAtt()");
}

CSpywareLog::~CSpywareLog() = default;

const char *CSpywareLog::GetLogName() const
{
    return "Spyware";
}

// Uses the virus id, list and failure text, so these entries differ from virus entries only in the
// log they go to.
int CSpywareLog::setAtt()
{
    return putAttribs(kVirusEntryId, kVirusList, std::size(kVirusList), "error in virus setAtt()");
}

CSystemLog::~CSystemLog() = default;

const char *CSystemLog::GetLogName() const
{
    return "System";
}

int CSystemLog::setAtt()
{
    return putAttribs(kSystemEntryId, kSystemList, std::size(kSystemList), "error in setSystemAtt()");
}

// Input a\\b (two backslashes) gives a\b, while a\nb and a lone trailing backslash are copied as
// they are. A null text gives an empty result.
void UnescapeBackslash(const char *text, std::string &out)
{
    out.clear();
    if (!text)
        return;
    // Only a doubled backslash is an escape. A backslash before any other
    // character, or at the very end, is part of the configured path: dropping
    // the character after it would name another directory.
    for (const char *p = text; *p; ++p) {
        out += *p;
        if (p[0] == '\\' && p[1] == '\\')
            ++p;
    }
}

// Doubles every backslash, so UnescapeBackslash applied to the output returns the original text:
// a\b becomes a\\b and back.
void EscapeBackslash(std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '\\')
            out += '\\';
    }
    text.swap(out);
}
