// The messenger against the installed stand-in agent host: what arrives,
// what comes back, and what happens when nobody answers.
#include "platform/libxmlface/xmlface.h"
#include "common/dbglog.h"
#include "support/standins.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <thread>

namespace {

// The Message envelope every request opens with; request adds one operation element and closes the
// envelope after it.
const std::string kHead =
    "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" DstID=\"\" "
    "DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">\n";

// Example: request("Get", "X") gives kHead + "<Get ID=\"X\">\n</Get>\n</Message>\n"; a body goes
// verbatim between the two tags.
std::string request(const std::string &op, const std::string &id, const std::string &body = "")
{
    return kHead + "<" + op + " ID=\"" + id + "\">\n" + body + "</" + op + ">\n</Message>\n";
}

struct Exchange {
    int rc;
    std::string reply;
    bool untouched;  // *reply still holds what the caller put there
    double seconds;
};

// Points reply at a static sentinel before sendMsg, so the test can tell whether sendMsg wrote its
// out-parameter at all. A reply that was written and is not null is copied, then released with
// free. The call is timed with steady_clock, and each exchange uses a fresh CMessenger.
Exchange exchange(const std::string &msg)
{
    static char sentinel;
    char *reply = &sentinel;
    CMessenger messenger;
    auto start = std::chrono::steady_clock::now();
    Exchange e;
    e.rc = messenger.sendMsg(msg, &reply);
    e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    e.untouched = reply == &sentinel;
    if (!e.untouched && reply) {
        e.reply = reply;
        free(reply);
    }
    return e;
}

// A peer of the test's own in the agent host's place; -1 when it cannot
// listen.
int listenAsTheHost()
{
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, VNLX_ENTITY_SOCKET, sizeof addr.sun_path - 1);
    // When socket itself fails, listener is already -1 and is returned as it is. Bind fails while
    // a socket file is left at that path, so each test unlinks it after use.
    if (listener >= 0 && (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                          listen(listener, 4) != 0)) {
        close(listener);
        return -1;
    }
    return listener;
}

class EntityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A SIGPIPE must end the test program, as it would end the product.
        signal(SIGPIPE, SIG_DFL);
        EntityStandIn::clear();
        std::filesystem::remove(EntityStandIn::consolePath());
        ASSERT_TRUE(entity.start());
    }
    void TearDown() override
    {
        entity.stop();
        EXPECT_EQ(EntityStandIn::readAll(EntityStandIn::consolePath()), "")
            << "the stand-in printed on its console";
    }

    EntityStandIn entity;
};

TEST_F(EntityTest, RecordsEveryMessageByteExactAndAnswersDefaults)
{
    std::string many;
    for (int i = 0; i < 5000; i++)
        many += "    <Parameter ID=\"P" + std::to_string(i) + "\" Value=\"some value\"/>\n";
    const struct {
        std::string msg;
        std::string reply;
    } cases[] = {
        {request("Get", "CheckConfigFile"), "Success"},
        {request("Get", "Configuration"),
         "<Document><Group Type=\"Configuration\"><Parameter ID=\"UserDebugLevel\" "
         "Value=\"5\"/></Group></Document>"},
        {request("Set", "VmtSettings", "<Parameter ID=\"EnableVMTP\" Value=\"1\"/>\n"), "Success"},
        {request("View", "VmtVirusLog", many), "Success"},  // larger than a socket buffer
        {"not XML at all\r\n\t\x01", "Success"},
    };
    std::vector<std::string> sent;
    for (const auto &c : cases) {
        Exchange e = exchange(c.msg);
        // rc 1 is a delivered message with a reply; in these tests, every failure shows as 0.
        EXPECT_EQ(e.rc, 1) << c.msg.substr(0, 200);
        EXPECT_EQ(e.reply, c.reply) << c.msg.substr(0, 200);
        sent.push_back(c.msg);
    }
    EXPECT_EQ(EntityStandIn::messages(), sent);
}

TEST_F(EntityTest, AnswersFromItsScript)
{
    std::string big(300000, 'x');
    EntityStandIn::setAnswer("CheckConfigFile", "Check Failed\n");
    EntityStandIn::setAnswer("VmtSettings", big);
    EntityStandIn::setAnswer("Empty", "");
    // An ID that is no plain name never reaches outside the script.
    const struct {
        std::string msg;
        std::string reply;
    } cases[] = {
        {request("Get", "CheckConfigFile"), "Check Failed\n"},
        {request("Set", "VmtSettings"), big},
        {request("Get", "Empty"), ""},
        {request("Get", "../ready"), "Success"},
        // The first operation element decides, wherever the ID stands in it.
        {kHead + "<View Kind=\"x\" ID=\"VmtSettings\">\n<Get ID=\"Empty\"/></View>\n</Message>\n",
         big},
    };
    for (const auto &c : cases) {
        Exchange e = exchange(c.msg);
        EXPECT_EQ(e.rc, 1) << c.msg;
        EXPECT_EQ(e.reply, c.reply) << c.msg;
    }
    // Every case, the "../ready" ID among them, is recorded once.
    EXPECT_EQ(EntityStandIn::messages().size(), std::size(cases));
}

TEST_F(EntityTest, SilentAnswerTimesOutWithoutBlockingOthers)
{
    EntityStandIn::setSilent("Configuration");
    // The silent exchange runs on its own thread, so this thread can send a second message while
    // the first still waits.
    auto silent = std::async(std::launch::async, [] { return exchange(request("Get", "Configuration")); });
    // Give the silent exchange time to be accepted first.
    for (int i = 0; i < 500 && EntityStandIn::messages().empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Exchange other = exchange(request("Get", "CheckConfigFile"));
    EXPECT_EQ(other.rc, 1);
    EXPECT_EQ(other.reply, "Success");
    // Finishing in under 2 s while the silent exchange is pending shows that the host serves a
    // second connection without waiting for the first.
    EXPECT_LT(other.seconds, 2.0);

    Exchange e = silent.get();
    EXPECT_EQ(e.rc, 0);
    EXPECT_TRUE(e.untouched);
    // The silent exchange gives up after between 9.5 and 12 s, with rc 0 and the reply pointer
    // left alone.
    EXPECT_GT(e.seconds, 9.5);
    EXPECT_LT(e.seconds, 12.0);
    EXPECT_EQ(EntityStandIn::messages(),
              (std::vector<std::string>{request("Get", "Configuration"),
                                        request("Get", "CheckConfigFile")}));
}

TEST_F(EntityTest, NoHostMeansNoDeliveryAtOnce)
{
    // A clean stop must exit with 0 and remove both the socket and the ready file.
    int status = entity.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(VNLX_ENTITY_SOCKET));
    EXPECT_FALSE(std::filesystem::exists(ENTITY_READY_FILE));

    Exchange e = exchange(request("Get", "CheckConfigFile"));
    EXPECT_EQ(e.rc, 0);
    EXPECT_TRUE(e.untouched);
    // With no socket file, the failure must come in under 1 s and nothing is recorded.
    EXPECT_LT(e.seconds, 1.0);
    EXPECT_TRUE(EntityStandIn::messages().empty());
}

TEST_F(EntityTest, RestartsOverTheSocketOfAKilledHost)
{
    // SIGKILL leaves the socket file behind; an exchange then fails, and a fresh start must still
    // bind over that stale file. Only the second message is recorded.
    entity.stop(SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(VNLX_ENTITY_SOCKET));
    EXPECT_EQ(exchange(request("Get", "CheckConfigFile")).rc, 0);

    ASSERT_TRUE(entity.start());
    Exchange e = exchange(request("Get", "CheckConfigFile"));
    EXPECT_EQ(e.rc, 1);
    EXPECT_EQ(e.reply, "Success");
    EXPECT_EQ(EntityStandIn::messages().size(), 1u);
}

// A peer that closes before taking the message: the write fails, and the
// client must see a failed delivery rather than die of SIGPIPE.
TEST_F(EntityTest, PeerClosingEarlyDoesNotKillTheClient)
{
    entity.stop();
    int listener = listenAsTheHost();
    ASSERT_GE(listener, 0);
    std::thread peer([listener] {
        int fd = accept(listener, nullptr, nullptr);
        if (fd >= 0)
            close(fd);
    });

    // An 8 MiB body is far more than a socket buffer holds, so the write is still going when the
    // peer closes. With SIGPIPE at its default, a raised signal would end the test program.
    Exchange e = exchange(request("Set", "Big", std::string(8 << 20, ' ')));
    peer.join();
    close(listener);
    unlink(VNLX_ENTITY_SOCKET);
    EXPECT_EQ(e.rc, 0);
    EXPECT_TRUE(e.untouched);
}

// A peer that answers with more than any real reply: the exchange fails as
// a broken connection does, at once and with an error line in the debug
// log, while a reply of exactly the limit still arrives whole.
TEST_F(EntityTest, OverlongReplyFailsTheExchange)
{
    entity.stop();
    // Level 1 lets error lines reach the capture; the logger is deleted at the end, as exchanges
    // in other tests run without one.
    g_dbglog = new CDbgLog("vnlx_test", 0, LOG_LOCAL3);
    g_dbglog->setDebugLevel(1);
    // 16 << 20 is 16777216 bytes.
    const long long kLimit = 16 << 20;
    const struct {
        const char *name;
        long long bytes;  // -1: without end
        int rc;
    } cases[] = {
        {"at the limit", kLimit, 1},
        {"one byte more", kLimit + 1, 0},
        {"endless", -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SyslogCapture::clear();
        int listener = listenAsTheHost();
        ASSERT_GE(listener, 0);
        // The peer reads until read returns 0 or fails, then sends c.bytes bytes of 'x' in
        // 4096-byte pieces, or pieces without end for -1, until a send fails. MSG_NOSIGNAL keeps
        // the peer's own write from raising SIGPIPE once the client has closed.
        std::thread peer([listener, &c] {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            char buf[4096];
            while (read(fd, buf, sizeof buf) > 0) {
            }
            memset(buf, 'x', sizeof buf);
            for (long long left = c.bytes; c.bytes < 0 || left > 0;) {
                // Example: with 5000 left, the pieces are 4096 and then 904.
                size_t n = c.bytes < 0 || left > 4096 ? 4096 : static_cast<size_t>(left);
                ssize_t w = send(fd, buf, n, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                left -= w;
            }
            close(fd);
        });
        Exchange e = exchange(request("Get", "Configuration"));
        peer.join();
        close(listener);
        unlink(VNLX_ENTITY_SOCKET);
        EXPECT_EQ(e.rc, c.rc);
        // Under 5 s even for the endless reply, so the client has to stop reading at the limit
        // rather than wait for the peer to finish.
        EXPECT_LT(e.seconds, 5.0);
        bool logged = false;
        // Looks for an error-level line that names CMessenger::sendMsg; it must appear exactly
        // when the exchange fails.
        for (const SyslogEvent &ev : SyslogCapture::messages())
            logged = logged || (ev.priority == LOG_ERR &&
                                ev.text.find("CMessenger::sendMsg") != std::string::npos);
        if (c.rc == 1) {
            EXPECT_EQ(e.reply.size(), static_cast<size_t>(kLimit));
            EXPECT_FALSE(logged);
        } else {
            EXPECT_TRUE(e.untouched);
            EXPECT_TRUE(logged);
        }
    }
    delete g_dbglog;
    g_dbglog = nullptr;
}

} // namespace
