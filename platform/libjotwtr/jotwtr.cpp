// Log-writer library stand-in: the text logs and the purge of jotwtr.h, with
// every call recorded and failures on request (jotwtr_records.h).
#include "platform/libjotwtr/jotwtr.h"
#include "platform/libjotwtr/jotwtr_records.h"

#include "common/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process-wide settings of qk_LOG_LogConfig.
std::mutex s_lock;
// The process-wide settings; every read and write of them holds s_lock.
std::string s_definitionPath;
qk_Locale s_locale = 0;
std::string s_codePage;
bool s_countConfig = false;

// A null argument is recorded as "(null)".
std::string text(const char *s)
{
    return s ? s : "(null)";
}

std::string flag(bool b)
{
    return b ? "1" : "0";
}

// Appends one line to the call records, when they are kept.
void record(std::initializer_list<std::string> fields)
{
    // Records are kept only while the records directory exists. Fields are joined by tabs, so
    // {"SetLocale","3"} becomes "SetLocale\t3\n".
    struct stat st;
    if (stat(JOTWTR_RECORDS_DIR, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    std::string line;
    for (const std::string &f : fields)
        line += (line.empty() ? "" : "\t") + f;
    line += "\n";
    int fd = open(JOTWTR_CALLS_FILE, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write per line, so that the lines of several processes stay whole.
    writeAll(fd, line.data(), line.size());
    close(fd);
}

// Throws when the fail file asks this call (with this argument) to fail.
void failIfRequested(const char *call, const char *argument = nullptr)
{
    // A missing fail file gives no lines, so nothing is thrown. A line "GetTextLog app" fails only
    // calls for the log app, while a bare "GetTextLog" fails all of them. "other <call>" throws
    // std::bad_alloc.
    std::ifstream in(JOTWTR_FAIL_FILE);
    for (std::string line; std::getline(in, line);) {
        if (line == call || (argument && line == std::string(call) + " " + argument))
            throw qk_EXCEPTION_base(std::string(call) + ": failure requested by the test fixture");
        if (line == std::string("other ") + call)
            throw std::bad_alloc();
    }
}

void requireText(const char *call, const char *what, const char *value)
{
    if (!value || !*value)
        throw qk_EXCEPTION_base(std::string(call) + ": no " + what);
}

// A log name becomes part of file names: no path in it.
void requireLogName(const char *call, const char *name)
{
    requireText(call, "log name", name);
    if (strchr(name, '/'))
        throw qk_EXCEPTION_base(std::string(call) + ": invalid log name " + name);
}

std::string errnoText(const std::string &what)
{
    return what + ": " + strerror(errno);
}

// Leading blanks and trailing blanks or CR are trimmed, and the whole line must then equal the
// name. If a line is all blanks, find_last_not_of returns npos, npos + 1 wraps to 0, and the line
// is cleared.
bool definesLog(const std::string &definitions, const std::string &logName)
{
    std::ifstream in(definitions);
    if (!in)
        throw qk_EXCEPTION_base("cannot read the log definitions " + definitions);
    for (std::string line; std::getline(in, line);) {
        line.erase(0, line.find_first_not_of(" \t"));
        line.erase(line.find_last_not_of(" \t\r") + 1);
        if (!line.empty() && line[0] != '#' && line == logName)
            return true;
    }
    return false;
}

void makeDirectories(const std::string &dir)
{
    // The search starts at index 1 so that a leading '/' does not produce an empty prefix. "a/b/c"
    // creates "a", "a/b" and "a/b/c" in turn, and EEXIST on any of them is accepted.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            throw qk_EXCEPTION_base(errnoText("cannot create " + part));
        if (slash == std::string::npos)
            return;
    }
}

// The local time now: "YYYY-MM-DD HH:MM:SS" in stamp, "YYYYMMDD" in day.
void localNow(std::string *stamp, std::string *day)
{
    time_t t = time(nullptr);
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    localtime_r(&t, &tm);
    char out[64];
    if (stamp) {
        snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        *stamp = out;
    }
    if (day) {
        snprintf(out, sizeof out, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        *day = out;
    }
}

// The backslash itself is doubled, so an escaped "\t" in the output cannot be confused with a
// literal backslash followed by t.
std::string escaped(const char *value)
{
    std::string out;
    for (const char *p = value; *p; p++) {
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += *p;
        }
    }
    return out;
}

// "N-YYYYMMDD.<suffix>"
bool isLogFileOf(const std::string &file, const std::string &logName)
{
    // For the log "app", "app-12345678.log" matches: a '-' at n, eight digits, then '.' at n+9.
    // "app-1234.log" and "app-x-12345678.log" do not match.
    const size_t n = logName.size();
    if (file.size() < n + 10 || file.compare(0, n, logName) != 0 || file[n] != '-')
        return false;
    for (size_t i = n + 1; i < n + 9; i++)
        if (file[i] < '0' || file[i] > '9')
            return false;
    return file[n + 9] == '.';
}

} // namespace

qk_EXCEPTION_base::qk_EXCEPTION_base(const std::string &message) : m_message(message) {}

qk_EXCEPTION_base::~qk_EXCEPTION_base() = default;

const char *qk_EXCEPTION_base::get_message() const
{
    return m_message.c_str();
}

qk_Time::qk_Time(short year, short month, short day, short hour, short minute, short second,
                 short millisecond, bool local)
    : m_year(year), m_month(month), m_day(day), m_hour(hour), m_minute(minute),
      m_second(second), m_millisecond(millisecond), m_local(local)
{
}

void qk_LOG_LogConfig::SetDefinitionPath(const char *path)
{
    // Every call is recorded before the fail file is checked, and both come before argument
    // checks, so calls that fail are recorded too.
    record({"SetDefinitionPath", text(path)});
    failIfRequested("SetDefinitionPath");
    requireText("SetDefinitionPath", "path", path);
    std::lock_guard<std::mutex> hold(s_lock);
    s_definitionPath = path;
}

void qk_LOG_LogConfig::SetLocale(qk_Locale locale)
{
    record({"SetLocale", std::to_string(locale)});
    failIfRequested("SetLocale");
    std::lock_guard<std::mutex> hold(s_lock);
    s_locale = locale;
}

void qk_LOG_LogConfig::SetCodePage(const char *codePage)
{
    record({"SetCodePage", text(codePage)});
    failIfRequested("SetCodePage");
    requireText("SetCodePage", "code page", codePage);
    std::lock_guard<std::mutex> hold(s_lock);
    s_codePage = codePage;
}

bool qk_LOG_LogConfig::IsEnableCountConfig()
{
    record({"IsEnableCountConfig"});
    failIfRequested("IsEnableCountConfig");
    std::lock_guard<std::mutex> hold(s_lock);
    return s_countConfig;
}

void qk_LOG_LogConfig::EnableCountConfig(bool enable)
{
    record({"EnableCountConfig", flag(enable)});
    failIfRequested("EnableCountConfig");
    std::lock_guard<std::mutex> hold(s_lock);
    s_countConfig = enable;
}

// The device comes from new and has a private destructor, so only ReleaseLog can delete it.
qk_LOG_LogDevice *qk_LOG_LogDevice::GetTextLog(const char *directory, const char *logName,
                                               bool createDirectory, const char *suffix,
                                               const char *deviceName, bool syncEachEntry)
{
    record({"GetTextLog", text(directory), text(logName), flag(createDirectory), text(suffix),
            text(deviceName), flag(syncEachEntry)});
    failIfRequested("GetTextLog", logName);
    requireText("GetTextLog", "directory", directory);
    requireLogName("GetTextLog", logName);

    std::string definitions;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        // The path is copied under the lock, so the definitions file is read without holding
        // s_lock.
        definitions = s_definitionPath;
    }
    if (definitions.empty())
        throw qk_EXCEPTION_base("GetTextLog: no log definitions set");
    if (!definesLog(definitions, logName))
        throw qk_EXCEPTION_base(std::string("log ") + logName + " is not defined in " +
                                definitions);

    struct stat st;
    if (stat(directory, &st) != 0) {
        // Only a missing directory may be created, and only when createDirectory is set. Any other
        // stat error is thrown.
        if (errno != ENOENT || !createDirectory)
            throw qk_EXCEPTION_base(errnoText(std::string("log directory ") + directory));
        makeDirectories(directory);
    } else if (!S_ISDIR(st.st_mode)) {
        throw qk_EXCEPTION_base(std::string("log directory ") + directory + " is no directory");
    }

    qk_LOG_LogDevice *device = new qk_LOG_LogDevice;
    device->m_directory = directory;
    device->m_logName = logName;
    // The suffix is appended straight after the date in each file name.
    device->m_suffix = suffix ? suffix : ".log";
    device->m_deviceName = deviceName ? deviceName : "";
    device->m_sync = syncEachEntry;
    return device;
}

void qk_LOG_LogDevice::ReleaseLog(qk_LOG_LogDevice *device)
{
    record({"ReleaseLog", device ? device->m_logName : "(null)"});
    failIfRequested("ReleaseLog");
    delete device;
}

void qk_LOG_LogDevice::writeLine(const std::string &line)
{
    std::string day;
    localNow(nullptr, &day);
    const std::string path = m_directory + "/" + m_logName + "-" + day + m_suffix;
    // The file name is chosen on every write from the local date, so writes after midnight go to a
    // new file. O_NOFOLLOW refuses a symlink as the final path component.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        throw qk_EXCEPTION_base(errnoText("cannot open " + path));
    bool ok = writeAll(fd, line.data(), line.size()) && (!m_sync || fsync(fd) == 0);
    // errno is saved because close may overwrite it. A close error is reported only when the write
    // and sync succeeded.
    int savedErrno = errno;
    if (close(fd) != 0 && ok) {
        savedErrno = errno;
        ok = false;
    }
    if (!ok) {
        errno = savedErrno;
        throw qk_EXCEPTION_base(errnoText("cannot write " + path));
    }
}

qk_LOG_LogEntry::qk_LOG_LogEntry() : m_id(0), m_level(0) {}

qk_LOG_LogEntry::~qk_LOG_LogEntry() = default;

void qk_LOG_LogEntry::SetEntryID(unsigned int id)
{
    record({"SetEntryID", std::to_string(id)});
    failIfRequested("SetEntryID");
    m_id = id;
}

void qk_LOG_LogEntry::SetLogLevel(unsigned int level)
{
    record({"SetLogLevel", std::to_string(level)});
    failIfRequested("SetLogLevel");
    m_level = level;
}

void qk_LOG_LogEntry::ClearAttribs()
{
    record({"ClearAttribs"});
    failIfRequested("ClearAttribs");
    m_attribs.clear();
}

// The fail file can target a single attribute, for example "AddAttrib4 count". Each attribute is
// stored as "name:type=value".
void qk_LOG_LogEntry::add(const char *call, const char *name, const char *type,
                          const std::string &value)
{
    record({call, text(name), value});
    failIfRequested(call, name);
    requireText(call, "attribute name", name);
    m_attribs.push_back(std::string(name) + ":" + type + "=" + value);
}

void qk_LOG_LogEntry::AddAttrib1u(const char *name, unsigned char value)
{
    add("AddAttrib1u", name, "u8", std::to_string(value));
}

void qk_LOG_LogEntry::AddAttrib2u(const char *name, unsigned short value)
{
    add("AddAttrib2u", name, "u16", std::to_string(value));
}

void qk_LOG_LogEntry::AddAttrib4u(const char *name, unsigned int value)
{
    add("AddAttrib4u", name, "u32", std::to_string(value));
}

void qk_LOG_LogEntry::AddAttrib2(const char *name, short value)
{
    add("AddAttrib2", name, "i16", std::to_string(value));
}

void qk_LOG_LogEntry::AddAttrib4(const char *name, int value)
{
    add("AddAttrib4", name, "i32", std::to_string(value));
}

void qk_LOG_LogEntry::AddAttribBool(const char *name, bool value)
{
    add("AddAttribBool", name, "bool", flag(value));
}

void qk_LOG_LogEntry::AddAttribMBStr(const char *name, const char *value)
{
    // A null text is recorded and thrown without checking the fail file.
    if (!value) {
        record({"AddAttribMBStr", text(name), "(null)"});
        throw qk_EXCEPTION_base("AddAttribMBStr: no text");
    }
    add("AddAttribMBStr", name, "mbstr", escaped(value));
}

void qk_LOG_LogEntry::AddAttribTime(const char *name, const qk_Time &value)
{
    // Only the fields up to seconds are written; m_millisecond and m_local are ignored here.
    char out[64];
    snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", value.m_year, value.m_month,
             value.m_day, value.m_hour, value.m_minute, value.m_second);
    add("AddAttribTime", name, "time", out);
}

// Entry ID 7, level 2, version "1.0" and one attribute "n:u8=3" give
// "id=7\tlevel=2\tversion=1.0\tn:u8=3".
std::string qk_LOG_LogEntry::format(const std::string &productVersion) const
{
    std::string out = "id=" + std::to_string(m_id) + "\tlevel=" + std::to_string(m_level) +
                      "\tversion=" + productVersion;
    for (const std::string &a : m_attribs)
        out += "\t" + a;
    return out;
}

qk_LOG_LogWriter::qk_LOG_LogWriter(const char *name) : m_name(name ? name : "") {}

qk_LOG_LogWriter::~qk_LOG_LogWriter() = default;

void qk_LOG_LogWriter::SetProductVersion(const char *version)
{
    record({"SetProductVersion", text(version)});
    failIfRequested("SetProductVersion");
    requireText("SetProductVersion", "version", version);
    m_version = version;
}

void qk_LOG_LogWriter::AddLogDevice(qk_LOG_LogDevice *device)
{
    record({"AddLogDevice"});
    failIfRequested("AddLogDevice");
    if (!device)
        throw qk_EXCEPTION_base("AddLogDevice: no device");
    // A device added twice is kept once, so each entry reaches it only once. The writer's default
    // destructor never deletes its devices.
    if (std::find(m_devices.begin(), m_devices.end(), device) == m_devices.end())
        m_devices.push_back(device);
}

void qk_LOG_LogWriter::RemoveLogDevice(const qk_LOG_LogDevice *device)
{
    record({"RemoveLogDevice"});
    failIfRequested("RemoveLogDevice");
    // Removing a device that was never added changes nothing.
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
}

void qk_LOG_LogWriter::WriteEntry(const qk_LOG_LogEntry &entry)
{
    record({"WriteEntry"});
    failIfRequested("WriteEntry");
    if (m_devices.empty())
        throw qk_EXCEPTION_base("WriteEntry: no log device");
    std::string stamp;
    localNow(&stamp, nullptr);
    // All devices receive the same line and time stamp. If a device throws, the devices before it
    // have already written the line and the ones after it are skipped.
    const std::string line = stamp + "\t" + entry.format(m_version) + "\n";
    for (qk_LOG_LogDevice *device : m_devices)
        device->writeLine(line);
}

void qk_LOG_TextLogUtil::DeleteLogsByAge(const char *directory, const char *logName,
                                         unsigned int days)
{
    record({"DeleteLogsByAge", text(directory), text(logName), std::to_string(days)});
    failIfRequested("DeleteLogsByAge", logName);
    requireText("DeleteLogsByAge", "directory", directory);
    requireLogName("DeleteLogsByAge", logName);

    DIR *dir = opendir(directory);
    if (!dir)
        throw qk_EXCEPTION_base(errnoText(std::string("cannot open ") + directory));
    const int64_t now = time(nullptr);
    // The limit is computed in 64 bits so large day counts do not overflow. With days = 1, a file
    // 86400 s old is kept and one 86401 s old is removed.
    const int64_t limit = static_cast<int64_t>(days) * 86400;
    std::string failed;
    while (struct dirent *e = readdir(dir)) {
        if (!isLogFileOf(e->d_name, logName))
            continue;
        struct stat st;
        // The entry is checked without following symlinks, so links, directories and other
        // non-regular entries are left in place.
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        if (now - static_cast<int64_t>(st.st_mtime) <= limit)
            continue;
        // A file that has vanished in the meantime is not a failure. Other failures do not stop
        // the scan; they are collected and thrown together at the end.
        if (unlinkat(dirfd(dir), e->d_name, 0) != 0 && errno != ENOENT)
            failed += std::string(failed.empty() ? "" : ", ") + e->d_name;
    }
    closedir(dir);
    if (!failed.empty())
        throw qk_EXCEPTION_base("cannot delete " + failed);
}
