/*
 * Sends and receives messages over Unix-domain stream sockets whose paths come from an endpoint id
 * and a sequence number. A client records the endpoint (connectToServer); sendToServer then packs
 * one IpcMsg, followed by extra VirusInfo records for chain messages, opens a fresh socket, writes
 * it whole and closes it, so one connection carries exactly one message. A server creates one
 * listening socket per id (connectFromClient), waits with recvWaitFromClient, accepts with
 * eventFromClient and reads with recvFromClient up to the peer's close, keeping the bytes and a
 * list of record pointers until the next receive. selwidth and g_iListenSockCount are shared by
 * every listening CIpc object and steer select.
 */
#include "frontend/ipc.h"

#include "common/dbglog.h"
#include "common/paths.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// The logger is optional here: the channel also runs in programs and tests
// that have none.
#define IPC_DEBUG(function, ...) \
    do { if (g_dbglog) g_dbglog->debugLog(function, __VA_ARGS__); } while (0)
#define IPC_ERROR(...) \
    do { if (g_dbglog) g_dbglog->errorLog(__VA_ARGS__); } while (0)
#define IPC_WARNING(...) \
    do { if (g_dbglog) g_dbglog->warningLog(__VA_ARGS__); } while (0)

// Maps an endpoint id to a base port, to which getSockPortNum adds the sequence number; the search
// stops at the first row with port 0, so no real row may use port 0, and the first matching id
// wins.
const IpcPortEntry IpcPortTable[] = {
    { IPC_SOCKID_HOST, 16001 },
    { 2, 16011 },
    { 3, 16021 },
    { 4, 16002 },
    { 5, 16001 },
    { 6, 16003 },
    { 0, 0 },
};

// Searched up to the null text; a number not listed gives nullptr from MsgNo2Str.
const MsgNo2StrEntry MsgNo2StrTable[] = {
    { IPC_MSG_ABORT, "Abort" },
    { IPC_MSG_UPDATE, "Update" },
    { IPC_MSG_VIRUSSCAN, "Virus scan" },
    { 0x2000001, "Start detecting virus" },
    { 0x3000001, "Start detecting virus" },
    { 0x2000002, "found file is safety" },
    { 0x3000002, "found file is safety" },
    { 0x2000004, "found file is infected virus" },
    { 0x3000004, "found file is infected virus" },
    { 0x4000001, "start updating database file" },
    { 0x4000002, "complete updating database file" },
    { 0, nullptr },
};

// Highest listening descriptor, used as select's width; set to -1 once the last listener closes.
// The count covers only sockets made by createSocket with a nonzero id.
int selwidth = 0;
int g_iListenSockCount = 0;

namespace {

// What follows the header in a message, chosen from the message number alone; the sender and the
// receiver must agree on it.
enum PayloadKind {
    KIND_NONE,
    KIND_DATA8,     // 8 bytes of the caller's data
    KIND_TEXT,      // a C string, at most 8191 bytes
    KIND_DATA12,    // 12 bytes of the caller's data
    KIND_CHAIN,     // VirusInfo records
};

// In this order: the special numbers first, then by class.
PayloadKind payloadKind(uint32_t msgNo)
{
    // The three numbers tested first take eight bytes whatever their class; 0x5000004 and
    // 0x6000004 are kept out of the text rule so they fall through to chains, and 0x3000011 takes
    // twelve bytes before the class 2 and 3 chain rule is reached.
    uint32_t cls = IpcMsgClass(msgNo);
    if (msgNo == 0x2000020 || msgNo == 0x6000400 || msgNo == 0x6000800)
        return KIND_DATA8;
    if (cls == 1 || ((cls == 5 || cls == 6) && msgNo != 0x5000004 && msgNo != 0x6000004))
        return KIND_TEXT;
    if (msgNo == 0x3000011)
        return KIND_DATA12;
    if (cls == 2 || cls == 3 || msgNo == 0x5000004 || msgNo == 0x6000004)
        return KIND_CHAIN;
    return KIND_NONE;
}

// A peer cannot make the receiver grow without bound, and sizes stay ints.
const size_t kMaxMessage = 64u * 1024u * 1024u;
// The first record lies inside the base IpcMsg and each further one adds IPC_VIRUSINFO_SIZE bytes,
// so this is the largest record count whose message still fits kMaxMessage.
const size_t kMaxRecords = (kMaxMessage - IPC_MSG_SIZE) / IPC_VIRUSINFO_SIZE + 1;

// Bounds both the connect attempts in connectToServer2 and the retried sends in sendToServer.
const int kAttempts = 3;

// The path is built from the program directory and the port; snprintf cuts it to size.
void sockPath(uint16_t port, char *buf, size_t size)
{
    snprintf(buf, size, VNLX_IPC_SOCK_FORMAT, VNLX_PROG_DIR, static_cast<int>(port));
}

} // namespace

static_assert(offsetof(struct sockaddr_un, sun_path) == 2, "family is 2 bytes");

// The zeroed structure and a copy of at most sun_path minus one bytes leave a terminator in place;
// a longer path is cut. The returned length is the family field plus the path bytes, without the
// terminator.
socklen_t IpcSockAddr(const char *path, struct sockaddr_un *addr)
{
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    size_t len = strnlen(path, sizeof addr->sun_path - 1);
    memcpy(addr->sun_path, path, len);
    return static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + len);
}

int recvWaitFromClient(fd_set *readable, int seconds)
{
    IPC_DEBUG("::recvWaitFromClient", "Enter");
    // Refused with EINVAL while no listener exists or the width cannot be used with an fd_set.
    if (g_iListenSockCount <= 0 || selwidth < 0 || selwidth >= FD_SETSIZE) {
        errno = EINVAL;
        return -1;
    }
    struct timeval tv = { seconds, 0 };
    // The caller fills readable with the listening sockets; seconds of 0 or less waits without a
    // time limit. errno is kept across the error log.
    int n = select(selwidth + 1, readable, nullptr, nullptr, seconds > 0 ? &tv : nullptr);
    if (n < 0) {
        int e = errno;
        IPC_ERROR("recvWaitFromClient:select: %s", strerror(e));
        errno = e;
    }
    return n;
}

CIpc::CIpc() : sockfile_id(0), seqno(0), pIpcMsg(nullptr), iRecvedSize(0)
{
    IPC_DEBUG("CIpc::CIpc", "Enter");
    // sock and clientSock are not in the initializer list; off_status sets both to -1.
    off_status();
}

CIpc::~CIpc()
{
    IPC_DEBUG("CIpc::~CIpc", "Enter");
    if (sock != -1) {
        IPC_ERROR("Ipc::~Ipc:close(sock=%d)", sock);
        close(sock);
    }
    dropRecvedMsg();
}

bool CIpc::connectToServer(int id, int iSeqno)
{
    IPC_DEBUG("CIpc::connectToServer", "Enter");
    // Only records where to connect; no socket exists until sendToServer, and the result is always
    // true.
    sockfile_id = id;
    seqno = iSeqno;
    IPC_DEBUG("CIpc::connectToServer", "id=%d, seqno=%d", id, iSeqno);
    return true;
}

bool CIpc::sendToServer(uint32_t msgNo, int32_t value, const void *payload)
{
    int iLen = 0;
    // The message is built before any socket is opened, so a refused chain never connects; a
    // number with no payload kind ends the process inside this call.
    IpcMsg *sb = usrMsg2IpcBuf(msgNo, value, payload, &iLen);
    IPC_DEBUG("CIpc::sendToServer", "Enter");
    if (!sb)
        return false;
    if (!connectToServer2()) {
        free(sb);
        return false;
    }
    IPC_DEBUG("CIpc::sendToServer", "*sb=%d, iLen=%d", sb->pid, iLen);

    // The whole message or nothing counts; a peer that went away gives
    // EPIPE here instead of killing the sender with SIGPIPE.
    const char *bytes = reinterpret_cast<const char *>(sb);
    size_t total = static_cast<size_t>(iLen);
    size_t done = 0;
    int failures = 0;
    bool ok = false;
    int e = 0;
    while (true) {
        ssize_t n = send(sock, bytes + done, total - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            if (done == total) {
                ok = true;
                break;
            }
            continue;
        }
        // A send returning 0 counts as EIO and stops at once. EINTR retries immediately and EAGAIN
        // after a second, both counting toward kAttempts even after partial progress: three EAGAIN
        // in a row fail after two sleeps.
        e = n < 0 ? errno : EIO;
        if (e != EAGAIN && e != EINTR)
            break;
        if (++failures >= kAttempts)
            break;
        if (e == EAGAIN) {
            IPC_DEBUG("CIpc::sendToServer", "errno=%d", e);
            sleep(1);
        }
    }
    free(sb);
    if (!ok)
        IPC_ERROR("client send: %s", strerror(e));
    // Closed on success and on failure alike; the receiver learns where the message ends when this
    // connection closes.
    disconnect();
    if (ok)
        IPC_DEBUG("CIpc::sendToServer", "send succeeded");
    return ok;
}

// Connects a new socket to the recorded endpoint; only a refused
// connection (nobody listening yet) is worth another attempt.
bool CIpc::connectToServer2()
{
    IPC_DEBUG("CIpc::connectToServer2", "Enter");
    for (int attempt = 1; attempt <= kAttempts; attempt++) {
        // Each attempt makes a new unbound client socket (id 0), which leaves selwidth and the
        // listener count unchanged.
        if (createSocket(0, 0) < 0)
            return false;
        IPC_DEBUG("CIpc::connectToServer2", "Socket created : sock=%d", sock);
        IPC_DEBUG("CIpc::connectToServer2", "getting port number");
        uint16_t port = 0;
        if (getSockPortNum(sockfile_id, seqno, &port) != 0) {
            IPC_ERROR("Invalid argument: Illegal ID: %s", strerror(errno));
            close(sock);
            sock = -1;
            return false;
        }
        IPC_DEBUG("CIpc::connectToServer2", "Seqno=%d, Socket port=%d", seqno, port);
        char path[1024];
        sockPath(port, path, sizeof path);
        struct sockaddr_un addr;
        socklen_t len = IpcSockAddr(path, &addr);
        if (connect(sock, reinterpret_cast<struct sockaddr *>(&addr), len) == 0)
            return true;
        int e = errno;
        IPC_DEBUG("CIpc::connectToServer2", "errno=%d", e);
        // Only a refused connection is retried, after a second's pause; any other error, or the
        // last refusal, fails at once with errno kept.
        if (e == ECONNREFUSED && attempt < kAttempts) {
            sleep(1);
            close(sock);
            sock = -1;
            continue;
        }
        IPC_WARNING("cannot connect to server: %s", strerror(e));
        close(sock);
        sock = -1;
        errno = e;
        return false;
    }
    return false;
}

void CIpc::disconnect()
{
    IPC_DEBUG("CIpc::disconnect", "Enter");
    if (sock > 0) {
        close(sock);
        sock = -1;
    }
}

IpcMsg *CIpc::usrMsg2IpcBuf(uint32_t msgNo, int32_t value, const void *payload, int *size)
{
    IPC_DEBUG("CIpc::usrMsg2IpcBuf", "Enter");
    PayloadKind kind = payloadKind(msgNo);
    // A message number without a payload kind is treated as a programming error: the logger is
    // deleted and the process exits with status 1, so the caller never sees a return.
    if (kind == KIND_NONE) {
        if (IpcMsgClass(msgNo) == 4)
            IPC_ERROR("Warning: IPC class not implmented yet");
        else
            IPC_ERROR("IPC class programing error. not implmented yet ?");
        delete g_dbglog;
        g_dbglog = nullptr;
        exit(1);
    }

    // The chain is the caller's list of records; their link words are not
    // followed (they cannot hold a pointer on this platform).
    const VirusInfoChain *chain = nullptr;
    size_t iCount = 0;
    if (kind == KIND_CHAIN) {
        chain = static_cast<const VirusInfoChain *>(payload);
        IPC_DEBUG("CIpc::usrMsg2IpcBuf", "Start iCount=%d", 0);
        if (chain) {
            // Counting stops at the first null pointer, so only the records before it are sent;
            // one past kMaxRecords is enough to refuse the message.
            for (const VirusInfo *pSvi : *chain) {
                if (!pSvi || ++iCount > kMaxRecords)
                    break;
                IPC_DEBUG("CIpc::usrMsg2IpcBuf", "iCount=%d", static_cast<int>(iCount));
            }
        }
        if (iCount == 0) {
            IPC_ERROR("usrMsg2IpcBuf: a chain message needs a VirusInfo record");
            return nullptr;
        }
        if (iCount > kMaxRecords) {
            IPC_ERROR("usrMsg2IpcBuf: too many VirusInfo records");
            return nullptr;
        }
    }

    // For example, three records take IPC_MSG_SIZE plus two IPC_VIRUSINFO_SIZE bytes.
    size_t bytes = IPC_MSG_SIZE + (iCount > 1 ? (iCount - 1) * IPC_VIRUSINFO_SIZE : 0);
    char *buf = static_cast<char *>(malloc(bytes));
    if (!buf) {
        IPC_ERROR("usrMsg2IpcBuf: malloc: %s", strerror(errno));
        return nullptr;
    }
    // Only the header area is zeroed; every byte beyond it is overwritten by a copied record.
    memset(buf, 0, IPC_MSG_SIZE);
    IpcMsg *msg = reinterpret_cast<IpcMsg *>(buf);
    msg->pid = static_cast<int32_t>(getpid());
    msg->msgNo = msgNo;
    msg->value = value;

    switch (kind) {
    case KIND_DATA8:
        // A null payload leaves the eight bytes zero; the same holds for text and twelve-byte
        // data.
        if (payload)
            memcpy(msg->payload, payload, 8);
        break;
    case KIND_TEXT:
        if (payload) {
            const char *text = static_cast<const char *>(payload);
            // At most IPC_PAYLOAD_SIZE minus one bytes are copied, so the zeroed byte after them
            // ends the text.
            memcpy(msg->payload, text, strnlen(text, IPC_PAYLOAD_SIZE - 1));
        }
        break;
    case KIND_DATA12:
        if (payload)
            memcpy(msg->payload, payload, 12);
        break;
    case KIND_CHAIN:
        for (size_t i = 0; i < iCount; i++) {
            const VirusInfo *pSvi = (*chain)[i];
            // The first record goes at IPC_VIRUSINFO_FIRST inside the base message; later ones are
            // packed from IPC_VIRUSINFO_MORE, one record apart.
            char *pDst = buf + (i == 0 ? IPC_VIRUSINFO_FIRST
                                       : IPC_VIRUSINFO_MORE + (i - 1) * IPC_VIRUSINFO_SIZE);
            IPC_DEBUG("CIpc::usrMsg2IpcBuf", "pSvi=%p, pDst=%p",
                      static_cast<const void *>(pSvi), static_cast<void *>(pDst));
            memcpy(pDst, pSvi, IPC_VIRUSINFO_SIZE);
            uint32_t noLink = 0;
            // The link word of each copied record is zeroed, so the receiver finds no pointer in
            // it.
            memcpy(pDst + offsetof(VirusInfo, link), &noLink, sizeof noLink);
        }
        IPC_DEBUG("CIpc::usrMsg2IpcBuf", "Copy complete, iCount=0x%x",
                  static_cast<unsigned>(iCount));
        break;
    case KIND_NONE:
        break;
    }
    *size = static_cast<int>(bytes);
    return msg;
}

int CIpc::getSockPortNum(int id, int iSeqno, uint16_t *port)
{
    if (id < 0) {
        errno = EINVAL;
        return -1;
    }
    IPC_DEBUG("CIpc::getSockPortNum", "Enter");
    for (const IpcPortEntry *e = IpcPortTable; e->port != 0; e++) {
        if (e->id == id) {
            *port = static_cast<uint16_t>(e->port + iSeqno);
            return 0;
        }
    }
    errno = EINVAL;
    return -1;
}

int CIpc::createSocket(int id, int iSeqno)
{
    IPC_DEBUG("CIpc::createSocket", "Enter");
    sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        int e = errno;
        IPC_ERROR("socket: %s", strerror(e));
        sock = -1;
        errno = e;
        return -1;
    }
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        IPC_ERROR("setsockopt: %s", strerror(errno));
    IPC_DEBUG("CIpc::createSocket", "sock=%d", sock);
    // Id 0 gives a client socket that is neither bound nor counted.
    if (id == 0)
        return sock;

    if (sock > selwidth)
        selwidth = sock;
    // The listener is counted before the port lookup, so every later failure goes through
    // closeSocket, which takes the count and the width back.
    g_iListenSockCount++;
    uint16_t port = 0;
    if (getSockPortNum(id, iSeqno, &port) != 0) {
        IPC_ERROR("Invalid arugment: Illegal ID");
        closeSocket();
        return -1;
    }
    IPC_DEBUG("CIpc::createSocket", "portnum=%d", port);
    char path[1024];
    sockPath(port, path, sizeof path);
    struct sockaddr_un addr;
    socklen_t len = IpcSockAddr(path, &addr);
    // A socket file left from an earlier run would make bind fail, so it is removed first.
    unlink(addr.sun_path);
    if (bind(sock, reinterpret_cast<struct sockaddr *>(&addr), len) != 0) {
        int e = errno;
        IPC_ERROR("sock=%d, portnum=%d", sock, port);
        IPC_ERROR("server: bind: %s", strerror(e));
        closeSocket();
        errno = e;
        return -1;
    }
    if (listen(sock, 5) != 0) {
        int e = errno;
        IPC_ERROR("server: listen: %s", strerror(e));
        closeSocket();
        errno = e;
        return -1;
    }
    return sock;
}

// Only marks both descriptors closed; callers close them before calling this.
void CIpc::off_status()
{
    IPC_DEBUG("CIpc::off_status", "Enter");
    sock = -1;
    clientSock = -1;
}

int CIpc::getSock()
{
    return sock;
}

const char *CIpc::MsgNo2Str(uint32_t msgNo)
{
    IPC_DEBUG("CIpc::MsgNo2Str", "Enter");
    for (const MsgNo2StrEntry *e = MsgNo2StrTable; e->text; e++)
        if (e->msgNo == msgNo)
            return e->text;
    return nullptr;
}

int CIpc::connectFromClient(int id, int iSeqno)
{
    IPC_DEBUG("CIpc::connectFromClient", "Enter");
    sockfile_id = id;
    seqno = iSeqno;
    IPC_DEBUG("CIpc::connectFromClient", "id=%d, seqno=%d", id, iSeqno);
    // Returns the listening descriptor, or -1 with errno set.
    return createSocket(id, iSeqno);
}

bool CIpc::eventFromClient(fd_set *readable)
{
    IPC_DEBUG("CIpc::eventFromClient", "Enter");
    bool ret = false;
    if (sock >= 0 && sock < FD_SETSIZE && FD_ISSET(sock, readable)) {
        // The bit is cleared so that later checks on the same set do not take this socket's event
        // again.
        FD_CLR(sock, readable);
        // A connection that was accepted but never read is dropped, not
        // leaked.
        disconnectClient();
        clientSock = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
        if (clientSock < 0) {
            IPC_ERROR("server: accept: %s", strerror(errno));
            clientSock = -1;
        } else {
            ret = true;
        }
    }
    IPC_DEBUG("CIpc::eventFromClient", "sock=%d, ret=%d", sock, ret ? 1 : 0);
    return ret;
}

// Every pointer handed out by getRecvedMsg and getRecvedVirusInfo becomes invalid here.
void CIpc::dropRecvedMsg()
{
    free(pIpcMsg);
    pIpcMsg = nullptr;
    iRecvedSize = 0;
    vecVirusInfo.clear();
}

bool CIpc::recvFromClient()
{
    IPC_DEBUG("CIpc::recvFromClient", "Enter");
    dropRecvedMsg();
    if (clientSock < 0)
        return false;

    // Never less than a whole IpcMsg, so that a short message still reads
    // as one, with the missing bytes zero.
    size_t capacity = IPC_MSG_SIZE;
    char *rb = static_cast<char *>(malloc(capacity));
    if (!rb) {
        IPC_ERROR("recvFromClient: malloc: %s", strerror(errno));
        disconnectClient();
        return false;
    }
    IPC_DEBUG("CIpc::recvFromClient", "rb=%p", static_cast<void *>(rb));

    size_t iTotalSize = 0;
    while (true) {
        size_t room = capacity - iTotalSize;
        // Bytes past what has arrived are zeroed before each read, so whatever the peer did not
        // send reads as zero.
        memset(rb + iTotalSize, 0, room);
        ssize_t ret = read(clientSock, rb + iTotalSize, room);
        if (ret < 0) {
            if (errno == EINTR)
                continue;
            IPC_ERROR("server: read: %s", strerror(errno));
            free(rb);
            disconnectClient();
            return false;
        }
        IPC_DEBUG("CIpc::recvFromClient", "ret=%d, iSize=%d", static_cast<int>(ret),
                  static_cast<int>(room));
        iTotalSize += static_cast<size_t>(ret);
        // The peer's close ends the message; there is no length field.
        if (ret == 0)
            break;
        if (iTotalSize > kMaxMessage) {
            IPC_ERROR("recvFromClient: message over %zu bytes", kMaxMessage);
            free(rb);
            disconnectClient();
            return false;
        }
        // After each read the buffer grows to the total plus one record, never below IPC_MSG_SIZE,
        // so after the first read each later read asks for at most one record's worth of bytes.
        size_t grown = iTotalSize + IPC_VIRUSINFO_SIZE;
        if (grown < IPC_MSG_SIZE)
            grown = IPC_MSG_SIZE;
        char *bigger = static_cast<char *>(realloc(rb, grown));
        if (!bigger) {
            IPC_ERROR("recvFromClient: realloc: %s", strerror(errno));
            free(rb);
            disconnectClient();
            return false;
        }
        rb = bigger;
        capacity = grown;
    }
    IPC_DEBUG("CIpc::recvFromClient", "0 == ret (recv hits EOF.)");
    IPC_DEBUG("CIpc::recvFromClient", "iTotalSize=%d", static_cast<int>(iTotalSize));
    // A connection closed without data counts as success but leaves no message: getRecvedMsg then
    // returns nullptr.
    if (iTotalSize == 0) {
        free(rb);
        disconnectClient();
        return true;
    }

    pIpcMsg = reinterpret_cast<IpcMsg *>(rb);
    iRecvedSize = static_cast<int>(iTotalSize);
    IPC_DEBUG("CIpc::recvFromClient", "pIpcMsg=%p", static_cast<void *>(pIpcMsg));
    IPC_DEBUG("CIpc::recvFromClient", "Process multiple virus info?");
    // The chain is rebuilt outside the bytes: every record starts within
    // what arrived, and the buffer extends at least one record past the
    // total, so even a cut last record can be read whole.
    vecVirusInfo.push_back(reinterpret_cast<VirusInfo *>(rb + IPC_VIRUSINFO_FIRST));
    if (iTotalSize > IPC_MSG_SIZE) {
        IPC_DEBUG("CIpc::recvFromClient", "Processing multiple virus info");
        // Records after the first are taken at every record step from IPC_VIRUSINFO_MORE whose
        // start is below the total received.
        for (size_t iPos = IPC_VIRUSINFO_MORE; iPos < iTotalSize; iPos += IPC_VIRUSINFO_SIZE)
            vecVirusInfo.push_back(reinterpret_cast<VirusInfo *>(rb + iPos));
        IPC_DEBUG("CIpc::recvFromClient", "iPos >= iTotalSize");
    }
    disconnectClient();
    return true;
}

IpcMsg *CIpc::getRecvedMsg()
{
    IPC_DEBUG("CIpc::getRecvedMsg", "Enter");
    // Null until a message with data has arrived; the buffer stays owned by this object.
    return pIpcMsg;
}

int CIpc::getRecvedSize()
{
    // The bytes actually received, which may be fewer than IPC_MSG_SIZE.
    return iRecvedSize;
}

const std::vector<VirusInfo *> &CIpc::getRecvedVirusInfo()
{
    // Pointers into the received buffer, valid until the next recvFromClient or the object's
    // destruction.
    return vecVirusInfo;
}

void CIpc::sendAbortToClient(int pid)
{
    IPC_DEBUG("CIpc::sendAbortToClient", "Enter");
    // The pid comes from a client's message. 0 and negative values would
    // signal whole process groups, 1 is init, and the own pid would stop
    // this process.
    if (pid <= 1 || pid == getpid()) {
        IPC_ERROR("sendAbortToClient: invalid pid %d", pid);
        return;
    }
    kill(pid, SIGINT);
}

void CIpc::closeSocket()
{
    IPC_DEBUG("CIpc::closeSocket", "Enter");
    if (sock != -1) {
        IPC_ERROR("close(sock=%d)", sock);
        close(sock);
        // The width drops by one only when this socket was the highest; once the last listener
        // closes, the count is reset to 0 and the width to -1, and recvWaitFromClient then refuses
        // to wait.
        if (sock == selwidth)
            selwidth--;
        if (--g_iListenSockCount <= 0) {
            g_iListenSockCount = 0;
            selwidth = -1;
        }
    }
    IPC_DEBUG("CIpc::closeSocket", "sockfile_id=%d, seqno=%d", sockfile_id, seqno);
    off_status();
}

void CIpc::disconnectClient()
{
    IPC_DEBUG("CIpc::disconnectClient", "Enter");
    if (clientSock > 0) {
        close(clientSock);
        clientSock = -1;
    }
}
