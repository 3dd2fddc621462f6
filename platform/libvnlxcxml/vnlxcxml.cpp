// XML configuration library stand-in: the file entry points. getValue,
// putValue and setDebugLevel come from the program's own store source.
//
// When VNLX_CXML_TRACE names a file, every file entry point appends one line
// with its name and arguments to it, e.g. "openXMLFile /path 1 1 4098".
#include "platform/libvnlxcxml/vnlxcxml.h"

#include "common/atomic_file.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationLS.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSOutput.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "platform/libxmlface/xmlface.h"

using namespace xercesc;

extern "C" {
int g_iDbgLevel = 0;
}

namespace {

struct OpenFile {
    bool used = false;
    bool write = false;
    std::string path;
};

// Handles are indexes into this table plus one: small, never 0, and never
// a pointer (the callers keep them in 32 bits).
std::mutex s_lock;
std::vector<OpenFile> s_files;

void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));

void trace(const char *format, ...)
{
    const char *path = getenv("VNLX_CXML_TRACE");
    if (!path || !*path)
        return;
    char line[PATH_MAX + 128];
    va_list ap;
    va_start(ap, format);
    int len = vsnprintf(line, sizeof line - 1, format, ap);
    va_end(ap);
    if (len < 0)
        return;
    if (static_cast<size_t>(len) > sizeof line - 2)
        len = static_cast<int>(sizeof line - 2);
    line[len++] = '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write per line, so the lines of several processes do not mix.
    ssize_t written = write(fd, line, static_cast<size_t>(len));
    (void)written;
    close(fd);
}

// The entry behind a handle; false when the handle is not open.
bool lookup(int32_t handle, OpenFile &entry)
{
    std::lock_guard<std::mutex> hold(s_lock);
    if (handle <= 0 || static_cast<size_t>(handle) > s_files.size() ||
        !s_files[static_cast<size_t>(handle) - 1].used)
        return false;
    entry = s_files[static_cast<size_t>(handle) - 1];
    return true;
}

// The document as UTF-8 text: an XML declaration, then each top-level node
// on a line of its own (the DOM keeps no text between them).
bool serialise(DOMDocument *document, MemBufFormatTarget &target)
{
    static const XMLCh ls[] = u"LS";
    static const XMLByte newline[] = "\n";
    DOMImplementation *impl = DOMImplementationRegistry::getDOMImplementation(ls);
    if (!impl)
        return false;
    const XMLCh *version = document->getXmlVersion();
    const std::string declaration =
        std::string("<?xml version=\"") +
        (version && XMLString::equals(version, u"1.1") ? "1.1" : "1.0") +
        "\" encoding=\"UTF-8\"?>\n";
    target.writeChars(reinterpret_cast<const XMLByte *>(declaration.data()), declaration.size(),
                      nullptr);

    DOMLSSerializer *serializer = static_cast<DOMImplementationLS *>(impl)->createLSSerializer();
    DOMLSOutput *output = static_cast<DOMImplementationLS *>(impl)->createLSOutput();
    bool ok = true;
    try {
        output->setEncoding(u"UTF-8");
        output->setByteStream(&target);
        for (DOMNode *n = document->getFirstChild(); n && ok; n = n->getNextSibling()) {
            ok = serializer->write(n, output);
            target.writeChars(newline, 1, nullptr);
        }
    } catch (...) {
        output->release();
        serializer->release();
        throw;
    }
    output->release();
    serializer->release();
    return ok;
}

// Replaces the file at path (through any symlink) with data, keeping its
// mode and owner; never leaves it truncated or half written.
bool replaceFile(const std::string &path, const unsigned char *data, size_t len)
{
    const std::string target = resolvedPath(path);
    struct stat old;
    if (stat(target.c_str(), &old) != 0)
        return false;
    return replaceFileContents(target, data, len, old.st_mode, old.st_uid, old.st_gid);
}

} // namespace

extern "C" int32_t openXMLFile(const char *path, int32_t write, int16_t one, int32_t flags)
{
    trace("openXMLFile %s %d %d %d", path ? path : "(null)", write, one, flags);
    if (!path || !*path)
        return 0;
    // The file must exist and be openable in the mode asked for. Nothing is
    // created and nothing truncated: a writer reads the file first.
    int fd = open(path, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular)
        return 0;

    std::lock_guard<std::mutex> hold(s_lock);
    size_t slot = 0;
    while (slot < s_files.size() && s_files[slot].used)
        ++slot;
    if (slot == s_files.size()) {
        if (s_files.size() >= INT32_MAX - 1)
            return 0;
        s_files.emplace_back();
    }
    s_files[slot].used = true;
    s_files[slot].write = write != 0;
    s_files[slot].path = path;
    return static_cast<int32_t>(slot + 1);
}

extern "C" int32_t readXMLFile(int32_t handle, CXMLObject **doc)
{
    trace("readXMLFile %d", handle);
    OpenFile entry;
    if (!doc || !lookup(handle, entry))
        return 1;
    try {
        // The constructor either delivers the whole document or throws, so
        // no partial object is ever handed out.
        *doc = new CXMLObject(entry.path.c_str(), CXMLObject::INPUT_FILE, false, false, "UTF-8",
                              XMLFormatter::UnRep_CharRef, true, false);
        return 0;
    } catch (...) {
        // Nothing may escape to a C caller; any failure is a failed read.
        return 1;
    }
}

extern "C" int32_t writeXMLFile(int32_t handle, CXMLObject *doc)
{
    trace("writeXMLFile %d", handle);
    OpenFile entry;
    if (!doc || !lookup(handle, entry) || !entry.write)
        return 1;
    DOMDocument *document = doc->getDocument();
    if (!document)
        return 1;
    try {
        MemBufFormatTarget text;
        if (!serialise(document, text))
            return 1;
        return replaceFile(entry.path, text.getRawBuffer(), text.getLen()) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

extern "C" void closeXMLFile(int32_t handle)
{
    trace("closeXMLFile %d", handle);
    std::lock_guard<std::mutex> hold(s_lock);
    if (handle <= 0 || static_cast<size_t>(handle) > s_files.size())
        return;
    s_files[static_cast<size_t>(handle) - 1] = OpenFile();
}
