// The statistics upload in-process: records and their encoding, the write
// callback, the last-upload date in vmt.ini, the log queries to the
// installed stand-in agent host, batches and outcomes of the requests to a
// web server on loopback (plain and TLS), the proxy, the time-out, and the
// whole run. The virtual clock fixes today at 2024-03-15 (UTC).
#include "logs/vmt.h"

#include "common/paths.h"
#include "platform/libxmlface/xmlface.h"
#include "support/http_standin.h"
#include "support/standins.h"
#include "support/syslog_capture.h"
#include "support/test_logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Today and yesterday under the virtual clock start set below, with TZ at UTC.
const char kToday[] = "2024-03-15";
const char kYesterday[] = "2024-03-14";
// The path appended to every web server base; the expected targets begin with it.
const char kPath[] = "/servlet/VirusFoundReceive";

// The first line of every request to the agent host; the operation element follows after its
// newline.
const std::string kEnvelope =
    "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" DstID=\"\" "
    "DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">\n";
// The network settings query made before every HTTP request, to choose a proxy.
const std::string kProxyQuery = kEnvelope +
                                "<Get ID=\"PrNetworkSettings\">\n"
                                "</Get>\n"
                                "</Message>\n";

// Registered globally, so every test starts on 2024-03-15 in UTC. tzset makes the new TZ take
// effect for the local-time functions.
class ClockEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("VNLX_VCLOCK_START", "1710504000", 1);  // 2024-03-15 12:00:00 UTC
        setenv("TZ", "UTC", 1);
        tzset();
        // Only the agent host's settings choose a proxy.
        for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
    }
};
::testing::Environment *const s_clock = ::testing::AddGlobalTestEnvironment(new ClockEnvironment);

// Builds the expected log query byte for byte from dates written as YYYY-MM-DD, cut at fixed
// offsets: "2024-03-01" gives year 2024, month 03 and day 01. The parameters follow one another
// with no newline between them, each indented four spaces.
std::string logQuery(const char *log, const char *sort, const std::string &start,
                     const std::string &end)
{
    auto p = [](const char *id, const std::string &value) {
        return "    <Parameter ID=\"" + std::string(id) + "\" Value=\"" + value + "\"/>";
    };
    return kEnvelope + "  <View ID=\"VmtVirusLog\">\n" + p("LogName", log) + p("LogDate", "5") +
           p("StartDateYear", start.substr(0, 4)) + p("StartDateMon", start.substr(5, 2)) +
           p("StartDateDay", start.substr(8, 2)) + p("EndDateYear", end.substr(0, 4)) +
           p("EndDateMon", end.substr(5, 2)) + p("EndDateDay", end.substr(8, 2)) +
           p("SortIndex", sort) + p("Ascend", "0") + p("LogPerPage", "100") + p("LogPage", "1") +
           p("AllData", "1") + p("Output", "") + "  </View>\n</Message>\n";
}

// A successful log answer whose LogTable is a list of name=count entries.
std::string tableReply(const std::string &table)
{
    return "<Result>Success</Result><Parameter ID=\"LogTable\" Value=\"" + table + "\"/>";
}

// The ID of each recorded message's operation, in order.
std::vector<std::string> operationIds()
{
    std::vector<std::string> out;
    for (const std::string &m : EntityStandIn::messages()) {
        // The search starts at the first newline, past the envelope line, and the offset 5 skips
        // the five characters of the space, ID, equals sign and quote. A message without them
        // yields "?".
        size_t at = m.find(" ID=\"", m.find('\n'));
        size_t end = at == std::string::npos ? at : m.find('"', at + 5);
        out.push_back(end == std::string::npos ? "?" : m.substr(at + 5, end - at - 5));
    }
    return out;
}

// Counts captured syslog lines that hold the text anywhere, so an expectation of 1 also catches a
// line logged twice.
size_t logged(const std::string &line)
{
    size_t n = 0;
    for (const SyslogEvent &e : SyslogCapture::messages())
        if (e.text.find(line) != std::string::npos)
            n++;
    return n;
}

// Reads vmt.ini without regard to sections, and the last LastSendDate line wins. "(none)" means no
// file or no such line.
std::string lastSendDate()
{
    std::ifstream in(VNLX_VMT_INI);
    std::string line, value = "(none)";
    while (std::getline(in, line))
        if (line.compare(0, 13, "LastSendDate=") == 0)
            value = line.substr(13);
    return value;
}

// Letters and digits pass and a space becomes '+'. Every other ASCII byte becomes %XX in
// upper-case hex, '.' and '-' included, while bytes from 0x80 up pass unchanged: "W32.Abc-1" gives
// "W32%2EAbc%2D1".
TEST(VmtRecord, EncodesNamesAndFormatsRecords)
{
    CVmt vmt;
    const struct {
        std::string in, out;
    } names[] = {
        {"Abc Def.1", "Abc+Def%2E1"},
        {"!/09:@AZ[`az{~", "%21%2F09%3A%40AZ%5B%60az%7B%7E"},
        {"W32.Abc-1", "W32%2EAbc%2D1"},
        {"a\tb\nc\x7f", "a%09b%0Ac%7F"},  // control bytes would make libcurl refuse the URL
        {"\xc3\xa9t\xe9", "\xc3\xa9t\xe9"},
        {"", ""},
    };
    for (const auto &n : names)
        EXPECT_EQ(vmt.UrlEncode(n.in), n.out) << n.in;

    VmtVirusInfo info;
    // Filled with 0x55 first, so each checked field proves that InitVirusInfo set it.
    memset(&info, 0x55, sizeof info);
    vmt.InitVirusInfo(&info);
    EXPECT_STREQ(info.VirusName, "");
    EXPECT_EQ(info.VirusCount, 1);
    EXPECT_EQ(info.IMC, 1);
    EXPECT_STREQ(info.PN, "000");
    EXPECT_EQ(info.PC, 120);
    EXPECT_EQ(info.CountryCode, 0);
    // A null record is accepted.
    vmt.InitVirusInfo(nullptr);

    info.CountryCode = 276;
    strcpy(info.VirusName, "W32.Abc-1");
    info.VirusCount = 3;
    // Index n yields record R(n-1), and only index 1 adds PC, CC and PN. Index 1 gives R0 with
    // them; index 2 gives R1 with only VN, IVC, IMC and QKS.
    std::string batch = vmt.FormatVirusRecord(&info, 1);
    strcpy(info.VirusName, "Def");
    info.VirusCount = 12;
    batch += "," + vmt.FormatVirusRecord(&info, 2);
    EXPECT_EQ(batch, "Ver=2.1&Data=R0=VN@W32%2EAbc%2D1;IVC@3;IMC@1;PC@120;CC@276;PN@000;QKS@1,"
                     "R1=VN@Def;IVC@12;IMC@1;QKS@1");
    // The count is printed unsigned, so -1 shows as 4294967295.
    info.VirusCount = -1;
    EXPECT_EQ(vmt.FormatVirusRecord(&info, 5), "R4=VN@Def;IVC@4294967295;IMC@1;QKS@1");
}

// For a buffer, CURLWriteFunction always reports size times count as taken, so libcurl does not
// stop the transfer. It copies only while a NUL still fits in the 100 bytes. After 60 'x', 39 of
// the 48 'y' make 99 characters, and the next 150 bytes are counted but dropped. A null buffer
// gives 0.
TEST(VmtWriteCallback, KeepsTheFirst99Bytes)
{
    char buffer[100];
    memset(buffer, 0, sizeof buffer);
    const std::string chunk(150, 'x');
    EXPECT_EQ(CURLWriteFunction(nullptr, 1, 1, nullptr), 0u);
    EXPECT_EQ(CURLWriteFunction(const_cast<char *>(chunk.data()), 1, 60, buffer), 60u);
    EXPECT_EQ(CURLWriteFunction(const_cast<char *>("yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"),
                                1, 48, buffer),
              48u);
    EXPECT_EQ(CURLWriteFunction(const_cast<char *>(chunk.data()), 3, 50, buffer), 150u);
    EXPECT_EQ(std::string(buffer), std::string(60, 'x') + std::string(39, 'y'));

    // As at the start, a call with no buffer comes before a fresh one, and the next write lands at
    // its beginning.
    CURLWriteFunction(nullptr, 0, 0, nullptr);
    memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(CURLWriteFunction(const_cast<char *>("ab"), 1, 2, buffer), 2u);
    EXPECT_STREQ(buffer, "ab");
}

// An agent host that answers the next connections from a list, one reply
// each, and then stops listening, so that later requests fail.
class ScriptedHost {
public:
    // Removes any socket file left at the host's path, then listens there with a backlog of 4. The
    // serving thread answers in the background while the test runs.
    explicit ScriptedHost(std::vector<std::string> replies)
    {
        unlink(VNLX_ENTITY_SOCKET);
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, VNLX_ENTITY_SOCKET);
        if (bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(m_listen, 4) != 0)
            ADD_FAILURE() << "cannot listen: " << strerror(errno);
        // The thread captures its own copy of the replies, so the vector passed in may go away.
        m_thread = std::thread([this, replies] { serve(replies); });
    }
    // Joining waits until every reply is sent or a 5-second wait for a connection passes, so the
    // socket is closed before the checks run.
    ~ScriptedHost()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Each connection is read until the client closes it or stays silent for 5 seconds, then
    // answered with the next reply. With an empty list the listener closes at once, which acts as
    // no host.
    void serve(const std::vector<std::string> &replies)
    {
        for (size_t i = 0; i < replies.size(); i++) {
            pollfd p = {m_listen, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            char buf[4096];
            for (;;) {
                pollfd q = {fd, POLLIN, 0};
                if (poll(&q, 1, 5000) <= 0 || read(fd, buf, sizeof buf) <= 0)
                    break;
            }
            // The listener closes before the last reply goes out, so a request the client makes
            // after reading it is refused rather than left waiting.
            if (i + 1 == replies.size())
                stopListening();
            // MSG_NOSIGNAL keeps a client that already left from raising SIGPIPE in the test.
            send(fd, replies[i].data(), replies[i].size(), MSG_NOSIGNAL);
            close(fd);
        }
        stopListening();
    }
    // After the first call m_listen is -1, so later calls close and unlink nothing.
    void stopListening()
    {
        if (m_listen >= 0) {
            close(m_listen);
            unlink(VNLX_ENTITY_SOCKET);
        }
        m_listen = -1;
    }

    int m_listen = -1;
    std::thread m_thread;
};

// Each test starts without vmt.ini, with an answering agent host holding no answers, a web server
// on loopback and an empty syslog capture.
class VmtUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove(VNLX_VMT_INI);
        EntityStandIn::clear();
        ASSERT_TRUE(m_entity.start());
        ASSERT_TRUE(m_web.start());
        SyslogCapture::clear();
    }
    void TearDown() override { m_entity.stop(); }

    // The upload address on the fixture's web server.
    std::string url() const { return m_web.base() + kPath; }

    // The request targets the web server received.
    std::vector<std::string> expectTargets(const std::vector<std::string> &queries)
    {
        std::vector<std::string> out;
        for (const std::string &q : queries)
            out.push_back(std::string(kPath) + "?" + q);
        return out;
    }

    EntityStandIn m_entity;
    HttpStandIn m_web;
};

// Days are counted on the calendar: around a daylight-saving change
// "yesterday" is still the day before, so no day is skipped or sent twice.
TEST(VmtDates, CountCalendarDays)
{
    const struct {
        const char *now;
        int days;
        const char *date;
    } cases[] = {
        {"1710504000", -1, "2024-03-14"},  // an ordinary day
        {"1710504000", 1, "2024-03-16"},
        {"1711924200", -1, "2024-03-31"},  // 00:30 the day after spring's change
        {"1711924200", 0, "2024-04-01"},
        {"1730068200", -1, "2024-10-26"},  // 23:30 on autumn's change
        {"1730068200", 0, "2024-10-27"},
    };
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    CVmt vmt;
    for (const auto &c : cases) {
        // The virtual start changes between calls on the same object. The suite's start and UTC
        // are put back at the end, so later tests see 2024-03-15.
        setenv("VNLX_VCLOCK_START", c.now, 1);
        EXPECT_EQ(vmt.GetDateString(c.days), c.date) << c.now << " " << c.days;
    }
    setenv("VNLX_VCLOCK_START", "1710504000", 1);
    setenv("TZ", "UTC", 1);
    tzset();
}

// GetLastSendDate takes the value under [Date] without checking separators or widths, so
// "2007/01/05", "2007-01-5" and a far-future year all pass. Year 1899, month 13, day 00, a missing
// day, letters or an empty value give yesterday. So do a missing file and the key in another
// section.
TEST_F(VmtUploadTest, LastSendDateFallsBackToYesterday)
{
    const struct {
        const char *file;  // null: no vmt.ini
        const char *date;
    } cases[] = {
        {nullptr, kYesterday},
        {"[Date]\nLastSendDate=2007-01-05\n", "2007-01-05"},
        {"[Date]\nLastSendDate=2007/01/05\n", "2007/01/05"},
        {"[Date]\nLastSendDate=2007-01-5\n", "2007-01-5"},
        {"[Date]\nLastSendDate=3000-12-31\n", "3000-12-31"},
        {"[Date]\nLastSendDate=1899-12-31\n", kYesterday},
        {"[Date]\nLastSendDate=2007-13-01\n", kYesterday},
        {"[Date]\nLastSendDate=2007-01-00\n", kYesterday},
        {"[Date]\nLastSendDate=2007-01-\n", kYesterday},
        {"[Date]\nLastSendDate=abc\n", kYesterday},
        {"[Date]\nLastSendDate=\n", kYesterday},
        {"[Other]\nLastSendDate=2007-01-05\n", kYesterday},
    };
    CVmt vmt;
    EXPECT_EQ(vmt.GetDateString(0), kToday);
    EXPECT_EQ(vmt.GetDateString(-1), kYesterday);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        fs::remove(VNLX_VMT_INI);
        if (c.file)
            std::ofstream(VNLX_VMT_INI) << c.file;
        EXPECT_EQ(vmt.GetLastSendDate(), c.date);
    }

    fs::remove(VNLX_VMT_INI);
    // SetLastSendDate creates the file with a [Date] section when it is missing. Otherwise it
    // replaces the value in place, keeping the other sections and their order.
    vmt.SetLastSendDate(kToday);
    EXPECT_EQ(EntityStandIn::readAll(VNLX_VMT_INI), "[Date]\nLastSendDate=2024-03-15\n");
    std::ofstream(VNLX_VMT_INI) << "[Other]\nKey=1\n[Date]\nLastSendDate=2007-01-05\n";
    vmt.SetLastSendDate(kToday);
    EXPECT_EQ(EntityStandIn::readAll(VNLX_VMT_INI),
              "[Other]\nKey=1\n[Date]\nLastSendDate=2024-03-15\n");
}

// Both log queries byte for byte over the stored range; the table read
// from their answers; today stored as the next start, also when that makes
// the next range run backwards.
TEST_F(VmtUploadTest, QueriesBothLogsAndAdvancesTheDate)
{
    // An entry counts only with a name, '=' and a positive number, so "c=x", "d", "b=0" and "f=-3"
    // are passed over. Counts too large for an int become 2147483647 rather than wrapping, so
    // "h=4294967299" is not 3. The logged total of 4 is the number of names kept.
    EntityStandIn::setAnswer("VmtVirusLog",
                             tableReply("a=1;b=0;c=x;d;e=2;f=-3;g=99999999999;h=4294967299;"));
    std::ofstream(VNLX_VMT_INI) << "[Date]\nLastSendDate=2024-03-01\n";
    CVmt vmt;
    std::map<std::string, int> counts;
    vmt.GetVirusLog(&counts);
    // Counts of 0 or less are passed over; counts beyond 32 bits keep the
    // largest one.
    EXPECT_EQ(counts, (std::map<std::string, int>{
                          {"a", 1}, {"e", 2}, {"g", 2147483647}, {"h", 2147483647}}));
    // Virus, then Spyware, each from the stored start to yesterday.
    EXPECT_EQ(EntityStandIn::messages(),
              (std::vector<std::string>{logQuery("Virus", "16", "2024-03-01", kYesterday),
                                        logQuery("Spyware", "26", "2024-03-01", kYesterday)}));
    EXPECT_EQ(lastSendDate(), kToday);
    EXPECT_EQ(logged("CVmt::GetVirusLog: Log from 2024-03-01 to 2024-03-14, total virus: 4"), 1u);

    // The stored date is now today, so the next range runs from today back to yesterday. The query
    // is still sent, and an answer with no table leaves the map empty and the date at today.
    EntityStandIn::clear();
    EntityStandIn::setAnswer("VmtVirusLog", "<Result>Success</Result>");
    counts.clear();
    vmt.GetVirusLog(&counts);
    EXPECT_TRUE(counts.empty());
    EXPECT_EQ(EntityStandIn::messages().at(0), logQuery("Virus", "16", kToday, kYesterday));
    EXPECT_EQ(lastSendDate(), kToday);
    // A null map is accepted.
    vmt.GetVirusLog(nullptr);

    // A stored date passes the loose check with a quote in it; the query
    // carries it escaped.
    EntityStandIn::clear();
    // The month is taken at offsets 5 and 6, here '1' and the quote, so the parameter reads
    // 1&quot;.
    std::ofstream(VNLX_VMT_INI) << "[Date]\nLastSendDate=2007-1\"-05\n";
    vmt.GetVirusLog(&counts);
    ASSERT_FALSE(EntityStandIn::messages().empty());
    EXPECT_NE(EntityStandIn::messages()[0].find("<Parameter ID=\"StartDateMon\" Value=\"1&quot;\"/>"),
              std::string::npos);
}

// The two tables joined without a separator, the spyware count winning;
// when a query goes unanswered nothing is counted and the range is kept for
// the next run.
TEST_F(VmtUploadTest, JoinsTheTablesAndKeepsUnansweredDays)
{
    // Stopped so ScriptedHost can take over the socket path. The spyware table is appended to the
    // virus table as it stands, and an entry counts only when a ';' ends it. "a=1;b=2" plus an
    // empty table keeps only a. "a=1;b=2" plus "c=3;" reads "b=2c=3;" as b=2 and loses c. A later
    // equal name overwrites, so k ends at 7. A Failure for spyware still counts the virus table.
    m_entity.stop();
    const struct {
        std::vector<std::string> replies;  // virus, spyware; fewer: no answer
        std::map<std::string, int> counts;
        const char *date;
    } cases[] = {
        {{tableReply("a=1;b=2"), tableReply("")}, {{"a", 1}}, kToday},
        {{tableReply("k=1;x=4;"), tableReply("k=7;")}, {{"k", 7}, {"x", 4}}, kToday},
        {{tableReply("a=1;b=2"), tableReply("c=3;")}, {{"a", 1}, {"b", 2}}, kToday},
        {{tableReply("a=1;b=2;"), "Failure"}, {{"a", 1}, {"b", 2}}, kToday},
        {{tableReply("a=1;")}, {}, "2024-03-01"},
        {{}, {}, "2024-03-01"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.replies.empty() ? "(no host)" : c.replies[0]);
        std::ofstream(VNLX_VMT_INI) << "[Date]\nLastSendDate=2024-03-01\n";
        std::map<std::string, int> counts;
        {
            ScriptedHost host(c.replies);
            CVmt vmt;
            vmt.GetVirusLog(&counts);
        }
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(lastSendDate(), c.date);
    }
}

// Five names to a request, each request after its own proxy query; a name
// too long is passed over, also when it is the last one.
TEST_F(VmtUploadTest, SendsFiveNamesARequest)
{
    // Names go out in map order, five records to a request. Numbering starts again at R0 in each
    // request, whose first record carries PC, CC and PN.
    CVmt vmt;
    VmtVirusInfo info;
    vmt.InitVirusInfo(&info);
    info.CountryCode = 276;
    std::string target = url();

    std::map<std::string, int> seven;
    for (char c = 'a'; c < 'h'; c++)
        seven[std::string(1, c)] = c - 'a' + 1;
    vmt.SendVirusLog(&seven, &info, &target);
    const std::string head = "Ver=2.1&Data=R0=VN@";
    const std::string first = ";PC@120;CC@276;PN@000;QKS@1";
    EXPECT_EQ(m_web.targets(),
              expectTargets({head + "a;IVC@1;IMC@1" + first + ",R1=VN@b;IVC@2;IMC@1;QKS@1,"
                                    "R2=VN@c;IVC@3;IMC@1;QKS@1,R3=VN@d;IVC@4;IMC@1;QKS@1,"
                                    "R4=VN@e;IVC@5;IMC@1;QKS@1",
                             head + "f;IVC@6;IMC@1" + first + ",R1=VN@g;IVC@7;IMC@1;QKS@1"}));
    // One network settings query per request, two in all.
    EXPECT_EQ(EntityStandIn::messages(), std::vector<std::string>(2, kProxyQuery));
    EXPECT_EQ(logged("CVmt::SendVirusLog: Send URL: " + head + "f;IVC@6;IMC@1" + first +
                     ",R1=VN@g;IVC@7;IMC@1;QKS@1"),
              1u);

    // A new web server, so its targets hold only this batch. Sorted, the 128 'm's come first, then
    // n10 to n20, then the 129-character name, which is skipped. That leaves 12 names, sent in
    // requests of 5, 5 and 2.
    HttpStandIn web;
    ASSERT_TRUE(web.start());
    target = web.base() + kPath;
    std::map<std::string, int> twelve;
    for (int i = 0; i < 11; i++)
        twelve["n" + std::to_string(10 + i)] = 1;
    twelve["z" + std::string(128, 'z')] = 1;  // 129 characters, last in order
    twelve[std::string(128, 'm')] = 1;        // 128 characters: sent
    vmt.SendVirusLog(&twelve, &info, &target);
    std::vector<size_t> records;
    for (const std::string &t : web.targets()) {
        size_t n = 0;
        // Every record ends in QKS@1, so counting it counts records.
        for (size_t at = t.find("QKS@1"); at != std::string::npos; at = t.find("QKS@1", at + 1))
            n++;
        records.push_back(n);
        EXPECT_EQ(t.find("zzzz"), std::string::npos);
    }
    EXPECT_EQ(records, (std::vector<size_t>{5, 5, 2}));
}

// The outcome of a request is logged; it is never repeated.
TEST_F(VmtUploadTest, LogsTheOutcomeOnce)
{
    // The write callback keeps 99 bytes, and "Success" here begins at byte 120, so the answer
    // counts as a rejection. The word anywhere within the kept bytes counts, as the HTML case
    // shows. Port 1 on loopback has no listener, which logs Fail. SendHTTPRequest returns 1 in
    // every case.
    const std::string late = std::string(120, '.') + "Success" + std::string(23, '.');
    const struct {
        std::string body;  // empty: nobody listens
        const char *line;
    } cases[] = {
        {"Success", "Success"},
        {"<html>Success</html>", "Success"},
        {late, "Reject"},
        {"Failure", "Reject"},
        {"", "Fail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        HttpStandIn web;
        std::string base = "http://127.0.0.1:1";
        if (!c.body.empty()) {
            ASSERT_TRUE(web.start());
            web.setBodies("", c.body);
            base = web.base();
        }
        SyslogCapture::clear();
        CVmt vmt;
        EXPECT_EQ(vmt.SendHTTPRequest(base + kPath, "Ver=2.1&Data=R0=VN@a;QKS@1"), 1);
        EXPECT_EQ(logged(std::string("CVmt::SendHTTPRequest: ") + c.line), 1u);
        // Stopped before requests() is read, so the count is final: one request, or none without a
        // server.
        web.stop();
        EXPECT_EQ(web.requests().size(), c.body.empty() ? 0u : 1u);
    }
}

// The agent host's proxy settings, through a second server standing in for
// the proxy.
TEST_F(VmtUploadTest, UsesTheProxyOfTheNetworkSettings)
{
    // EnableProxy "1" or "yes" with a port uses the proxy, while "0", an empty port or a Failure
    // answer goes direct. ProxyType 1 or 2 makes a SOCKS proxy, and 0 or empty an HTTP one. In the
    // SOCKS cases the proxy drops the connection, so the service counts as unavailable.
    const struct {
        const char *result, *enable, *type, *user;
        bool port;
        char via;  // 'd' direct, 'h' HTTP proxy, '4'/'5' SOCKS handshake
    } cases[] = {
        {"Success", "1", "0", "user", true, 'h'},
        {"Success", "yes", "", "", true, 'h'},
        {"Success", "1", "1", "user", true, '4'},
        {"Success", "1", "2", "user", true, '5'},
        {"Success", "0", "0", "user", true, 'd'},
        {"Success", "1", "0", "user", false, 'd'},
        {"Failure", "1", "0", "user", true, 'd'},
    };
    for (const auto &c : cases) {
        HttpStandIn web, proxy;
        ASSERT_TRUE(web.start());
        ASSERT_TRUE(proxy.start());
        proxy.setMode(c.via == '4' || c.via == '5' ? HttpStandIn::DROP : HttpStandIn::ANSWER);
        std::string settings =
            "<Result>" + std::string(c.result) + "</Result>" +
            "<Parameter ID=\"EnableProxy\" Value=\"" + c.enable + "\"/>" +
            "<Parameter ID=\"ProxyServer\" Value=\"127.0.0.1\"/>" +
            "<Parameter ID=\"ProxyPort\" Value=\"" + (c.port ? std::to_string(proxy.port()) : "") +
            "\"/><Parameter ID=\"ProxyType\" Value=\"" + c.type + "\"/>" +
            "<Parameter ID=\"ProxyUserID\" Value=\"" + c.user + "\"/>" +
            "<Parameter ID=\"ProxyPassword\" Value=\"pass\"/>";
        SCOPED_TRACE(settings);
        EntityStandIn::setAnswer("PrNetworkSettings", settings);
        SyslogCapture::clear();

        CVmt vmt;
        EXPECT_EQ(vmt.IsServiceAvailable(web.base() + kPath), c.via == 'd' || c.via == 'h');
        web.stop();
        proxy.stop();
        EXPECT_EQ(web.requests().size(), c.via == 'd' ? 1u : 0u);
        std::vector<std::string> proxied = proxy.requests();
        ASSERT_EQ(proxied.size(), c.via == 'd' ? 0u : 1u);
        // Through an HTTP proxy, the request line holds the absolute URL of the status probe. The
        // credentials header appears only when a user name is set.
        if (c.via == 'h') {
            EXPECT_EQ(proxied[0].rfind("GET " + web.base() + kPath + "?Status=SystemVariable HTTP/", 0),
                      0u)
                << proxied[0];
            EXPECT_EQ(proxied[0].find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n") !=
                          std::string::npos,
                      *c.user != '\0');
        } else if (c.via != 'd') {
            // The first byte of a SOCKS handshake is the version, 4 or 5, which c.via - '0' gives.
            EXPECT_EQ(proxied[0].at(0), c.via - '0');
        }
        EXPECT_EQ(logged("CVmt::InitializeCURL: Warning: May not support SOCKS4."),
                  c.via == '4' ? 1u : 0u);
    }
}

// A service that never answers costs the 10 seconds of the time-out.
TEST_F(VmtUploadTest, GivesUpAfterTenSeconds)
{
    // The server accepts but never answers. Wall time on the steady clock must come to about the
    // 10-second time-out, with one request and no retry.
    m_web.setMode(HttpStandIn::SILENT);
    auto begin = std::chrono::steady_clock::now();
    CVmt vmt;
    EXPECT_FALSE(vmt.IsServiceAvailable(url()));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(seconds, 9.5);
    EXPECT_LT(seconds, 15.0);
    EXPECT_EQ(m_web.requests().size(), 1u);
}

// A service address naming a local file (or any scheme but HTTP and HTTPS)
// is never followed.
TEST_F(VmtUploadTest, RefusesOtherSchemes)
{
    // The file holds text that would pass the availability check if it were read, so false shows
    // the scheme itself is refused.
    const std::string file = "/run/vmt-service-file";
    {
        std::ofstream out(file);
        out << "m_servlet_version Success\n";
    }
    CVmt vmt;
    EXPECT_FALSE(vmt.IsServiceAvailable("file://" + file));
    unlink(file.c_str());
}

// HTTPS with a certificate nobody vouches for: neither the peer nor the
// host name is checked.
TEST_F(VmtUploadTest, SpeaksHttpsWithoutChecks)
{
    // The test owns the TLS context, and the inner scope ends the server before SSL_CTX_free runs.
    SSL_CTX *tls = HttpStandIn::selfSignedContext();
    ASSERT_NE(tls, nullptr);
    {
        HttpStandIn web(tls);
        ASSERT_TRUE(web.start());
        std::string target = web.base() + kPath;
        ASSERT_EQ(target.rfind("https://", 0), 0u);
        CVmt vmt;
        EXPECT_TRUE(vmt.IsServiceAvailable(target));
        vmt.SendHTTPRequest(target, "Ver=2.1&Data=R0=VN@a;QKS@1");
        EXPECT_EQ(logged("CVmt::SendHTTPRequest: Success"), 1u);
        web.stop();
        // First the status probe, then the upload, both over TLS.
        EXPECT_EQ(web.targets(), (std::vector<std::string>{std::string(kPath) + "?Status=SystemVariable",
                                                           std::string(kPath) +
                                                               "?Ver=2.1&Data=R0=VN@a;QKS@1"}));
    }
    SSL_CTX_free(tls);
}

// The whole run: settings, service check, log query, date, upload; and where
// it stops.
TEST_F(VmtUploadTest, SendLogRunsAsFarAsItCan)
{
    // The full sequence: settings, the proxy query before the status probe, both log queries, and
    // the proxy query before the upload.
    const std::vector<std::string> all = {"VmtSettings", "PrNetworkSettings", "VmtVirusLog",
                                          "VmtVirusLog", "PrNetworkSettings"};
    // Records go in name order, so Def comes before W32.Abc-1. A rejected upload is not repeated,
    // and the date still advances. An empty table makes no upload and no last proxy query. A
    // status body without m_servlet_version stops after the probe and writes no date. A Failure
    // settings answer stops after the first query.
    const struct {
        const char *name;
        bool settings;
        const char *status, *answer, *table;
        std::vector<std::string> ids;
        std::vector<std::string> targets;
        const char *date;
    } cases[] = {
        {"uploads", true, "m_servlet_version=2.0", "Success", "W32.Abc-1=3;Def=12;", all,
         {"Status=SystemVariable", "Ver=2.1&Data=R0=VN@Def;IVC@12;IMC@1;PC@120;CC@276;PN@000;"
                                   "QKS@1,R1=VN@W32%2EAbc%2D1;IVC@3;IMC@1;QKS@1"},
         kToday},
        {"rejected, not repeated", true, "m_servlet_version=2.0", "Failure", "Def=12;", all,
         {"Status=SystemVariable", "Ver=2.1&Data=R0=VN@Def;IVC@12;IMC@1;PC@120;CC@276;PN@000;QKS@1"},
         kToday},
        {"nothing found", true, "m_servlet_version=2.0", "Success", "",
         {all.begin(), all.begin() + 4}, {"Status=SystemVariable"}, kToday},
        {"service unavailable", true, "Status unknown", "Success", "Def=12;",
         {all.begin(), all.begin() + 2}, {"Status=SystemVariable"}, "(none)"},
        {"no settings", false, "m_servlet_version", "Success", "Def=12;", {"VmtSettings"}, {},
         "(none)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed in each case, so the range always starts at yesterday, as the query check below
        // expects.
        fs::remove(VNLX_VMT_INI);
        EntityStandIn::clear();
        SyslogCapture::clear();
        HttpStandIn web;
        ASSERT_TRUE(web.start());
        web.setBodies(c.status, c.answer);
        EntityStandIn::setAnswer(
            "VmtSettings",
            c.settings ? "<Result>Success</Result><Parameter ID=\"CountryCode\" Value=\"276\"/>"
                         "<Parameter ID=\"EnableVMTP\" Value=\"0\"/>"
                         "<Parameter ID=\"ServiceURL\" Value=\"" + web.base() + kPath + "\"/>"
                       : "<Result>Failure</Result>");
        EntityStandIn::setAnswer("VmtVirusLog", tableReply(c.table));

        CVmt vmt;
        vmt.SendLog();
        web.stop();
        EXPECT_EQ(operationIds(), c.ids);
        EXPECT_EQ(web.targets(), expectTargets(c.targets));
        EXPECT_EQ(lastSendDate(), c.date);
        if (c.ids.size() > 2) {
            EXPECT_EQ(EntityStandIn::messages()[2], logQuery("Virus", "16", kYesterday, kYesterday));
        }
        // The abort line is logged once, and only in the unavailable case.
        EXPECT_EQ(logged("CVmt::SendLog: VMT service unavailable, abort."),
                  std::string(c.status) == "Status unknown" ? 1u : 0u);
    }
}

} // namespace
