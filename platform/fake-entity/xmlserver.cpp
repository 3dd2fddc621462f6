/*
 * Runs a Unix stream socket server that reads each message until the client ends its half of the
 * connection, stores it as a numbered record, and then either sends the scripted reply, stays
 * silent on purpose, or sends a default reply. One poll loop drives a signalfd, the listener and
 * every open connection. Each Connection moves from Reading to Writing or Silent and is closed
 * when its deadline passes. SIGHUP passes the sender's pid to reloadSettings, and SIGTERM or
 * SIGINT end the loop, which then removes the socket and the ready marker.
 */
#include "platform/fake-entity/xmlserver.h"

#include "platform/fake-entity/agent.h"
#include "platform/fake-entity/entity_records.h"
#include "platform/libxmlface/xmlface.h"
#include "platform/standin_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// A client that never finishes its message, or never takes the reply, is
// dropped after this long; a silent answer lasts until the client gives up
// (it waits 10 seconds), or this long at most.
const int kTransferSeconds = 30;
// The idle limit for a connection held open without an answer; answer() sets it in place of
// kTransferSeconds.
const int kSilentSeconds = 300;

// Sent when the message's ID is "Configuration" and the answers directory has no reply for it.
const char *const kDefaultConfiguration =
    "<Document><Group Type=\"Configuration\">"
    "<Parameter ID=\"UserDebugLevel\" Value=\"5\"/>"
    "</Group></Document>";

// Each connection is held by value in a vector and copied into a new vector on every pass of the
// loop, so it must stay copyable.
struct Connection {
    enum State { Reading, Writing, Silent };

    int fd;
    // Set at accept time, so record numbers follow the order of arrival, not the order in which
    // messages complete.
    int number;  // of the record, in arrival order
    State state;
    // Monotonic seconds from now(). A connection is closed on the first loop pass at or after this
    // time, whatever its state.
    time_t deadline;
    std::string message;
    std::string reply;
    // The number of reply bytes already sent; progress() sets it to 0 once the answer is chosen.
    size_t sent;
};

// Uses the monotonic clock, so changes to the wall clock do not move deadlines; the result is in
// whole seconds only.
time_t now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// On a read error, out may keep the part already read. EINTR is retried, and a return of 0 ends
// the loop at end of file.
bool readFile(const std::string &path, std::string &out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Written under a temporary name first, so a reader never sees half a record.
void writeRecord(int number, const std::string &message)
{
    char name[64];
    // %04d pads with zeros, so 7 becomes "0007.msg"; numbers above 9999 simply take more digits.
    snprintf(name, sizeof name, ENTITY_RECORDS_DIR "/%04d.msg", number);
    writeFileAtomically(name, message);
}

// Numbering goes on after the records an earlier run left behind.
int nextRecordNumber()
{
    // Only names made of leading digits followed by exactly ".msg" count. "0012.msg" gives 12;
    // "ready", "." and "answers" fail because strtol consumes nothing. A missing directory starts
    // the count at 1.
    int last = 0;
    DIR *dir = opendir(ENTITY_RECORDS_DIR);
    if (!dir)
        return 1;
    while (dirent *e = readdir(dir)) {
        char *end = nullptr;
        long n = strtol(e->d_name, &end, 10);
        if (end != e->d_name && strcmp(end, ".msg") == 0 && n > last && n < 1000000)
            last = static_cast<int>(n);
    }
    closedir(dir);
    return last + 1;
}

// The ID of the message's first Get, Set or View element; "" when there is
// none, or when it is not a plain name, since it becomes a file name.
std::string operationId(const std::string &message)
{
    // Takes the earliest of the three tags whose next character ends the tag name, so "<Settings"
    // is skipped because 't' follows "<Set". c_str() guarantees a NUL past the end, and NUL is not
    // a delimiter.
    size_t tag = std::string::npos;
    for (const char *name : {"<Get", "<Set", "<View"}) {
        size_t from = 0;
        for (;;) {
            size_t at = message.find(name, from);
            if (at == std::string::npos)
                break;
            char next = message.c_str()[at + strlen(name)];
            if (next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>' ||
                next == '/') {
                tag = std::min(tag, at);
                break;
            }
            from = at + 1;
        }
    }
    if (tag == std::string::npos)
        return "";
    // The element runs up to the first '>' after the tag, or to the end of the message when there
    // is none.
    size_t end = message.find('>', tag);
    std::string element = message.substr(tag, end == std::string::npos ? end : end - tag);
    size_t at = 0;
    for (;;) {
        // "ID=" counts only when whitespace comes before it, so "XID=" is passed over. The index
        // is never 0 because the element starts with the tag.
        at = element.find("ID=", at);
        if (at == std::string::npos)
            return "";
        if (at > 0 && strchr(" \t\r\n", element[at - 1]))
            break;
        at += 3;
    }
    size_t start = at + 3;
    if (start >= element.size() || (element[start] != '"' && element[start] != '\''))
        return "";
    size_t quote = element.find(element[start], start + 1);
    if (quote == std::string::npos)
        return "";
    std::string id = element.substr(start + 1, quote - start - 1);
    // A leading '.' rules out "." and "..", and the character set that follows keeps the ID to a
    // single path component: ID="a/b" yields "".
    if (id.empty() || id[0] == '.')
        return "";
    for (char c : id)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return "";
    return id;
}

// Records the message and decides the answer: the scripted one when there is
// one, silence when asked for, else the built-in default.
void answer(Connection &c)
{
    // The record is written before the answer is chosen, so a message is on disk even when no
    // reply is ever sent.
    writeRecord(c.number, c.message);
    std::string id = operationId(c.message);
    if (!id.empty()) {
        std::string path = std::string(ENTITY_ANSWERS_DIR "/") + id;
        // A scripted reply takes precedence over a ".silent" marker with the same ID.
        if (readFile(path, c.reply)) {
            c.state = Connection::Writing;
            return;
        }
        if (access((path + ".silent").c_str(), F_OK) == 0) {
            c.state = Connection::Silent;
            c.deadline = now() + kSilentSeconds;
            return;
        }
    }
    // The fallback also covers messages with no usable ID, which get "Success".
    c.reply = id == "Configuration" ? kDefaultConfiguration : "Success";
    c.state = Connection::Writing;
}

// Moves the connection on as far as it can without blocking. False when it
// is finished and is to be closed.
bool progress(Connection &c, short revents)
{
    // Reads until EAGAIN. Only end of stream, meaning the client has shut down its write side,
    // completes the message. Any other read error closes the connection.
    if (c.state == Connection::Reading) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(c.fd, buf, sizeof buf);
            if (n > 0) {
                c.message.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n < 0)
                return false;
            break;  // end of stream: the whole message is here
        }
        answer(c);
        c.sent = 0;
        if (c.state == Connection::Silent)
            return true;
    }
    if (c.state == Connection::Writing) {
        while (c.sent < c.reply.size()) {
            // MSG_NOSIGNAL, together with the ignored SIGPIPE, turns a peer that has gone away
            // into an error that closes the connection, not a process kill.
            ssize_t n = send(c.fd, c.reply.data() + c.sent, c.reply.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (n <= 0)
                return false;
            c.sent += static_cast<size_t>(n);
        }
        // The reply is fully sent. Returning false closes the socket, and that close is how the
        // client learns the reply is complete.
        return false;
    }
    // Silent: only the client's close ends it.
    return (revents & (POLLHUP | POLLERR)) == 0;
}

} // namespace

int serveMessages()
{
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGHUP);
    // The signals must be blocked before signalfd is created, so they queue on the descriptor and
    // do not run their default actions.
    sigprocmask(SIG_BLOCK, &sigs, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int sigfd = signalfd(-1, &sigs, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigfd < 0)
        return 1;

    if (!makeRecordsDir(ENTITY_RECORDS_DIR))
        return 1;
    // Leftovers from an earlier run are removed; bind would fail while the socket path still
    // exists.
    unlink(ENTITY_READY_FILE);
    unlink(VNLX_ENTITY_SOCKET);

    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return 1;
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The memset above provides the terminating NUL that strncpy may leave out.
    strncpy(addr.sun_path, VNLX_ENTITY_SOCKET, sizeof addr.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 64) != 0) {
        close(listener);
        return 1;
    }
    // The ready marker appears only after listen succeeds, so a test that waits for it can connect
    // straight away.
    int ready = open(ENTITY_READY_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (ready < 0) {
        close(listener);
        unlink(VNLX_ENTITY_SOCKET);
        return 1;
    }
    close(ready);

    int next = nextRecordNumber();
    std::vector<Connection> conns;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({sigfd, POLLIN, 0});
        fds.push_back({listener, POLLIN, 0});
        // 0 means no deadline is pending, and then poll waits without a limit.
        time_t soonest = 0;
        for (const Connection &c : conns) {
            short events = c.state == Connection::Reading   ? POLLIN
                           : c.state == Connection::Writing ? POLLOUT
                                                            : 0;
            fds.push_back({c.fd, events, 0});
            if (soonest == 0 || c.deadline < soonest)
                soonest = c.deadline;
        }
        int timeout = -1;
        if (soonest != 0)
            timeout = static_cast<int>(std::max<time_t>(soonest - now(), 0) * 1000 + 1000);
        int r = poll(fds.data(), fds.size(), timeout);
        // A poll interrupted by EINTR just starts another pass; any other poll error ends serving
        // and runs the cleanup below.
        if (r < 0 && errno != EINTR)
            break;

        if (r > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo si;
            bool stop = false;
            // Drains every queued signal. A SIGHUP in the same batch as a SIGTERM is still handled
            // before the loop stops.
            while (read(sigfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGHUP)
                    reloadSettings(static_cast<pid_t>(si.ssi_pid));
                if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT)
                    stop = true;
            }
            if (stop)
                break;
        }

        std::vector<Connection> kept;
        const time_t t = now();
        for (size_t i = 0; i < conns.size(); i++) {
            Connection &c = conns[i];
            // Connection i sits at fds[i + 2] after the signalfd and the listener. conns has not
            // changed since fds was built. On a timeout (r == 0), only the deadline check runs.
            short revents = r > 0 ? fds[i + 2].revents : 0;
            bool alive = true;
            if (revents != 0)
                alive = progress(c, revents);
            if (alive && t >= c.deadline)
                alive = false;
            if (alive)
                kept.push_back(c);
            else
                close(c.fd);
        }
        conns.swap(kept);

        // New connections are accepted only after the pass over conns, so they never get matched
        // against revents from the old fds. accept4 repeats until EAGAIN.
        if (r > 0 && (fds[1].revents & POLLIN)) {
            int fd;
            while ((fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
                conns.push_back({fd, next++, Connection::Reading, now() + kTransferSeconds,
                                 std::string(), std::string(), 0});
        }
    }

    for (const Connection &c : conns)
        close(c.fd);
    close(listener);
    close(sigfd);
    unlink(VNLX_ENTITY_SOCKET);
    unlink(ENTITY_READY_FILE);
    return 0;
}
