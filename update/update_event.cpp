#include "update/update_event.h"

#include "logs/cclmlog.h"
#include "logs/system_event.h"
#include "update/notify.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <unistd.h>

namespace {

// What ftime used to report beside the time: minutes west of Greenwich of
// standard time, and whether daylight saving is in effect now. The C
// library's ftime no longer fills these two fields (always 0).
void localZone(int *minutesWest, bool *daylightSaving)
{
    tzset();
    time_t now = time(nullptr);
    struct tm local;
    memset(&local, 0, sizeof local);
    localtime_r(&now, &local);
    *minutesWest = static_cast<short>(timezone / 60);
    *daylightSaving = local.tm_isdst > 0;
}

} // namespace

void WriteUpdateSystemLog(const char *kindText, const char *message, bool scheduled,
                          uint16_t componentMask)
{
    const std::string kind = kindText ? kindText : "";
    const std::string reason = message ? message : "";

    CCLMLOG *log = new (std::nothrow) CSystemLog;
    if (!log)
        return;

    const char *lang = getenv("LANG");
    log->m_iLocale = (lang && strncmp(lang, "ja_JP", 5) == 0) ? 4 : 18;
    log->m_strCodePage = lang ? lang : "LATIN_1";

    if (kind == UPDATE_EVENT_SUCCESS)
        NotifyCMUpdateResult(scheduled, componentMask, UPDATE_RESULT_SUCCESS, kind, reason);
    else if (kind == UPDATE_EVENT_FAIL)
        NotifyCMUpdateResult(scheduled, componentMask, UPDATE_RESULT_FAIL, kind, reason);
    else if (kind == UPDATE_EVENT_NOT_COMPLETED)
        NotifyCMUpdateResult(scheduled, componentMask, UPDATE_RESULT_NOT_COMPLETED, kind, reason);

    // Only this entry is lost: the run still has to finish the update
    // (progress, versions, the scan application's reload).
    int ret = log->WriteLogInitial();
    if (ret != 0) {
        printf("Initail to write log error, error code = %d\n", ret);
        printf("end Program now.\n");
        fflush(stdout);
        delete log;
        return;
    }

    char host[256];
    memset(host, 0, sizeof host);
    gethostname(host, sizeof host);
    host[sizeof host - 1] = '\0';

    SystemEventRecord record;
    record.description1 = kind;
    record.hasDescription2 = false;
    record.computerName = host;
    record.reasonCodeDescription = reason;
    record.reasonCodeSymbol = "Updraft download";
    localZone(&record.timezoneDifference, &record.daylightSavingActive);
    record.putInto(*log);

    log->WriteLog();
    delete log;
}
