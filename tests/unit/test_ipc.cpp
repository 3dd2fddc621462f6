// The scan-application channel: the bytes of a message, the client's connect
// and write rules against the peers it meets, the server half reading what
// arrived, and a round trip through the installed stand-in scan application.
// Runs under the virtual clock: the 1-s waits between attempts are counted,
// not spent.
#include "frontend/ipc.h"

#include "common/dbglog.h"
#include "common/paths.h"
#include "support/standins_mirexapp.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kSockFile = VNLX_PROG_DIR "/port.16001";

std::string vclockLog()
{
    const char *state = getenv("VNLX_SANDBOX_STATE");
    return std::string(state ? state : "/tmp") + "/vclock-ipc.log";
}

class IpcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unlink(kSockFile.c_str());
        setenv("VNLX_VCLOCK_LOG", vclockLog().c_str(), 1);
        g_dbglog = new CDbgLog("t", 0, LOG_LOCAL3);
        g_dbglog->setDebugLevel(5);
        // Only the waits and lines of the case itself count.
        std::ofstream(vclockLog(), std::ios::trunc);
        SyslogCapture::clear();
    }
    void TearDown() override
    {
        delete g_dbglog;
        g_dbglog = nullptr;
        unlink(kSockFile.c_str());
    }

    static size_t loggedCount(const std::string &text)
    {
        size_t n = 0;
        for (const SyslogEvent &e : SyslogCapture::messages())
            if (e.text.find(text) != std::string::npos)
                n++;
        return n;
    }

    static std::vector<std::string> waits()
    {
        std::vector<std::string> out;
        std::ifstream in(vclockLog());
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }

    // A client of the scan application's endpoint.
    static bool send(uint32_t msgNo, int32_t value, const void *payload)
    {
        CIpc ipc;
        EXPECT_TRUE(ipc.connectToServer(IPC_SOCKID_HOST, 0));
        bool ok = ipc.sendToServer(msgNo, value, payload);
        EXPECT_EQ(ipc.sock, -1);
        return ok;
    }

    // Waits for one connection on the server's listening socket and reads it.
    static bool receive(CIpc &server)
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(server.sock, &readable);
        if (recvWaitFromClient(&readable, 5) != 1)
            return false;
        return server.eventFromClient(&readable) && server.recvFromClient();
    }
};

// A server half that gives its listening socket back however the case
// ends, so that the process-wide bookkeeping starts clean for the next one.
struct Server : CIpc {
    ~Server() { closeSocket(); }
};

VirusInfo filledRecord(unsigned char fill)
{
    VirusInfo r;
    memset(r.info, fill, sizeof r.info);
    r.link = 0xdeadbeef;    // whatever the sender's memory held
    return r;
}

// Record k of a chain message lies at 12, 8204, 10928, ...
size_t recordOffset(size_t k)
{
    return k == 0 ? 12 : 8204 + 2724 * (k - 1);
}

TEST_F(IpcTest, MessageIsHeaderAndPayloadOfItsKind)
{
    const std::string longText(9000, 'x');
    const unsigned char data[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
    struct Case {
        uint32_t msgNo;
        int32_t value;
        const void *payload;
        std::string expected;   // the payload's leading bytes; the rest is zero
    } cases[] = {
        { IPC_MSG_RESTART, 0, nullptr, "" },
        { IPC_MSG_ABORT, -5, "stop now", "stop now" },
        { IPC_MSG_UPDATE, 0, longText.c_str(), std::string(8191, 'x') },
        { 0x5000001, 0, "class five", "class five" },
        { 0x6000002, 0, "class six", "class six" },
        { 0x2000020, 3, data, std::string(reinterpret_cast<const char *>(data), 8) },
        { 0x6000400, 0, data, std::string(reinterpret_cast<const char *>(data), 8) },
        { 0x3000011, 0, data, std::string(reinterpret_cast<const char *>(data), 12) },
        { 0x3000011, 0, nullptr, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.msgNo);
        CIpc ipc;
        int size = -1;
        IpcMsg *msg = ipc.usrMsg2IpcBuf(c.msgNo, c.value, c.payload, &size);
        ASSERT_NE(msg, nullptr);
        ASSERT_EQ(size, 8204);
        const unsigned char *b = reinterpret_cast<const unsigned char *>(msg);
        int32_t pid, value;
        uint32_t no;
        memcpy(&pid, b, 4);
        memcpy(&no, b + 4, 4);
        memcpy(&value, b + 8, 4);
        EXPECT_EQ(pid, getpid());
        EXPECT_EQ(no, c.msgNo);
        EXPECT_EQ(value, c.value);
        std::string expected = c.expected + std::string(8192 - c.expected.size(), '\0');
        EXPECT_TRUE(std::string(reinterpret_cast<const char *>(b + 12), 8192) == expected);
        free(msg);
    }
}

TEST_F(IpcTest, ChainMessageCarriesEveryRecordWithoutLinks)
{
    VirusInfo r1 = filledRecord(0x11), r2 = filledRecord(0x22), r3 = filledRecord(0x33);
    const VirusInfo *records[] = { &r1, &r2, &r3 };
    VirusInfoChain chain(records, records + 3);
    for (uint32_t msgNo : { 0x2000004u, 0x3000001u, 0x5000004u, 0x6000004u }) {
        SCOPED_TRACE(testing::Message() << std::hex << msgNo);
        CIpc ipc;
        int size = -1;
        IpcMsg *msg = ipc.usrMsg2IpcBuf(msgNo, 0, &chain, &size);
        ASSERT_NE(msg, nullptr);
        ASSERT_EQ(size, 13652);
        const char *b = reinterpret_cast<const char *>(msg);
        for (size_t k = 0; k < 3; k++) {
            VirusInfo got;
            memcpy(&got, b + recordOffset(k), sizeof got);
            EXPECT_EQ(memcmp(got.info, records[k]->info, sizeof got.info), 0) << "record " << k;
            EXPECT_EQ(got.link, 0u) << "record " << k;
        }
        // The rest of the payload after record 1 is zero.
        EXPECT_EQ(std::string(b + 12 + 2724, 8192 - 2724), std::string(8192 - 2724, '\0'));
        free(msg);
    }
    EXPECT_GE(loggedCount("pSvi=0x"), 3u);

    // A null entry ends the chain; a chain without records is no message.
    CIpc ipc;
    int size = -1;
    VirusInfoChain cut = { &r1, nullptr, &r3 };
    IpcMsg *msg = ipc.usrMsg2IpcBuf(0x2000004, 0, &cut, &size);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(size, 8204);
    free(msg);
    VirusInfoChain empty;
    EXPECT_EQ(ipc.usrMsg2IpcBuf(0x2000004, 0, &empty, &size), nullptr);
    EXPECT_EQ(ipc.usrMsg2IpcBuf(0x2000004, 0, nullptr, &size), nullptr);
}

TEST_F(IpcTest, NumbersWithoutPayloadKindEndTheSenderWithOne)
{
    struct Case {
        uint32_t msgNo;
        const char *error;
    } cases[] = {
        { 0x4000001, "Warning: IPC class not implmented yet" },
        { 0x7000001, "IPC class programing error. not implmented yet ?" },
        { 0x0000001, "IPC class programing error. not implmented yet ?" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.msgNo);
        Server server;
        ASSERT_GE(server.connectFromClient(IPC_SOCKID_HOST, 0), 0);
        SyslogCapture::clear();
        EXPECT_EXIT(send(c.msgNo, 0, nullptr), testing::ExitedWithCode(1), "");
        EXPECT_EQ(loggedCount(c.error), 1u);
        // The logger was deleted on the way out.
        std::vector<SyslogEvent> ev = SyslogCapture::events();
        ASSERT_FALSE(ev.empty());
        EXPECT_EQ(ev.back().kind, "closelog");
        // Nothing reached the listener.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(server.sock, &readable);
        struct timeval now = { 0, 0 };
        EXPECT_EQ(select(server.sock + 1, &readable, nullptr, nullptr, &now), 0);
    }
}

TEST_F(IpcTest, PortOfEndpoint)
{
    struct Case {
        int id, seqno, result, port;
    } cases[] = {
        { 1, 0, 0, 16001 }, { 2, 0, 0, 16011 }, { 3, 0, 0, 16021 },
        { 4, 0, 0, 16002 }, { 5, 0, 0, 16001 }, { 6, 0, 0, 16003 },
        { 1, 3, 0, 16004 },
        { 7, 0, -1, 0 }, { 0, 0, -1, 0 }, { -1, 0, -1, 0 },
    };
    CIpc ipc;
    for (const Case &c : cases) {
        uint16_t port = 0;
        EXPECT_EQ(ipc.getSockPortNum(c.id, c.seqno, &port), c.result) << "id " << c.id;
        if (c.result == 0) {
            EXPECT_EQ(port, c.port) << "id " << c.id;
        }
    }
}

TEST_F(IpcTest, AddressHoldsAtMost107CharactersAndTheirLength)
{
    struct sockaddr_un addr;
    EXPECT_EQ(IpcSockAddr(kSockFile.c_str(), &addr), socklen_t(52));
    EXPECT_EQ(std::string(addr.sun_path), kSockFile);

    std::string longPath = "/" + std::string(199, 'p');
    socklen_t len = IpcSockAddr(longPath.c_str(), &addr);
    EXPECT_EQ(len, socklen_t(109));
    EXPECT_LE(len, socklen_t(sizeof addr));
    EXPECT_EQ(std::string(addr.sun_path), longPath.substr(0, 107));
}

TEST_F(IpcTest, NoSocketFileFailsAtOnce)
{
    EXPECT_FALSE(send(IPC_MSG_RESTART, 0, nullptr));
    EXPECT_TRUE(waits().empty());
    EXPECT_EQ(loggedCount("errno="), 1u);
    EXPECT_EQ(loggedCount("cannot connect to server: No such file or directory"), 1u);
}

TEST_F(IpcTest, StaleSocketFileTakesThreeAttemptsOneSecondApart)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un addr;
    socklen_t len = IpcSockAddr(kSockFile.c_str(), &addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), len), 0);
    close(fd);

    EXPECT_FALSE(send(IPC_MSG_RESTART, 0, nullptr));
    EXPECT_EQ(waits(), std::vector<std::string>({ "sleep 1", "sleep 1" }));
    EXPECT_EQ(loggedCount("errno=111"), 3u);
    EXPECT_EQ(loggedCount("cannot connect to server: Connection refused"), 1u);
}

TEST_F(IpcTest, PeerClosingWithoutReadingFailsTheSendWithoutKillingTheSender)
{
    Server server;
    ASSERT_GE(server.connectFromClient(IPC_SOCKID_HOST, 0), 0);
    // Far more than a socket buffer holds, so the sender is still writing
    // when the peer goes away.
    VirusInfo r = filledRecord(0x5a);
    VirusInfoChain chain(2000, &r);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(send(0x2000004, 0, &chain) ? 0 : 1);

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(server.sock, &readable);
    ASSERT_EQ(recvWaitFromClient(&readable, 10), 1);
    ASSERT_TRUE(server.eventFromClient(&readable));
    server.disconnectClient();

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(loggedCount("client send: Broken pipe"), 1u);
}

TEST_F(IpcTest, ServerRebuildsTheChainOutsideTheBytes)
{
    Server server;
    ASSERT_GE(server.connectFromClient(IPC_SOCKID_HOST, 0), 0);
    VirusInfo r1 = filledRecord(0x11), r2 = filledRecord(0x22), r3 = filledRecord(0x33);
    VirusInfoChain chain = { &r1, &r2, &r3 };
    ASSERT_TRUE(send(0x3000004, 42, &chain));
    ASSERT_TRUE(receive(server));

    IpcMsg *msg = server.getRecvedMsg();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(server.getRecvedSize(), 13652);
    EXPECT_EQ(msg->pid, getpid());
    EXPECT_EQ(msg->msgNo, 0x3000004u);
    EXPECT_EQ(msg->value, 42);
    const std::vector<VirusInfo *> &got = server.getRecvedVirusInfo();
    std::vector<size_t> offsets;
    for (VirusInfo *v : got)
        offsets.push_back(static_cast<size_t>(reinterpret_cast<char *>(v) -
                                              reinterpret_cast<char *>(msg)));
    EXPECT_EQ(offsets, std::vector<size_t>({ 12, 8204, 10928 }));
    for (size_t k = 0; k < got.size() && k < 3; k++)
        EXPECT_EQ(memcmp(got[k]->info, chain[k]->info, sizeof got[k]->info), 0) << "record " << k;
    EXPECT_EQ(server.clientSock, -1);
}

TEST_F(IpcTest, ServerReadsWhateverArrivesAndSurvivesAReadError)
{
    Server server;
    ASSERT_GE(server.connectFromClient(IPC_SOCKID_HOST, 0), 0);
    // The last record's link word shows what lies past the bytes that came.
    struct Case {
        size_t bytes;
        size_t records;
        uint32_t lastLink;
    } cases[] = { { 0, 0, 0 }, { 100, 1, 0 }, { 8204, 1, 0x7f7f7f7f }, { 8205, 2, 0 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        struct sockaddr_un addr;
        socklen_t len = IpcSockAddr(kSockFile.c_str(), &addr);
        ASSERT_EQ(connect(fd, reinterpret_cast<struct sockaddr *>(&addr), len), 0);
        std::string bytes(c.bytes, '\x7f');
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);

        ASSERT_TRUE(receive(server));
        EXPECT_EQ(server.getRecvedSize(), static_cast<int>(c.bytes));
        EXPECT_EQ(server.getRecvedVirusInfo().size(), c.records);
        EXPECT_EQ(server.clientSock, -1);
        IpcMsg *msg = server.getRecvedMsg();
        if (c.bytes == 0) {
            EXPECT_EQ(msg, nullptr);
            continue;
        }
        ASSERT_NE(msg, nullptr);
        // A short message reads as a whole one, the missing bytes zero.
        EXPECT_EQ(msg->payload[8191], c.bytes >= 8204 ? '\x7f' : '\0');
        EXPECT_EQ(server.getRecvedVirusInfo().back()->link, c.lastLink);
    }

    // A connection that cannot be read is dropped, not counted as a message.
    server.clientSock = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(server.clientSock, 0);
    EXPECT_FALSE(server.recvFromClient());
    EXPECT_EQ(server.clientSock, -1);
    EXPECT_EQ(server.getRecvedMsg(), nullptr);
    EXPECT_EQ(loggedCount("server: read: Is a directory"), 1u);
}

TEST_F(IpcTest, ListeningSocketBookkeeping)
{
    fd_set readable;
    FD_ZERO(&readable);
    {
        Server first, second;
        int a = first.connectFromClient(IPC_SOCKID_HOST, 0);
        int b = second.connectFromClient(IPC_SOCKID_HOST, 1);
        ASSERT_GE(a, 0);
        ASSERT_GT(b, a);
        EXPECT_EQ(g_iListenSockCount, 2);
        EXPECT_EQ(selwidth, b);
        EXPECT_EQ(access(VNLX_PROG_DIR "/port.16002", F_OK), 0);

        CIpc bad;
        EXPECT_EQ(bad.connectFromClient(7, 0), -1);
        EXPECT_EQ(bad.sock, -1);
        EXPECT_EQ(g_iListenSockCount, 2);
        EXPECT_EQ(loggedCount("Invalid arugment: Illegal ID"), 1u);

        second.closeSocket();
        EXPECT_EQ(g_iListenSockCount, 1);
        EXPECT_GE(selwidth, a);
        first.closeSocket();
        EXPECT_EQ(g_iListenSockCount, 0);
        EXPECT_EQ(selwidth, -1);
        second.closeSocket();
        EXPECT_EQ(g_iListenSockCount, 0);
    }
    unlink(VNLX_PROG_DIR "/port.16002");
    errno = 0;
    EXPECT_EQ(recvWaitFromClient(&readable, 1), -1);
    EXPECT_EQ(errno, EINVAL);
}

volatile sig_atomic_t s_interrupted = 0;

// The pid to abort comes from a client's message: only a single other
// process is ever signalled.
TEST_F(IpcTest, AbortReachesOnlyAClientProcess)
{
    pid_t client = fork();
    if (client == 0) {
        for (;;)
            pause();
    }
    ASSERT_GT(client, 0);
    CIpc server;
    server.sendAbortToClient(client);
    int status = 0;
    ASSERT_EQ(waitpid(client, &status, 0), client);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;

    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = [](int) { s_interrupted = 1; };
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &sa, &old), 0);
    for (int pid : {0, -1, 1, static_cast<int>(getpid())})
        server.sendAbortToClient(pid);
    sigaction(SIGINT, &old, nullptr);
    EXPECT_EQ(s_interrupted, 0);
    EXPECT_EQ(loggedCount("sendAbortToClient: invalid pid"), 4u);
}

TEST_F(IpcTest, StandinScanApplicationRecordsEachMessage)
{
    MirexappStandin::clear();
    pid_t app = MirexappStandin::start();
    ASSERT_GT(app, 0) << "the stand-in did not come up";

    const uint32_t sent[] = { IPC_MSG_RESTART, IPC_MSG_RTSCANSTART, IPC_MSG_RTSCANSTOP };
    for (uint32_t msgNo : sent)
        EXPECT_TRUE(send(msgNo, 0, nullptr));
    EXPECT_TRUE(MirexappStandin::waitForRecords(3));
    int status = MirexappStandin::stop(app);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(access(MIREXAPP_READY_FILE, F_OK), 0);
    EXPECT_NE(access(kSockFile.c_str(), F_OK), 0);

    std::vector<MirexappRecord> records = MirexappStandin::records();
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const MirexappRecord &r = records[i];
        EXPECT_EQ(r.count, 8204u);
        ASSERT_EQ(r.bytes.size(), 8204u);
        IpcMsg msg;
        memcpy(&msg, r.bytes.data(), sizeof msg);
        EXPECT_EQ(msg.pid, getpid());
        EXPECT_EQ(msg.msgNo, sent[i]);
        EXPECT_EQ(msg.value, 0);
        EXPECT_EQ(std::string(msg.payload, sizeof msg.payload), std::string(8192, '\0'));
    }
}

} // namespace
