/*
 * Turns one system event into an entry of the System log: WriteSystemLog fills a SystemEventRecord
 * with the caller's texts and the host name, putInto copies the record into the log object's maps,
 * and WriteLog writes them. The maps are filled only after WriteLogInitial returned 0, as the log
 * class requires, and every failure ends in the debug log.
 */
#include "logs/system_event.h"

#include "common/dbglog.h"
#include "logs/cclmlog.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

void SystemEventRecord::putInto(CCLMLOG &log) const
{
    // Each value goes into the map its attribute type is read from: texts to m_mapStrAttrib,
    // numbers to m_mapIntAttrib, the flag to m_mapBoolAttrib.
    log.m_mapStrAttrib["description1"] = description1;
    // Without hasDescription2 nothing is stored, and any description2 the map already holds stays.
    if (hasDescription2)
        log.m_mapStrAttrib["description2"] = description2;
    log.m_mapStrAttrib["COMPUTER_NAME"] = computerName;
    log.m_mapIntAttrib["PRODUCT_CODE"] = productCode;
    log.m_mapIntAttrib["PRODUCT_PLATFORM_CODE"] = productPlatformCode;
    log.m_mapIntAttrib["PRODUCT_LANGUAGE_CODE"] = productLanguageCode;
    log.m_mapStrAttrib["PRODUCT_VERSION"] = productVersion;
    log.m_mapIntAttrib["COMPONENT_CODE"] = componentCode;
    log.m_mapIntAttrib["SEVERITY_CODE"] = severityCode;
    log.m_mapIntAttrib["REASON_CODE"] = reasonCode;
    log.m_mapStrAttrib["REASON_CODE_SYMBOL"] = reasonCodeSymbol;
    log.m_mapIntAttrib["REASON_CODE_SOURCE"] = reasonCodeSource;
    log.m_mapStrAttrib["REASON_CODE_DESCRIPTION"] = reasonCodeDescription;
    log.m_mapIntAttrib["TIMEZONE_DIFFERENCE"] = timezoneDifference;
    log.m_mapBoolAttrib["DAYLIGHT_SAVING_ACTIVE"] = daylightSavingActive;
}

namespace {

void logFailure(const char *what)
{
    if (!g_dbglog)
        return;
    std::string text = std::string("Error: ") + what;
    // The text goes in as an argument to "%s", so a '%' in an exception message is never read as a
    // format.
    g_dbglog->writeLog(1, "%s", text.c_str());
}

} // namespace

void WriteSystemLog(const char *description, const char *reasonDescription)
{
    if (g_dbglog)
        g_dbglog->debugLog("WriteSystemLog", "Enter");

    // A name cut at the buffer's end may lack its terminator: the last byte
    // stays the zero it was cleared to.
    char host[256];
    memset(host, 0, sizeof host);
    gethostname(host, sizeof host - 1);

    setenv("LANG", "en_US", 1);

    // Nothing may reach the caller: an exception of the log library other
    // than its own failure type, or a shortage of memory, is logged instead.
    std::unique_ptr<CCLMLOG> log;
    try {
        // The nothrow form gives null instead of throwing, which the check below turns into a
        // logged return.
        log.reset(new (std::nothrow) CSystemLog);
        if (!log) {
            if (g_dbglog)
                g_dbglog->writeLog(1, "Error: new CystemLog failed!");
            return;
        }
        int ret = log->WriteLogInitial();
        if (ret != 0) {
            if (g_dbglog)
                g_dbglog->writeLog(1, "Error: initail write log failed, iRet = %d", ret);
            return;
        }

        SystemEventRecord record;
        record.description1 = description ? description : "";
        // The entry carries the same description in both attributes.
        record.description2 = record.description1;
        record.computerName = host;
        record.reasonCodeDescription = reasonDescription ? reasonDescription : "";
        record.putInto(*log);

        log->WriteLog();
    } catch (const std::exception &e) {
        logFailure(e.what());
    } catch (...) {
        logFailure("unknown exception");
    }
}
