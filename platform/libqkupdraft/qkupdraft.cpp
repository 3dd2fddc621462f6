// Stand-in update library: updates the product's components from a local
// update source (a directory with a server.ini manifest and the component
// files), reports progress, writes the completion marker, answers with the
// library's result codes, records every call and can be told what to
// answer (qkupdraft_records.h). It prints nothing.
//
// Entry points never call each other: the program exports wrappers of the
// same names, and the library binds its own names to itself (-Bsymbolic)
// in any case.
#include "common/paths.h"
#include "platform/libqkupdraft/qkupdraft_records.h"
#include "platform/standin_files.h"
#include "update/qkupdraft_api.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Default visibility keeps these names exported even when the library is built with hidden
// visibility.
#define QKU_EXPORT __attribute__((visibility("default")))

// Every entry point has the type the product's binding expects; a
// definition that differs does not compile.
extern "C" {
// One exported declaration per entry point, with the type named by <name>_t.
#define QKU_DECLARE(name) QKU_EXPORT name##_t name;
QKU_ENTRY_POINTS(QKU_DECLARE)
#undef QKU_DECLARE
}

namespace {

// Guards everything below; recursive, since a progress callback may call
// back into the library.
std::recursive_mutex s_mutex;
// Named text values set by QkuSetProperty and QkuSetPropertyEx. A second set of the same name
// replaces the first; destinationOf reads the loader path from here.
std::map<std::string, std::string> s_properties;
// Last context handed out. QkuCreateContext increments before returning, so the first context is 1
// and 0 is never handed out.
QkuContext s_lastContext = 0;
// The UQLastError of the last QkuUpdateEx per context. An entry is made even for a context never
// created, and QkuReleaseContext removes it.
std::map<QkuContext, UQLastError> s_lastErrors;

// Records ------------------------------------------------------------------

std::string escape(const char *text)
{
    // Bytes outside 0x21 to 0x7e, and backslash, become \xNN. A space becomes \x20, so each
    // escaped field stays one word in a record line, and an escaped backslash keeps the escapes
    // unambiguous.
    if (!text)
        return "(null)";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        if (*p < 0x21 || *p > 0x7e || *p == '\\') {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

std::string hex(uint32_t value)
{
    char text[16];
    // Example: 31 gives "0x1f".
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string recordText(const QkuVersionRecord &r)
{
    // Written as number:build:reserved, in decimal.
    return std::to_string(r.number) + ":" + std::to_string(r.build) + ":" +
           std::to_string(r.reserved);
}

void appendLine(const char *path, const std::string &line, mode_t mode)
{
    // mode applies only when the file is created here; an existing file keeps its permissions.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

// The calls may carry credentials: owner-only.
void record(const std::string &line)
{
    // The result of makeRecordsDir is ignored; if the directory is missing, appendLine fails to
    // open and silently drops the line.
    makeRecordsDir(QKUPDRAFT_RECORDS_DIR);
    appendLine(QKUPDRAFT_CALLS_FILE, line, 0600);
}

// Takes the first line off the results file: -1 when the call is to work
// normally, else the code to report.
int takeForcedResult()
{
    // Each call takes one line: the first line is removed and the rest is written back, so lines
    // queue results for successive calls. Example: a file with "5" then "x" makes the next call
    // report 5, and the call after that consumes "x" and works normally.
    std::ifstream in(QKUPDRAFT_RESULTS_FILE);
    if (!in)
        return -1;
    std::string first, rest, line;
    if (!std::getline(in, first))
        return -1;
    while (std::getline(in, line))
        rest += line + "\n";
    in.close();
    writeFileAtomically(QKUPDRAFT_RESULTS_FILE, rest);
    char *end = nullptr;
    errno = 0;
    long code = strtol(first.c_str(), &end, 10);
    // A line that is empty, non-numeric, negative or over 0x7fffffff is still consumed, but gives
    // -1.
    if (first.empty() || errno != 0 || *end != '\0' || code < 0 || code > 0x7fffffff)
        return -1;
    return static_cast<int>(code);
}

// Versions -----------------------------------------------------------------

bool allDigits(const std::string &text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "9.500-1001" or "9.500.1001": major before the '.', up to four minor
// digits right-padded with '0' and read as hexadecimal, the build from the
// third '.'-field or else the second '-'-field.
QkuVersionRecord versionFromText(const char *text)
{
    QkuVersionRecord r = {0, 0, 0};
    if (!text)
        return r;
    const uint32_t major = static_cast<uint32_t>(strtoul(text, nullptr, 10));
    uint32_t minor = 0;
    if (const char *dot = strchr(text, '.')) {
        char digits[5] = "0000";
        // Copying stops at the first non-digit. The digits are read as hexadecimal after padding,
        // so "9.5" and "9.500" both give minor 0x5000.
        for (int i = 0; i < 4 && dot[1 + i] >= '0' && dot[1 + i] <= '9'; i++)
            digits[i] = dot[1 + i];
        minor = static_cast<uint32_t>(strtoul(digits, nullptr, 16));
    }
    // Example: "9.500-1001" gives major 9 and minor 0x5000, so number 0x95000. With no second '.',
    // the build 1001 comes from the text after the '-'.
    r.number = (major << 16) | (minor & 0xffff);
    // This finds the second '.', so the build comes from the text after it, as in "9.500.1001".
    const char *third = strchr(text, '.');
    third = third ? strchr(third + 1, '.') : nullptr;
    if (third)
        r.build = static_cast<uint32_t>(strtoul(third + 1, nullptr, 10));
    else if (const char *dash = strchr(text, '-'))
        r.build = static_cast<uint32_t>(strtoul(dash + 1, nullptr, 10));
    return r;
}

// The version text with up to three trailing zeros of the minor dropped,
// then ".<build>" when there is one: 9.5.1001.
std::string versionText(const QkuVersionRecord &r)
{
    char text[32];
    // The reverse of versionFromText: 0x95000 prints as "9.5000" and loses three zeros to give
    // "9.5". At most three zeros are dropped, so 0x90000 gives "9.0". A minor holding a-f prints
    // those hex digits.
    snprintf(text, sizeof text, "%u.%04x", r.number >> 16, r.number & 0xffff);
    size_t length = strlen(text);
    for (int i = 0; i < 3 && text[length - 1] == '0'; i++)
        text[--length] = '\0';
    std::string out = text;
    // A build of 0 is left out; build 1001 turns "9.5" into "9.5.1001".
    if (r.build != 0)
        out += "." + std::to_string(r.build);
    return out;
}

void copyOut(const std::string &text, char *buffer, int32_t length)
{
    // The text is cut to length-1 bytes plus a NUL. With a null buffer or a length of 0 or less
    // nothing is written.
    if (buffer && length > 0)
        snprintf(buffer, static_cast<size_t>(length), "%s", text.c_str());
}

bool newer(int32_t kind, const QkuVersionRecord &offered, const QkuVersionRecord &current)
{
    // The version number decides first. Build breaks a tie only for engines, so a pattern with the
    // same number is never newer.
    if (offered.number != current.number)
        return offered.number > current.number;
    return kind == UQ_KIND_ENGINE && offered.build > current.build;
}

// The update source --------------------------------------------------------

struct Component {
    // kind and type come from the first two manifest words. version is read as an engine version
    // text, or as a plain decimal number for other kinds; files holds at least one plain name.
    int32_t kind;
    uint32_t type;
    QkuVersionRecord version;
    std::vector<std::string> files;
};

// The directory of a source URL, or the result code that refuses it.
int sourceDirectory(const char *url, std::string &directory)
{
    // No network: any http or https source fails as a failed connection.
    if (!url || !*url)
        return QKU_RESULT_NO_SOURCE;
    if (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0)
        return QKU_RESULT_CONNECT_FAILED;
    const char *path = url;
    if (strncasecmp(url, "file://", 7) == 0) {
        path = url + 7;
        if (strncasecmp(path, "localhost/", 10) == 0)
            path += 9;
    } else if (strstr(url, "://")) {
        return QKU_RESULT_BAD_URL;
    }
    // A bare path is accepted as a source only if it is absolute; a relative path is a bad URL.
    if (path[0] != '/')
        return QKU_RESULT_BAD_URL;
    directory = path;
    return QKU_RESULT_SUCCESS;
}

bool plainFileName(const std::string &name)
{
    // A name without '/' that is not . or .. stays inside both the source directory and the work
    // directory.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool parseComponent(const std::string &line, Component &c)
{
    std::istringstream words(line);
    std::string kind, type, version, file;
    if (!(words >> kind >> type >> version))
        return false;
    if (kind == "pattern")
        c.kind = UQ_KIND_PATTERN;
    else if (kind == "engine")
        c.kind = UQ_KIND_ENGINE;
    else if (kind == "product")
        c.kind = UQ_KIND_PRODUCT;
    else
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 0 accepts 0x hexadecimal and leading-0 octal. A leading '-' is refused because strtoul
    // would negate it.
    unsigned long typeValue = strtoul(type.c_str(), &end, 0);
    if (type[0] == '-' || *end != '\0' || errno != 0 || typeValue > 0xffffffffUL)
        return false;
    c.type = static_cast<uint32_t>(typeValue);
    if (c.kind == UQ_KIND_ENGINE) {
        // An engine version must start with a digit. Anything after that is read loosely by
        // versionFromText.
        if (version[0] < '0' || version[0] > '9')
            return false;
        c.version = versionFromText(version.c_str());
    } else {
        errno = 0;
        unsigned long number = strtoul(version.c_str(), nullptr, 10);
        // Other kinds take only decimal digits that fit 32 bits; their build and reserved stay 0.
        if (!allDigits(version) || errno != 0 || number > 0xffffffffUL)
            return false;
        c.version = {static_cast<uint32_t>(number), 0, 0};
    }
    while (words >> file) {
        if (!plainFileName(file))
            return false;
        c.files.push_back(file);
    }
    // A component with no files makes the line malformed.
    return !c.files.empty();
}

int readManifest(const std::string &directory, std::vector<Component> &components, int &detail)
{
    struct stat st;
    // A missing path, or one that is not a directory, is reported as QKU_RESULT_SOURCE_NOT_FOUND.
    if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        detail = errno;
        return QKU_RESULT_SOURCE_NOT_FOUND;
    }
    const std::string path = directory + "/" QKUPDRAFT_MANIFEST;
    FILE *in = fopen(path.c_str(), "re");
    if (!in) {
        detail = errno;
        // Only a missing manifest gets its own code; any other open failure is a file access
        // error.
        return errno == ENOENT ? QKU_RESULT_SERVER_INI_NOT_FOUND : QKU_RESULT_FILE_ACCESS;
    }
    int result = QKU_RESULT_SUCCESS;
    char *line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, in) > 0) {
        std::string text = line;
        // For a line of only whitespace, find_last_not_of gives npos, and npos + 1 is 0, so the
        // whole line is erased.
        text.erase(text.find_last_not_of(" \t\r\n") + 1);
        size_t start = text.find_first_not_of(" \t");
        // Blank lines are skipped, and so are lines whose first non-blank character is '#'.
        if (start == std::string::npos || text[start] == '#')
            continue;
        Component c = {};
        // The first malformed line stops reading with QKU_RESULT_BAD_SERVER_INI; components parsed
        // before it stay in the vector.
        if (!parseComponent(text, c)) {
            result = QKU_RESULT_BAD_SERVER_INI;
            break;
        }
        components.push_back(c);
    }
    free(line);
    fclose(in);
    return result;
}

// Files --------------------------------------------------------------------

// Copies from into to through a temporary file beside it, keeping the
// permission bits. 0, else QKU_RESULT_FILE_ACCESS when the source cannot be
// read or writeFailure when the target cannot be written; detail = errno.
int copyFile(const std::string &from, const std::string &to, int writeFailure, int &detail)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A source that is not a regular file reports EINVAL as the detail.
        detail = in < 0 ? errno : EINVAL;
        if (in >= 0)
            close(in);
        return QKU_RESULT_FILE_ACCESS;
    }
    const std::string tmp = to + ".qkutmp";
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        detail = errno;
        close(in);
        return writeFailure;
    }
    int result = QKU_RESULT_SUCCESS;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            detail = errno;
            result = QKU_RESULT_FILE_ACCESS;
            break;
        }
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write that stores nothing is reported as EIO.
                detail = w < 0 ? errno : EIO;
                result = writeFailure;
                break;
            }
            done += w;
        }
        if (result != QKU_RESULT_SUCCESS)
            break;
    }
    close(in);
    // Permissions are set explicitly because open applies the umask, and the mode is ignored when
    // an old temporary file is truncated.
    if (fchmod(out, st.st_mode & 0777) != 0 && result == QKU_RESULT_SUCCESS) {
        detail = errno;
        result = writeFailure;
    }
    if (close(out) != 0 && result == QKU_RESULT_SUCCESS) {
        detail = errno;
        result = writeFailure;
    }
    if (result == QKU_RESULT_SUCCESS && rename(tmp.c_str(), to.c_str()) != 0) {
        detail = errno;
        result = writeFailure;
    }
    // On any failure the temporary file is removed and the target is left as it was.
    if (result != QKU_RESULT_SUCCESS)
        unlink(tmp.c_str());
    return result;
}

off_t fileSize(const std::string &path)
{
    struct stat st;
    // -1 when stat fails.
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Where an entry's files go: its destination, else the library's own
// directory (the binding appends a backslash when it had to retry).
std::string destinationOf(const UQComponentInfo &entry)
{
    // An entry's own non-empty destination wins; otherwise the loader path property is used.
    if (entry.dstInfo && entry.dstInfo->destination && *entry.dstInfo->destination)
        return entry.dstInfo->destination;
    auto it = s_properties.find(QKU_PROPERTY_LOADER_PATH);
    std::string dir = it == s_properties.end() ? "" : it->second;
    // Trailing '\\' and '/' are stripped but at least one character is kept: "/opt/x\\" gives
    // "/opt/x", and "/" stays "/". With neither source set the result is empty.
    while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    return dir;
}

void dump(const std::string &line)
{
    // The result is ignored; if the log directory cannot be made, the line is dropped.
    makeRecordsDir(VNLX_UQ_LOG_DIR);
    char stamp[32] = "";
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm))
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    appendLine(VNLX_UQ_DUMP_FILE, std::string(stamp) + " " + line, 0600);
}

// The update ---------------------------------------------------------------

struct Run {
    // Carries one QkuUpdateEx call. detail holds the errno of the last failure and message the
    // text for the dump and for QkuGetLastError.
    Run(UQComponentInfo *request_, int32_t count_, QkuProgressCallback *callback_,
        int32_t callbackValue_)
        : request(request_), count(count_), callback(callback_), callbackValue(callbackValue_)
    {
    }

    UQComponentInfo *request;
    int32_t count;
    QkuProgressCallback *callback;
    int32_t callbackValue;
    int detail = 0;
    std::string message;

    void progress(uint32_t status, uint32_t statusDetail = 0)
    {
        // Without a callback progress does nothing; callbackValue is passed back unchanged on
        // every report.
        if (callback)
            callback(status, statusDetail, callbackValue);
    }
};

int performUpdate(Run &run, const UQSrcInfo &source)
{
    std::string directory;
    // Source, manifest, compare, fetch, verify and install run in this order, and each failure
    // returns at once.
    int result = sourceDirectory(source.source, directory);
    if (result != QKU_RESULT_SUCCESS) {
        run.message = "source not usable: " + escape(source.source);
        return result;
    }
    std::vector<Component> components;
    result = readManifest(directory, components, run.detail);
    if (result != QKU_RESULT_SUCCESS) {
        run.message = "source " + directory + " or its " QKUPDRAFT_MANIFEST " not usable";
        return result;
    }
    run.progress(QKU_PROGRESS_SOURCE_READ);

    // What each entry gets.
    std::vector<std::pair<int, const Component *>> plan;
    for (int i = 0; i < run.count; i++) {
        const UQComponentInfo &entry = run.request[i];
        // Skipped entries and product entries are never planned.
        if (entry.state == UQ_STATE_SKIP || entry.kind == UQ_KIND_PRODUCT)
            continue;
        for (const Component &c : components) {
            // The first manifest component with the same kind and type decides; later duplicates
            // are ignored. If it is not newer, the entry is left out. The stored pointers stay
            // valid because components no longer grows.
            if (c.kind == entry.kind && c.type == static_cast<uint32_t>(entry.type)) {
                if (newer(c.kind, c.version, entry.currentVersion))
                    plan.emplace_back(i, &c);
                break;
            }
        }
    }
    run.progress(QKU_PROGRESS_COMPARED);
    // Entries with no matching component also end up here, so a request that matches nothing
    // counts as current.
    if (plan.empty()) {
        run.message = "every requested component is current";
        return QKU_RESULT_NOTHING_TO_UPDATE;
    }

    run.progress(QKU_PROGRESS_DOWNLOAD);
    if (!makeRecordsDir(VNLX_UQ_TEMP_DIR)) {
        run.detail = errno;
        run.message = "work directory " VNLX_UQ_TEMP_DIR " not usable";
        return QKU_RESULT_FILE_ACCESS;
    }
    // Every planned file is fetched before any install, so a missing source file fails before a
    // destination is touched. Files share one work directory, keyed by file name only.
    for (const auto &p : plan) {
        for (const std::string &file : p.second->files) {
            result = copyFile(directory + "/" + file, std::string(VNLX_UQ_TEMP_DIR "/") + file,
                              QKU_RESULT_FILE_ACCESS, run.detail);
            if (result != QKU_RESULT_SUCCESS) {
                run.message = "cannot fetch " + directory + "/" + file;
                return result;
            }
            dump("fetched " + directory + "/" + file);
        }
    }
    run.progress(QKU_PROGRESS_DOWNLOADED);
    for (const auto &p : plan) {
        for (const std::string &file : p.second->files) {
            // Each work copy must have the size of its source. If stat fails, the size is -1.
            if (fileSize(directory + "/" + file) != fileSize(VNLX_UQ_TEMP_DIR "/" + file)) {
                run.message = "incomplete copy of " + file;
                return QKU_RESULT_FILE_ACCESS;
            }
        }
    }
    run.progress(QKU_PROGRESS_VERIFIED);

    run.progress(QKU_PROGRESS_INSTALL);
    // Components are installed in request order; a failure partway leaves the earlier ones
    // installed.
    for (const auto &p : plan) {
        UQComponentInfo &entry = run.request[p.first];
        const std::string destination = destinationOf(entry);
        if (destination.empty()) {
            run.message = "no destination";
            return QKU_RESULT_INVALID_DESTINATION;
        }
        if (!makeRecordsDir(destination)) {
            run.detail = errno;
            run.message = "cannot make " + destination;
            return QKU_RESULT_DESTINATION_WRITE;
        }
        for (const std::string &file : p.second->files) {
            result = copyFile(VNLX_UQ_TEMP_DIR "/" + file, destination + "/" + file,
                              QKU_RESULT_DESTINATION_WRITE, run.detail);
            if (result != QKU_RESULT_SUCCESS) {
                run.message = "cannot install " + destination + "/" + file;
                return result;
            }
            dump("installed " + destination + "/" + file);
        }
        // newVersion changes only after all of the entry's files are installed. The component
        // progress report carries the request index as its detail.
        entry.newVersion = p.second->version;
        run.progress(QKU_PROGRESS_COMPONENT, static_cast<uint32_t>(p.first));
    }
    run.progress(QKU_PROGRESS_INSTALLED);
    run.message = "update completed";
    return QKU_RESULT_SUCCESS;
}

void writeMarker(int result)
{
    // While the no-marker file exists, no marker is written.
    if (access(QKUPDRAFT_NOMARKER_FILE, F_OK) == 0)
        return;
    // success, current for nothing to update, else "failure <code>".
    std::string text = result == QKU_RESULT_SUCCESS           ? "success\n"
                       : result == QKU_RESULT_NOTHING_TO_UPDATE ? "current\n"
                       : "failure " + std::to_string(result) + "\n";
    writeFileAtomically(VNLX_UQ_CHECKFINISH, text);
}

int32_t updateEx(UQComponentInfo *request, int32_t count, UQSrcInfo *source, uint32_t option,
                 QkuProgressCallback *callback, int32_t callbackValue, QkuContext context)
{
    // The lock is held for the whole call, callbacks included; because the mutex is recursive, a
    // callback on the same thread can call back in.
    std::lock_guard<std::recursive_mutex> guard(s_mutex);
    // count must be between 1 and UQ_REQUEST_ENTRIES.
    const bool valid = request && source && count >= 1 && count <= UQ_REQUEST_ENTRIES;
    {
        std::string line = "QkuUpdateEx count=" + std::to_string(count) +
                           " option=" + hex(option) +
                           " callbackValue=" + std::to_string(callbackValue) +
                           " context=" + std::to_string(context);
        // Passwords are recorded as well, escaped, which is why record creates the file with mode
        // 0600.
        if (source) {
            line += " source=" + escape(source->source) +
                    " user=" + escape(source->source_username) +
                    " password=" + escape(source->source_password) +
                    " proxy=" + escape(source->proxy) +
                    " proxyPort=" + std::to_string(source->proxy_port) +
                    " useProxy=" + std::to_string(source->useProxy) +
                    " proxyType=" + std::to_string(source->ProxyType) +
                    " proxyUser=" + escape(source->proxy_username) +
                    " proxyPassword=" + escape(source->proxy_password);
        }
        record(line);
    }
    // Entries are recorded only for a valid request, so an invalid count is never used to index
    // request.
    for (int i = 0; valid && i < count; i++) {
        const UQComponentInfo &e = request[i];
        const UQDstInfo *d = e.dstInfo;
        record("QkuUpdateEx.entry index=" + std::to_string(i) + " kind=" + std::to_string(e.kind) +
               " type=" + hex(static_cast<uint32_t>(e.type)) +
               " state=" + std::to_string(e.state) + " current=" + recordText(e.currentVersion) +
               " language=" + std::to_string(e.language) +
               " platform=" + std::to_string(e.platform) +
               " destination=" + (d ? escape(d->destination) : "(none)") +
               " reserved1=" + (d ? escape(d->reserved1) : "(none)") +
               " reserved2=" + (d ? escape(d->reserved2) : "(none)"));
    }

    // An invalid request gets count 0, so no entry below is read or written.
    Run run(request, valid ? count : 0, callback, callbackValue);
    run.progress(QKU_PROGRESS_START);
    // What the library did not update keeps its version.
    for (int i = 0; i < run.count; i++) {
        // Every entry not skipped starts with newVersion equal to currentVersion. performUpdate
        // overwrites it only for components it installed.
        if (request[i].state != UQ_STATE_SKIP)
            request[i].newVersion = request[i].currentVersion;
    }
    int result;
    // The forced result is taken before validation. It overrides even a malformed request, and a
    // forced 0 reports success without copying anything.
    const int forced = takeForcedResult();
    if (forced >= 0) {
        result = forced;
        run.message = "result set by " QKUPDRAFT_RESULTS_FILE;
    } else if (!valid) {
        result = QKU_RESULT_INVALID_PARAMETER;
        run.message = "malformed request";
    } else {
        result = performUpdate(run, *source);
    }
    // Only success reports FINISHED; nothing to update reports FAILED, while its marker says
    // current.
    run.progress(result == QKU_RESULT_SUCCESS ? QKU_PROGRESS_FINISHED : QKU_PROGRESS_FAILED);
    writeMarker(result);
    dump("update from " + (source ? escape(source->source) : std::string("(none)")) +
         ": result " + std::to_string(result) + ", " + run.message);

    UQLastError error = {};
    // brief keeps only the low 16 bits of the result.
    error.brief = static_cast<int16_t>(result);
    error.detail = run.detail;
    // The message is cut to fit the fixed buffer.
    snprintf(error.message, sizeof error.message, "%s", run.message.c_str());
    // Stored under the caller's context, whether or not QkuCreateContext made it; it replaces any
    // earlier result.
    s_lastErrors[context] = error;
    record("QkuUpdateEx.result code=" + std::to_string(result) +
           " detail=" + std::to_string(run.detail));
    return result;
}

int32_t unsupported(const char *name)
{
    std::lock_guard<std::recursive_mutex> guard(s_mutex);
    record(std::string(name) + " unsupported");
    // Every stub answers QKU_RESULT_INVALID_PARAMETER after recording its name.
    return QKU_RESULT_INVALID_PARAMETER;
}

int32_t setProperty(const char *call, const char *name, const char *value)
{
    std::lock_guard<std::recursive_mutex> guard(s_mutex);
    record(std::string(call) + " name=" + escape(name) + " value=" + escape(value));
    // A null name stores nothing and returns 0. A null value is stored as an empty string.
    if (!name)
        return 0;
    s_properties[name] = value ? value : "";
    return 1;
}

template <typename T>
T *pointer(QkuWord word)
{
    // QkuWord arguments carry pointers; this reinterprets one back.
    return reinterpret_cast<T *>(word);
}

} // namespace

// Entry points, in lookup order. ------------------------------------------

const char *QkuGetVersion()
{
    std::lock_guard<std::recursive_mutex> guard(s_mutex);
    record("QkuGetVersion");
    // Returns the constant QKUPDRAFT_VERSION string.
    return QKUPDRAFT_VERSION;
}

int32_t QkuUpdate(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuUpdate");
}

int32_t QkuDuplicate(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord,
                     QkuWord)
{
    return unsupported("QkuDuplicate");
}

int32_t QkuRollback(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuRollback");
}

int32_t QkuIsRollbackable(QkuWord, QkuWord)
{
    return unsupported("QkuIsRollbackable");
}

const char *QkuGetErrorString(QkuWord, QkuWord, QkuWord)
{
    unsupported("QkuGetErrorString");
    // The call is recorded and a fixed text is returned, whatever the arguments.
    return "not supported by this update library";
}

int32_t QkuSetProperty(const char *name, const char *value)
{
    return setProperty("QkuSetProperty", name, value);
}

int32_t QkuGetConfig(QkuWord)
{
    return unsupported("QkuGetConfig");
}

int32_t QkuSetConfig(QkuWord)
{
    return unsupported("QkuSetConfig");
}

int32_t QkuGetRollbackInfo(QkuWord, QkuWord)
{
    return unsupported("QkuGetRollbackInfo");
}

void QkuGetServer(QkuGetServerCallback *callback, void *context)
{
    std::vector<std::string> servers;
    {
        std::lock_guard<std::recursive_mutex> guard(s_mutex);
        record("QkuGetServer");
        // One URL per line, with trailing blanks stripped and empty lines skipped. A missing file
        // gives no servers, so the callback is never called.
        std::ifstream in(QKUPDRAFT_SERVERS_FILE);
        std::string line;
        while (std::getline(in, line)) {
            line.erase(line.find_last_not_of(" \t\r") + 1);
            if (!line.empty())
                servers.push_back(line);
        }
    }
    if (!callback)
        return;
    // Without the lock: the callback updates from each server in turn.
    for (const std::string &url : servers) {
        int32_t go = callback(url.c_str(), context);
        {
            std::lock_guard<std::recursive_mutex> guard(s_mutex);
            record("QkuGetServer.callback url=" + escape(url.c_str()) +
                   " result=" + std::to_string(go));
        }
        // A callback that returns 0 stops the walk.
        if (go == 0)
            break;
    }
}

void QkuMakeVersionString(QkuWord number, QkuWord buffer, QkuWord length)
{
    // The number is cut to 32 bits and the build is 0, so no build part is added. Nothing is
    // recorded.
    QkuVersionRecord r = {static_cast<uint32_t>(number), 0, 0};
    copyOut(versionText(r), pointer<char>(buffer), static_cast<int32_t>(length));
}

int32_t QkuMakeVersion(QkuWord text)
{
    // Only the number is returned, as int32_t; a major of 0x8000 or more gives a negative value.
    return static_cast<int32_t>(versionFromText(pointer<const char>(text)).number);
}

int32_t QkuClearCache()
{
    return unsupported("QkuClearCache");
}

int32_t QkuGetPatternVer(QkuWord, QkuWord)
{
    return unsupported("QkuGetPatternVer");
}

int32_t QkuGetEngineVer(QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuGetEngineVer");
}

int32_t QkuGetPatternVerEx(QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuGetPatternVerEx");
}

int32_t QkuGetEngineVerEx(QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuGetEngineVerEx");
}

int32_t CreateServerIni(QkuWord, QkuWord, QkuWord)
{
    return unsupported("CreateServerIni");
}

int32_t QkuGetPatchInfo(QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuGetPatchInfo");
}

void SetImpersonateHandle(QkuWord)
{
    unsupported("SetImpersonateHandle");
}

QkuContext QkuCreateContext(int32_t value)
{
    std::lock_guard<std::recursive_mutex> guard(s_mutex);
    // value is only recorded; contexts are handed out in order whatever it is.
    QkuContext context = ++s_lastContext;
    record("QkuCreateContext value=" + std::to_string(value) +
           " context=" + std::to_string(context));
    return context;
}

void QkuReleaseContext(QkuContext context)
{
    std::lock_guard<std::recursive_mutex> guard(s_mutex);
    record("QkuReleaseContext context=" + std::to_string(context));
    // After release, QkuGetLastError for this context reports no update call.
    s_lastErrors.erase(context);
}

void QkuMakeVersionBuildString(QkuVersionRecord record_, char *buffer, int32_t length)
{
    {
        std::lock_guard<std::recursive_mutex> guard(s_mutex);
        record("QkuMakeVersionBuildString record=" + recordText(record_) +
               " length=" + std::to_string(length));
    }
    // Example: number 0x95000 with build 1001 gives "9.5.1001".
    copyOut(versionText(record_), buffer, length);
}

QkuVersionRecord QkuMakeVersionBuild(const char *version)
{
    {
        std::lock_guard<std::recursive_mutex> guard(s_mutex);
        record("QkuMakeVersionBuild version=" + escape(version));
    }
    // Both "9.500.1001" and "9.500-1001" give number 0x95000 with build 1001.
    return versionFromText(version);
}

int32_t QkuUpdateEx(UQComponentInfo *request, int32_t count, UQSrcInfo *source, uint32_t option,
                    QkuProgressCallback *callback, int32_t callbackValue, QkuContext context)
{
    return updateEx(request, count, source, option, callback, callbackValue, context);
}

int32_t QkuGetRollbackInfoEx(QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuGetRollbackInfoEx");
}

int32_t QkuRollbackEx(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuRollbackEx");
}

int32_t QkuGetPatchInfoEx(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuGetPatchInfoEx");
}

int32_t QkuSetPropertyEx(QkuWord, QkuWord name, QkuWord value)
{
    // The first argument is ignored.
    return setProperty("QkuSetPropertyEx", pointer<const char>(name), pointer<const char>(value));
}

int32_t QkuGetPropertyEx(QkuWord, QkuWord name, QkuWord buffer, QkuWord length)
{
    std::lock_guard<std::recursive_mutex> guard(s_mutex);
    const char *key = pointer<const char>(name);
    record("QkuGetPropertyEx name=" + escape(key));
    auto it = key ? s_properties.find(key) : s_properties.end();
    // Returns 0 for an unknown or null name and leaves the buffer untouched.
    if (it == s_properties.end())
        return 0;
    copyOut(it->second, pointer<char>(buffer), static_cast<int32_t>(length));
    return 1;
}

int32_t QkuAddTrusted(QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuAddTrusted");
}

int32_t QkuDelTrusted(QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuDelTrusted");
}

int32_t QkuEnumTrustedInfo(QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuEnumTrustedInfo");
}

int32_t QkuDmpTrusted(QkuWord, QkuWord)
{
    return unsupported("QkuDmpTrusted");
}

// Left out of a test build that checks the binding's one optional name.
#ifndef QKUPDRAFT_WITHOUT_CLEARCACHEEX
int32_t QkuClearCacheEx(QkuWord)
{
    return unsupported("QkuClearCacheEx");
}
#endif

void QkuGetLastError(UQLastError *error, QkuContext context)
{
    std::lock_guard<std::recursive_mutex> guard(s_mutex);
    record("QkuGetLastError context=" + std::to_string(context));
    if (!error)
        return;
    auto it = s_lastErrors.find(context);
    if (it != s_lastErrors.end()) {
        *error = it->second;
    } else {
        *error = UQLastError{};
        // An unknown or released context gets an all-zero record with only this message.
        snprintf(error->message, sizeof error->message, "no update call in this context");
    }
}

int32_t QkuDuplicateEx(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuDuplicateEx");
}

int32_t QkuGetUpdateInfo(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuGetUpdateInfo");
}

int32_t QkuGetServerInfo(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord)
{
    return unsupported("QkuGetServerInfo");
}

QkuVersionRecord QkuMakeMirexPtnVersion(QkuWord number)
{
    // The pattern number goes into number as is; nothing is recorded.
    return {static_cast<uint32_t>(number), 0, 0};
}

void QkuMakeMirexPtnVersionString(QkuVersionRecord record_, char *buffer, int32_t length)
{
    // Unlike versionText, this writes the plain decimal number.
    copyOut(std::to_string(record_.number), buffer, length);
}

int32_t QkuReloadSetting()
{
    return unsupported("QkuReloadSetting");
}

int32_t QkuGetIncrementalInfo(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord,
                              QkuWord)
{
    return unsupported("QkuGetIncrementalInfo");
}

// Left out of a test build that checks that a missing name fails the
// binding.
#ifndef QKUPDRAFT_WITHOUT_UNPUBLISHED
int32_t QkuUnpublished(QkuWord, QkuWord)
{
    return unsupported("QkuUnpublished");
}
#endif
