// Diagnostic log on syslog: one line per message, tagged "[pid:tid] ".
#ifndef VNLX_COMMON_DBGLOG_H
#define VNLX_COMMON_DBGLOG_H

#include <cstdarg>
#include <string>

#define VNLX_PRINTF(f, a) __attribute__((format(printf, f, a)))

// No base class and nothing virtual: the management module calls these
// operations on its host's object, so the layout is shared with it.
class CDbgLog {
public:
    CDbgLog(std::string ident, int option, int facility);
    ~CDbgLog();

    CDbgLog(const CDbgLog &) = delete;
    CDbgLog &operator=(const CDbgLog &) = delete;

    // The text forms write their text as it stands; only the forms taking
    // a format expand conversions.
    void errorLog(const char *text);
    void errorLog(char *format, ...) VNLX_PRINTF(2, 3);
    void warningLog(std::string text);
    void warningLog(char *format, ...) VNLX_PRINTF(2, 3);
    void noticeLog(std::string text);
    void noticeLog(char *format, ...) VNLX_PRINTF(2, 3);
    void infoLog(std::string text);
    void infoLog(char *format, ...) VNLX_PRINTF(2, 3);
    void debugLog(const std::string &function, const std::string &text);
    void debugLog(const char *function, const char *text);
    void debugLog(const char *function, const std::string &text);
    void debugLog(const char *function, char *format, ...) VNLX_PRINTF(3, 4);
    void debugLog(const std::string &function, char *format, ...) VNLX_PRINTF(3, 4);
    void writeLog(int level, char *format, ...) VNLX_PRINTF(3, 4);

    static int toSyslogPriority(int level);
    std::string getIdent();
    int getDebugLevel();
    bool setDebugLevel(int level);

private:
    std::string ident;
    int level;
};

extern CDbgLog *g_dbglog;

// The text that format and its arguments make, whatever its length ("" for
// a null format or a format error). For wrappers that format before logging.
std::string dbglogFormat(const char *format, va_list ap) VNLX_PRINTF(1, 0);

// Seams for tests: where finished lines go (syslog by default) and where
// the process and thread ids come from (getpid and gettid by default).
// Passing null restores the default.
typedef void (*DbgLogSink)(int priority, const char *line);
typedef void (*DbgLogIds)(long *pid, long *tid);
void dbglogSetSink(DbgLogSink sink);
void dbglogSetIds(DbgLogIds ids);

#endif
