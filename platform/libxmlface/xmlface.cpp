/*
 * Wraps Xerces for two jobs: CXMLObject parses a document from a file path or from in-memory text
 * into a DOM it owns, and CMessenger carries one request and its reply over a Unix stream socket
 * to the agent host. Parsing runs without validation, namespaces, schemas or external DTDs, and
 * every parser failure surfaces as a CXMLObjectException with a readable message. Xerces is
 * initialised once when the library loads, so callers need no Initialize of their own. An exchange
 * writes the whole request, half-closes the socket, then reads until the peer closes, bounded by a
 * 10-second deadline and a size cap.
 */
#include "platform/libxmlface/xmlface.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

// The debug logger of the program that loaded the library (vnlxmain exports
// it): the object and its CDbgLog::errorLog(char *format, ...), called with
// the object as its first argument. Both bound weakly: the library also
// serves programs that have no such logger.
class CDbgLog;
extern CDbgLog *g_dbglog __attribute__((weak));
void hostErrorLog(CDbgLog *log, const char *format, ...)
    __asm__("_ZN7CDbgLog8errorLogEPcz") __attribute__((weak, format(printf, 2, 3)));

namespace {

// No real reply comes near this; a peer that sends more is broken or
// hostile, and reading on would only grow this process without bound.
const size_t kReplyLimit = 16 << 20;

// Xerces stays initialised for the life of the process: documents handed out
// by this library may outlive any caller's own Initialize/Terminate pair.
__attribute__((constructor)) void initialiseParser()
{
    // Any failure is swallowed, because an exception escaping a load-time constructor function
    // would terminate the host program.
    try {
        XMLPlatformUtils::Initialize();
    } catch (...) {
    }
}

std::string transcoded(const XMLCh *text)
{
    // A null message yields an empty string instead of reaching transcode.
    if (!text)
        return std::string();
    char *s = XMLString::transcode(text);
    // transcode can return null, so that case also becomes an empty string.
    std::string out = s ? s : "";
    // The buffer was allocated by Xerces, so it is freed through XMLString::release.
    XMLString::release(&s);
    return out;
}

// Turns the first fatal error into an exception, so a broken document is
// never handed out half-parsed.
class ThrowingErrorHandler : public HandlerBase {
public:
    // Recoverable errors throw too, so the parse stops at the first error of either kind and the
    // constructor's SAXParseException clause reports it.
    void error(const SAXParseException &e) override { throw e; }
    void fatalError(const SAXParseException &e) override { throw e; }
};

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // A monotonic clock keeps the reply deadline from moving when the wall clock is changed.
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool sendAll(int fd, const char *data, size_t len)
{
    while (len > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE failure rather than a SIGPIPE
        // that would end the process.
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte send or any error other than EINTR ends the loop as a failure.
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

CXMLObject::CXMLObject(const char *input, int inputKind, bool, bool, const char *encoding,
                       XMLFormatter::UnRepFlags, bool, bool)
    : m_document(nullptr)
{
    // The unnamed flags and the formatter option are accepted but unused; only input, inputKind
    // and encoding shape the parse.
    if (!input)
        throw CXMLObjectException("no input");
    XercesDOMParser parser;
    ThrowingErrorHandler handler;
    parser.setValidationScheme(XercesDOMParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setDoSchema(false);
    parser.setLoadExternalDTD(false);
    parser.setCreateEntityReferenceNodes(false);
    parser.setErrorHandler(&handler);
    try {
        // Any kind other than INPUT_FILE, INPUT_TEXT included, is treated as document text.
        if (inputKind == INPUT_FILE) {
            XMLCh *path = XMLString::transcode(input);
            LocalFileInputSource source(path);
            XMLString::release(&path);
            parser.parse(source);
        } else {
            // The length comes from strlen, so the text must be NUL-terminated and an embedded NUL
            // ends the document there.
            MemBufInputSource source(reinterpret_cast<const XMLByte *>(input), strlen(input),
                                     "CXMLObject");
            // A null or empty encoding leaves the parser to detect it from the document itself.
            if (encoding && *encoding) {
                XMLCh *enc = XMLString::transcode(encoding);
                source.setEncoding(enc);
                XMLString::release(&enc);
            }
            parser.parse(source);
        }
    } catch (const SAXParseException &e) {
        throw CXMLObjectException("parse error at line " + std::to_string(e.getLineNumber()) +
                                  ": " + transcoded(e.getMessage()));
    } catch (const XMLException &e) {
        throw CXMLObjectException(transcoded(e.getMessage()));
    } catch (const DOMException &e) {
        throw CXMLObjectException(transcoded(e.getMessage()));
    } catch (const OutOfMemoryException &) {
        throw CXMLObjectException("out of memory");
    }
    // Checked even when nothing was thrown, so a parse that produced no document is still refused.
    if (parser.getErrorCount() != 0 || !parser.getDocument())
        throw CXMLObjectException("the document is not well formed");
    // adoptDocument takes ownership from the parser, so the DOM outlives the local parser and is
    // released only in the destructor.
    m_document = parser.adoptDocument();
}

CXMLObject::~CXMLObject()
{
    if (m_document)
        m_document->release();
}

DOMDocument *CXMLObject::getDocument()
{
    return m_document;
}

CMessenger::CMessenger() = default;
CMessenger::~CMessenger() = default;

int CMessenger::sendMsg(const std::string &msg, char **reply)
{
    // With nowhere to store an answer, nothing is sent at all.
    if (!reply)
        return 0;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The copy is bounded so the last byte of the zeroed address always stays a terminator.
    strncpy(addr.sun_path, VNLX_ENTITY_SOCKET, sizeof addr.sun_path - 1);
    // Half-closing the write side marks the end of the request; the read loop then treats the
    // peer's close as the end of the reply.
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        !sendAll(fd, msg.data(), msg.size()) || shutdown(fd, SHUT_WR) != 0) {
        close(fd);
        return 0;
    }

    std::string answer;
    // One deadline covers the whole read, so a reply that trickles in slowly still ends after 10
    // seconds in total.
    const double deadline = monotonicSeconds() + 10.0;
    for (;;) {
        double left = deadline - monotonicSeconds();
        if (left <= 0) {
            close(fd);
            return 0;
        }
        pollfd p = {fd, POLLIN, 0};
        // Adding 1 ms rounds the timeout up; for example 0.0004 s left gives 0 + 1 = 1 ms, rather
        // than a zero timeout that would spin.
        int r = poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (r < 0 && errno == EINTR)
            continue;
        // Also covers poll errors other than EINTR; the loop returns to the deadline check.
        if (r <= 0)
            continue;  // the deadline check above ends the wait
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return 0;
        }
        // End of file means the peer closed and the reply is complete.
        if (n == 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
        if (answer.size() > kReplyLimit) {
            // The address test is null when the host program defines no g_dbglog; with the other
            // two tests, nothing is called through a null pointer.
            if (&g_dbglog && g_dbglog && hostErrorLog)
                hostErrorLog(g_dbglog, "CMessenger::sendMsg: the agent host's reply exceeds %lu "
                                   "bytes; exchange abandoned.",
                                   static_cast<unsigned long>(kReplyLimit));
            close(fd);
            return 0;
        }
    }
    close(fd);

    // The reply is copied into a NUL-terminated malloc'd buffer; an empty reply gives a one-byte
    // empty string and still returns 1.
    char *text = static_cast<char *>(malloc(answer.size() + 1));
    if (!text)
        return 0;
    memcpy(text, answer.data(), answer.size());
    text[answer.size()] = '\0';
    *reply = text;
    return 1;
}
