// Stand-in scan-engine library. It provides what the product reads from the
// engine: the engine version and the newest pattern files with their
// numbers and dates, from the files described in mirex.h. The scanning
// entry points are present, so that a binding finds them, and answer
// MX_ERR_UNSUPPORTED. Each used entry point is recorded and can be made to
// fail (MIREX_RECORDS_DIR); nothing is printed.
#include "platform/libmirex/mirex.h"
#include "platform/standin_files.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

// Declared from the shared types, so a definition that strays from them
// does not compile.
#define MIREX_DECLARE(n, t) extern "C" std::remove_pointer<t>::type n;
// Expands to one extern "C" declaration per entry point, each with the function type behind its
// pointer typedef, so every scanning stub is declared as int(void).
MIREX_ENTRY_POINTS(MIREX_DECLARE)
#undef MIREX_DECLARE

namespace {

// One MXInit session; its address is the MXHANDLE handed out. patternPath stays empty until
// MXSetPatternPath, and MXReadVirusPattern answers MX_ERR_NO_PATH while it is.
struct Session {
    int pid;
    std::string program;
    std::string patternPath;
};

// Every session made by MXInit and not yet quit. isLive looks a handle up here before the cast
// pointer is used, so an unknown or already quit handle gives MX_ERR_HANDLE instead of being
// dereferenced.
std::set<Session *> s_sessions;
// Records read by MXReadVirusPattern, never removed. A record's MXPATTERN value is its index plus
// one, so the first read gives 1 and 0 is never a valid pattern.
std::vector<MXPatternInfo> s_patterns;
// Patterns read per process; more is a caller that never stops reading.
const size_t kMaxPatterns = 4096;

std::string formatText(const char *format, va_list ap)
{
    // The length is measured on a copy because the first vsnprintf consumes the list; the second
    // pass then formats into n+1 bytes. A format error (n < 0) gives an empty string.
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        return "";
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    vsnprintf(buf.data(), buf.size(), format, ap);
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Appends one line to the calls record; a record that cannot be written is
// skipped (the library's work does not depend on it).
void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
void record(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string line = formatText(format, ap) + "\n";
    va_end(ap);
    // When makeRecordsDir reports failure the line is dropped, as it is when open fails or the
    // write comes up short.
    if (!makeRecordsDir(MIREX_RECORDS_DIR))
        return;
    // O_APPEND puts each line at the current end of the file, even when several processes write
    // records.
    int fd = open(MIREX_CALLS_FILE, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;
    close(fd);
}

const char *shown(const char *text)
{
    return text ? text : "(null)";
}

// True when the script says this entry point fails; *result is its result.
bool scriptedFailure(const char *name, int *result)
{
    // The script is one file per entry point, fail/<name>; while that file exists the call fails.
    std::string path = std::string(MIREX_FAIL_DIR "/") + name;
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return false;
    long value = -1;
    // Empty, non-numeric or out-of-int content gives -1 (MX_ERR_GENERAL). Example: a file holding
    // -3 makes the call return MX_ERR_CORRUPT.
    if (fscanf(f, "%ld", &value) != 1 || value < INT_MIN || value > INT_MAX)
        value = -1;
    fclose(f);
    *result = static_cast<int>(value);
    return true;
}

bool isLive(MXHANDLE handle)
{
    return s_sessions.count(static_cast<Session *>(handle)) != 0;
}

// The number of a pattern file name "<prefix>.<digits>" (prefix without
// regard to case), or -1 when the name is not one.
long long patternNumber(const char *name, const std::string &prefix)
{
    size_t len = strlen(name);
    // A name of 24 or more bytes would not fit MIREX_NAME_SIZE, and a name no longer than prefix
    // plus '.' has no digits. With prefix virptn, virptn.1 (8 bytes) passes and virptn. (7 bytes)
    // does not.
    if (len >= MIREX_NAME_SIZE || len <= prefix.size() + 1)
        return -1;
    if (strncasecmp(name, prefix.c_str(), prefix.size()) != 0 || name[prefix.size()] != '.')
        return -1;
    const char *digits = name + prefix.size() + 1;
    // At most 18 digits keeps n below 10^18, inside long long, so the loop below cannot overflow.
    if (strlen(digits) > 18)
        return -1;
    long long n = 0;
    for (const char *p = digits; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

// The newest pattern file of that prefix in dir (or, with wanted >= 0, the
// one numbered wanted). MX_OK and its name, or an error.
int findPattern(const std::string &dir, const std::string &prefix, long long wanted,
                std::string *found)
{
    // A directory that cannot be opened counts as having no pattern.
    DIR *d = opendir(dir.c_str());
    if (!d)
        return MX_ERR_NOT_FOUND;
    long long best = -1;
    std::string bestName;
    while (dirent *e = readdir(d)) {
        long long n = patternNumber(e->d_name, prefix);
        if (n < 0 || (wanted >= 0 && n != wanted))
            continue;
        struct stat st;
        std::string path = dir + "/" + e->d_name;
        // Only regular files count. stat follows symbolic links, so a link to a regular file is
        // accepted.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // On equal numbers the name greater in byte order wins. For VIRPTN.455700 and
        // virptn.455700 that is the lower-case name, since 'v' (0x76) sorts after 'V' (0x56).
        if (n > best || (n == best && bestName.compare(e->d_name) < 0)) {
            best = n;
            bestName = e->d_name;
        }
    }
    closedir(d);
    // best is still -1 when no entry matched the prefix or the wanted number.
    if (best < 0)
        return MX_ERR_NOT_FOUND;
    *found = bestName;
    return MX_OK;
}

// The first line of the file (at most 127 bytes): MX_OK, MX_ERR_NOT_FOUND
// when it cannot be opened, MX_ERR_CORRUPT when it is empty.
int readFirstLine(const std::string &path, char (&line)[128])
{
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return MX_ERR_NOT_FOUND;
    line[0] = '\0';
    // fgets stores at most 127 bytes plus the terminating NUL, and a longer first line is cut
    // there. A file with no bytes gives MX_ERR_CORRUPT.
    bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    return got ? MX_OK : MX_ERR_CORRUPT;
}

// Reads "<number> <YYYY-MM-DD>" from the first line of the file.
int readPatternFile(const std::string &path, MXPatternInfo *info)
{
    char line[128];
    int result = readFirstLine(path, line);
    if (result != MX_OK)
        return result;
    // strtoull would skip leading blanks and accept a sign, so a digit is required first.
    if (line[0] < '0' || line[0] > '9')
        return MX_ERR_CORRUPT;
    char *end = nullptr;
    errno = 0;
    unsigned long long number = strtoull(line, &end, 10);
    // The number must fit 32 bits and be followed by exactly one space before the date.
    if (errno != 0 || number > UINT32_MAX || *end != ' ')
        return MX_ERR_CORRUPT;
    int year, month, day, used = 0;
    if (sscanf(end + 1, "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3)
        return MX_ERR_CORRUPT;
    const char *rest = end + 1 + used;
    // Only the end of the line may follow the date. Anything else, even a trailing blank, makes
    // the file corrupt.
    if (*rest != '\0' && *rest != '\n' && *rest != '\r')
        return MX_ERR_CORRUPT;
    // Years 1900 to 2155 map to 0 to 255, the range of the uint8_t year field. The day is not
    // checked against the month.
    if (year < 1900 || year > 2155 || month < 1 || month > 12 || day < 1 || day > 31)
        return MX_ERR_CORRUPT;
    info->year = static_cast<uint8_t>(year - 1900);
    info->month = static_cast<int8_t>(month);
    info->day = static_cast<int8_t>(day);
    info->number = static_cast<uint32_t>(number);
    return MX_OK;
}

// The directory this library was loaded from.
std::string libraryDir()
{
    Dl_info info;
    // dladdr on an address inside this library gives the path of the shared object that contains
    // it.
    if (dladdr(reinterpret_cast<void *>(&MXGetVersion), &info) == 0 || !info.dli_fname)
        return "";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    // A path with no slash means the current directory.
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

int readVersionFile(unsigned int *parts)
{
    char line[128];
    if (readFirstLine(libraryDir() + "/" MIREX_VERSION_FILE, line) != MX_OK)
        return MX_ERR_CORRUPT;
    unsigned int values[4];
    const char *p = line;
    for (int i = 0; i < 4; i++) {
        // Each part must start with a digit, which rules out the blanks and signs strtoul would
        // accept.
        if (*p < '0' || *p > '9')
            return MX_ERR_CORRUPT;
        char *end = nullptr;
        errno = 0;
        unsigned long v = strtoul(p, &end, 10);
        if (errno != 0 || v > UINT_MAX)
            return MX_ERR_CORRUPT;
        values[i] = static_cast<unsigned int>(v);
        // The first three parts must each end in '.', which is stepped over; the fourth ends the
        // line.
        if (i < 3 && *end != '.')
            return MX_ERR_CORRUPT;
        p = end + (i < 3 ? 1 : 0);
    }
    if (*p != '\0' && *p != '\n' && *p != '\r')
        return MX_ERR_CORRUPT;
    // parts is written only after all four values parsed, so on failure the caller's array keeps
    // its old contents.
    memcpy(parts, values, sizeof values);
    return MX_OK;
}

} // namespace

extern "C" {

int MXInit(int pid, const char *program, int flags, MXHANDLE *handle)
{
    int result = MX_OK;
    // Without a place to put the handle nothing is created. A scripted failure sets *handle to
    // null.
    if (!handle) {
        result = MX_ERR_ARGUMENT;
    } else if (scriptedFailure("MXInit", &result)) {
        *handle = nullptr;
    } else {
        // A null program name is stored as an empty string.
        Session *s = new Session{pid, program ? program : "", ""};
        s_sessions.insert(s);
        *handle = s;
    }
    record("MXInit %d %s %d = %d", pid, shown(program), flags, result);
    return result;
}

int MXQuit(MXHANDLE handle)
{
    int result = MX_OK;
    // A scripted failure leaves the session live and allocated.
    if (!scriptedFailure("MXQuit", &result)) {
        if (isLive(handle)) {
            s_sessions.erase(static_cast<Session *>(handle));
            delete static_cast<Session *>(handle);
        } else {
            result = MX_ERR_HANDLE;
        }
    }
    record("MXQuit = %d", result);
    return result;
}

int MXSetCharacterEnvType(int type)
{
    int result = MX_OK;
    // Only types 0 and 1 are accepted; a scripted result takes the place of this check.
    if (!scriptedFailure("MXSetCharacterEnvType", &result) && type != 0 && type != 1)
        result = MX_ERR_ARGUMENT;
    record("MXSetCharacterEnvType %d = %d", type, result);
    return result;
}

int MXSetPatternPath(MXHANDLE handle, const char *directory)
{
    int result = MX_OK;
    if (!scriptedFailure("MXSetPatternPath", &result)) {
        // The directory is only stored here. Whether it exists is found out later, when
        // findPattern opens it.
        if (!isLive(handle))
            result = MX_ERR_HANDLE;
        else if (!directory || !*directory)
            result = MX_ERR_ARGUMENT;
        else
            static_cast<Session *>(handle)->patternPath = directory;
    }
    record("MXSetPatternPath %s = %d", shown(directory), result);
    return result;
}

int MXGetVersion(unsigned int *parts)
{
    int result = MX_OK;
    // A scripted result skips reading the version file entirely.
    if (!scriptedFailure("MXGetVersion", &result))
        result = parts ? readVersionFile(parts) : MX_ERR_ARGUMENT;
    record("MXGetVersion = %d", result);
    return result;
}

#ifndef MIREX_WITHOUT_LAST_PATTERN
int MXGetLastPattern(const char *directory, const char *prefix, char *name, int flags)
{
    int result = MX_OK;
    std::string found;
    if (!scriptedFailure("MXGetLastPattern", &result)) {
        // flags must be 1. A null prefix means virus patterns. An empty prefix, or one with a '/',
        // is refused, so the prefix cannot reach outside the directory.
        if (!directory || !name || flags != 1 || (prefix && (!*prefix || strchr(prefix, '/'))))
            result = MX_ERR_ARGUMENT;
        else
            result = findPattern(directory, prefix ? prefix : MIREX_VIRUS_PREFIX, -1, &found);
        // name is written only on success. Names accepted by patternNumber are shorter than
        // MIREX_NAME_SIZE, so snprintf never cuts them.
        if (result == MX_OK)
            snprintf(name, MIREX_NAME_SIZE, "%s", found.c_str());
    }
    // found is empty on failure, so the record then ends right after the result code.
    record("MXGetLastPattern %s %s %d = %d %s", shown(directory), shown(prefix), flags, result,
           found.c_str());
    return result;
}
#endif

int MXReadVirusPattern(MXHANDLE handle, int number, const char *prefix, MXPATTERN *pattern)
{
    int result = MX_OK;
    if (!scriptedFailure("MXReadVirusPattern", &result)) {
        std::string kind = prefix ? prefix : MIREX_VIRUS_PREFIX;
        // A single trailing '.' is dropped, so "ssaptn." searches for ssaptn. A prefix of "."
        // alone becomes empty and is refused below.
        if (!kind.empty() && kind.back() == '.')
            kind.pop_back();
        Session *s = static_cast<Session *>(handle);
        std::string file;
        MXPatternInfo info = {};
        // The checks run in this order, so a dead handle is reported before a bad argument. Number
        // 1 or more asks for that exact file; 0 or -1 asks for the newest.
        if (!isLive(handle))
            result = MX_ERR_HANDLE;
        else if (!pattern || kind.empty() || kind.find('/') != std::string::npos)
            result = MX_ERR_ARGUMENT;
        else if (s->patternPath.empty())
            result = MX_ERR_NO_PATH;
        else if (s_patterns.size() >= kMaxPatterns)
            result = MX_ERR_GENERAL;
        else
            result = findPattern(s->patternPath, kind, number > 0 ? number : -1, &file);
        // A file that was found can still fail here as MX_ERR_NOT_FOUND or MX_ERR_CORRUPT; then
        // nothing is stored and *pattern is untouched.
        if (result == MX_OK)
            result = readPatternFile(s->patternPath + "/" + file, &info);
        if (result == MX_OK) {
            // size is set to sizeof the record on every stored pattern.
            info.size = sizeof info;
            snprintf(info.name, sizeof info.name, "%s", file.c_str());
            s_patterns.push_back(info);
            *pattern = static_cast<MXPATTERN>(s_patterns.size());
        }
    }
    record("MXReadVirusPattern %d %s = %d", number, shown(prefix), result);
    return result;
}

int MXGetVirusPatternInfoEx(MXPATTERN pattern, MXPatternInfo *info)
{
    int result = MX_OK;
    if (!scriptedFailure("MXGetVirusPatternInfoEx", &result)) {
        // Valid values run from 1 to the number of records read so far; the whole record is copied
        // out.
        if (!info || pattern == 0 || pattern > s_patterns.size())
            result = MX_ERR_ARGUMENT;
        else
            *info = s_patterns[pattern - 1];
    }
    record("MXGetVirusPatternInfoEx %u = %d", pattern, result);
    return result;
}

// The scanning entry points.
#define MIREX_DEFINE_MXScanEntry_t(name) \
    int name(void) { return MX_ERR_UNSUPPORTED; }
// The entry points defined above get empty per-type macros, so MIREX_ENTRY_POINTS does not define
// them a second time.
#define MIREX_DEFINE_MXInit_t(name)
#define MIREX_DEFINE_MXQuit_t(name)
#define MIREX_DEFINE_MXSetCharacterEnvType_t(name)
#define MIREX_DEFINE_MXSetPatternPath_t(name)
#define MIREX_DEFINE_MXGetVersion_t(name)
#define MIREX_DEFINE_MXGetLastPattern_t(name)
#define MIREX_DEFINE_MXReadVirusPattern_t(name)
#define MIREX_DEFINE_MXGetVirusPatternInfoEx_t(name)
// Token pasting picks the macro for the entry point's type, so only MXScanEntry_t names expand to
// a stub.
#define MIREX_DEFINE(name, type) MIREX_DEFINE_##type(name)
// Defines every scanning entry point as a stub that returns MX_ERR_UNSUPPORTED.
MIREX_ENTRY_POINTS(MIREX_DEFINE)

} // extern "C"
