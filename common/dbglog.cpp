#include "common/dbglog.h"

#include "common/config_fetch.h"
#include "common/paths.h"
#include "platform/libvnlxcxml/vnlxcxml.h"
#include "platform/libxmlface/xmlface.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

CDbgLog *g_dbglog = nullptr;

namespace {

// A finished line never exceeds this many characters, except for the
// format forms of warningLog, noticeLog and infoLog, which are unlimited.
const size_t kLineLimit = 4095;

void syslogSink(int priority, const char *line)
{
    syslog(priority, "%s", line);
}

void systemIds(long *pid, long *tid)
{
    *pid = static_cast<long>(getpid());
    *tid = static_cast<long>(syscall(SYS_gettid));
}

DbgLogSink s_sink = syslogSink;
DbgLogIds s_ids = systemIds;

std::string prefix()
{
    long pid = 0, tid = 0;
    s_ids(&pid, &tid);
    char buf[64];
    snprintf(buf, sizeof buf, "[%05ld:%05ld] ", pid, tid);
    return buf;
}

// SIGINT and SIGHUP stay blocked while a line is handed to syslog, so that
// their handlers never run in the middle of it. When the mask cannot be
// set the message is dropped.
class SignalGuard {
public:
    SignalGuard() : ok_(false)
    {
        sigset_t set;
        if (sigemptyset(&old_) != 0 || sigemptyset(&set) != 0 ||
            sigaddset(&set, SIGINT) != 0 || sigaddset(&set, SIGHUP) != 0)
            return;
        ok_ = sigprocmask(SIG_BLOCK, &set, &old_) == 0;
    }
    ~SignalGuard()
    {
        if (ok_)
            sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    bool ok() const { return ok_; }

private:
    sigset_t old_;
    bool ok_;
};

void emit(int level, const std::string &line)
{
    s_sink(CDbgLog::toSyslogPriority(level), line.c_str());
}

// Prefix plus the caller's text taken literally, capped.
void emitText(int level, const char *text)
{
    SignalGuard guard;
    if (!guard.ok())
        return;
    std::string line = prefix();
    line += text ? text : "";
    if (line.size() > kLineLimit)
        line.resize(kLineLimit);
    emit(level, line);
}

// Prefix, an optional lead ("function: "), then the formatted message.
// errno is kept for the caller's "%m".
void emitFormat(int level, const char *lead, const char *format, va_list ap,
                bool capped)
{
    int savedErrno = errno;
    SignalGuard guard;
    if (!guard.ok())
        return;
    std::string line = prefix();
    if (lead) {
        line += lead;
        line += ": ";
    }
    errno = savedErrno;
    line += dbglogFormat(format, ap);
    if (capped && line.size() > kLineLimit)
        line.resize(kLineLimit);
    emit(level, line);
    errno = savedErrno;
}

// "function: text" joined in a bounded buffer, as the debug text forms do.
std::string joinFunction(const char *function, const char *text)
{
    char buf[4096];
    memset(buf, 0, sizeof buf);
    strncpy(buf, function ? function : "", sizeof buf - 1);
    strncat(buf, ": ", sizeof buf - 1 - strlen(buf));
    strncat(buf, text ? text : "", sizeof buf - 1 - strlen(buf));
    return buf;
}

// A level text as configured: its decimal value, clamped to 0..5, so a text
// that is no number switches logging off.
int levelFromText(const char *text)
{
    int level = atoi(text);
    if (level > 5)
        level = 5;
    if (level < 0)
        level = 0;
    return level;
}

// The level a configuration document sets, or -1 when it sets none.
int levelFromDocument(CXMLObject *doc)
{
    char *text = nullptr;
    if (getValue(doc, "Configuration", "UserDebugLevel", &text, nullptr) != 0 || !text) {
        free(text);
        return -1;
    }
    int level = levelFromText(text);
    free(text);
    return level;
}

// Nothing here may log through g_dbglog: it is being built.
int readLevelFromFile()
{
    int32_t handle = openXMLFile(VNLX_CONFIG_FILE, 0, 1, 0);
    if (handle == 0)
        return -1;
    CXMLObject *doc = nullptr;
    int level = readXMLFile(handle, &doc) == 0 ? levelFromDocument(doc) : -1;
    // A failed read may still have delivered part of a document.
    delete doc;
    closeXMLFile(handle);
    return level;
}

int readLevelFromService()
{
    CXMLObject *doc = nullptr;
    if (fetchConfigFromService(&doc) != 0 || !doc)
        return -1;
    int level = levelFromDocument(doc);
    delete doc;
    return level;
}

} // namespace

std::string dbglogFormat(const char *format, va_list ap)
{
    if (!format)
        return std::string();
    va_list copy;
    va_copy(copy, ap);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, n);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&out[0], out.size(), format, ap);
    out.resize(n);
    return out;
}

void dbglogSetSink(DbgLogSink sink) { s_sink = sink ? sink : syslogSink; }
void dbglogSetIds(DbgLogIds ids) { s_ids = ids ? ids : systemIds; }

CDbgLog::CDbgLog(std::string ident, int option, int facility)
    : ident(std::move(ident)), level(1)
{
    // The configuration file decides, else the agent host's configuration,
    // else errors only.
    int configured = readLevelFromFile();
    if (configured < 0)
        configured = readLevelFromService();
    level = configured < 0 ? 1 : configured;
    openlog(this->ident.c_str(), option, facility);
}

CDbgLog::~CDbgLog()
{
    closelog();
}

int CDbgLog::toSyslogPriority(int level)
{
    switch (level) {
    case 1: return LOG_ERR;
    case 2: return LOG_WARNING;
    case 3: return LOG_NOTICE;
    case 4: return LOG_INFO;
    case 5: return LOG_DEBUG;
    default: return LOG_INFO;
    }
}

void CDbgLog::errorLog(const char *text)
{
    if (level < 1)
        return;
    emitText(1, text);
}

void CDbgLog::errorLog(char *format, ...)
{
    if (level < 1)
        return;
    va_list ap;
    va_start(ap, format);
    emitFormat(1, nullptr, format, ap, true);
    va_end(ap);
}

void CDbgLog::warningLog(std::string text)
{
    if (level < 2)
        return;
    emitText(2, text.c_str());
}

void CDbgLog::warningLog(char *format, ...)
{
    if (level < 2)
        return;
    va_list ap;
    va_start(ap, format);
    emitFormat(2, nullptr, format, ap, false);
    va_end(ap);
}

void CDbgLog::noticeLog(std::string text)
{
    if (level < 3)
        return;
    emitText(3, text.c_str());
}

void CDbgLog::noticeLog(char *format, ...)
{
    if (level < 3)
        return;
    va_list ap;
    va_start(ap, format);
    emitFormat(3, nullptr, format, ap, false);
    va_end(ap);
}

void CDbgLog::infoLog(std::string text)
{
    if (level < 4)
        return;
    emitText(4, text.c_str());
}

void CDbgLog::infoLog(char *format, ...)
{
    if (level < 4)
        return;
    va_list ap;
    va_start(ap, format);
    emitFormat(4, nullptr, format, ap, false);
    va_end(ap);
}

// The text forms join their buffer before the level check, as they always
// have; only the check decides whether anything is sent.
void CDbgLog::debugLog(const std::string &function, const std::string &text)
{
    debugLog(function.c_str(), text.c_str());
}

void CDbgLog::debugLog(const char *function, const char *text)
{
    std::string joined = joinFunction(function, text);
    if (level < 5)
        return;
    emitText(5, joined.c_str());
}

void CDbgLog::debugLog(const char *function, const std::string &text)
{
    debugLog(function, text.c_str());
}

void CDbgLog::debugLog(const char *function, char *format, ...)
{
    if (level < 5)
        return;
    va_list ap;
    va_start(ap, format);
    emitFormat(5, function ? function : "", format, ap, true);
    va_end(ap);
}

void CDbgLog::debugLog(const std::string &function, char *format, ...)
{
    if (level < 5)
        return;
    va_list ap;
    va_start(ap, format);
    emitFormat(5, function.c_str(), format, ap, true);
    va_end(ap);
}

void CDbgLog::writeLog(int level, char *format, ...)
{
    if (this->level < level)
        return;
    va_list ap;
    va_start(ap, format);
    emitFormat(level, nullptr, format, ap, true);
    va_end(ap);
}

std::string CDbgLog::getIdent()
{
    return ident;
}

int CDbgLog::getDebugLevel()
{
    return level;
}

bool CDbgLog::setDebugLevel(int newLevel)
{
    if (newLevel < 1 || newLevel > 5) {
        syslog(LOG_INFO, "CDbgLog::setDebugLevel: debug level out of range");
        return false;
    }
    level = newLevel;
    return true;
}
