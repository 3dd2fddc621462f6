#include "logs/purge_logs.h"

#include "common/dbglog.h"
#include "common/paths.h"
#include "logs/cclmlog.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <vector>

namespace {

// Each log kind's directory as the configuration gives it, the kinds in
// the order the library is set up for them.
struct KindDirectory {
    const char *name;
    std::string directory;
};

void logError(const char *text)
{
    if (g_dbglog)
        g_dbglog->errorLog(text);
}

int PurgeByAge()
{
    CCLMLOG *logs[] = {new CSystemLog, new CScanLog, new CVirusLog, new CSpywareLog};
    for (CCLMLOG *log : logs)
        log->PurgeOldLogs();
    for (CCLMLOG *log : logs)
        delete log;
    return 0;
}

// A date part as strtol reads it; a number beyond int's range is no part
// of any date (0), rather than whatever its low bits happen to say.
int datePart(const char *text)
{
    long v = strtol(text, nullptr, 10);
    return v < INT_MIN || v > INT_MAX ? 0 : static_cast<int>(v);
}

// Whole days from the start of the day before the date until now; 0 for a
// date still to come.
unsigned int daysSinceDayBefore(int year, int month, int day)
{
    time_t now = time(nullptr);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day - 1;  // mktime carries day 0 into the month before
    tm.tm_isdst = -1;
    time_t start = mktime(&tm);
    long long days = static_cast<long long>(difftime(now, start)) / 86400;
    if (days < 0)
        return 0;
    return days > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(days);
}

bool holdsLogOf(const std::string &directory, const char *kind)
{
    DIR *dir = opendir(directory.c_str());
    if (!dir)
        return false;
    bool found = false;
    const size_t length = strlen(kind);
    while (struct dirent *e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        if (strncmp(e->d_name, kind, length) == 0) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

int PurgeBeforeDate(const std::string &date)
{
    std::vector<char> copy(date.begin(), date.end());
    copy.push_back('\0');
    char *save = nullptr;
    const char *year = strtok_r(copy.data(), "-/ ", &save);
    if (!year) {
        logError("Invalid year parameter of date format.");
        return -1;
    }
    const char *month = strtok_r(nullptr, "-/ ", &save);
    if (!month) {
        logError("Invalid month parameter of date format.");
        return -1;
    }
    const char *day = strtok_r(nullptr, "-/ ", &save);
    if (!day) {
        logError("Invalid date parameter of date format.");
        return -1;
    }
    const int y = datePart(year), m = datePart(month), d = datePart(day);
    if (!IsValidDate(y, m, d)) {
        printf("Invalid date parameter of date format.\n");
        fflush(stdout);
        logError("Invalid date parameter of date format.");
        return -1;
    }
    const unsigned int age = daysSinceDayBefore(y, m, d);

    KindDirectory kinds[] = {{"System", ""}, {"Virus", ""}, {"Spyware", ""}, {"Scan", ""}};
    for (KindDirectory &k : kinds) {
        try {
            qk_LOG_LogConfig::SetDefinitionPath(VNLX_LOG_DEFINITION_FILE);
            qk_LOG_LogConfig::SetLocale(16);
            qk_LOG_LogConfig::SetCodePage("UTF8");
        } catch (const qk_EXCEPTION_base &) {
        }
        CCLMLOG *log = new CSystemLog;
        k.directory = log->m_strLogDirectory;
        delete log;
    }

    // The purge runs in its own order; a kind without any file is skipped.
    for (const char *name : {"System", "Virus", "Scan", "Spyware"}) {
        for (const KindDirectory &k : kinds) {
            if (strcmp(k.name, name) != 0 || !holdsLogOf(k.directory, name))
                continue;
            try {
                qk_LOG_TextLogUtil::DeleteLogsByAge(k.directory.c_str(), name, age);
            } catch (const qk_EXCEPTION_base &) {
            }
        }
    }
    return 0;
}

} // namespace

bool IsValidDate(int year, int month, int day)
{
    if (year <= 0 || month < 1 || month > 12 || day < 1)
        return false;
    switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return day <= 31;
    case 2:
        return day <= (year % 4 == 0 ? 29 : 28);
    default:
        return day <= 30;
    }
}

int PurgeLogs(const std::string &date)
{
    return date.empty() ? PurgeByAge() : PurgeBeforeDate(date);
}
