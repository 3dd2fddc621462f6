// The configuration fetch against the stand-in agent host, and without one
// (on the virtual clock, which records the waits in VNLX_VCLOCK_LOG).
#include "common/config_fetch.h"
#include "platform/libvnlxcxml/vnlxcxml.h"
#include "platform/libxmlface/xmlface.h"
#include "support/store_values.h"
#include "support/standins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/util/XMLString.hpp>

namespace {

std::string request(const std::string &id)
{
    return "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" DstID=\"\" "
           "DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">\n"
           "<Get ID=\"" + id + "\">\n"
           "</Get>\n"
           "</Message>\n";
}

TEST(FetchWithoutPeer, FiveTriesFiveSecondsThenFailure)
{
    // If VNLX_ENTITY_SOCKET exists, a live host could answer, and the retry count checked below
    // would no longer hold.
    ASSERT_NE(access(VNLX_ENTITY_SOCKET, F_OK), 0) << "no agent host may be listening here";
    // mkstemp creates a unique empty file, and the descriptor is closed at once because only the
    // path is used: the virtual clock appends each wait to it.
    char tmpl[] = "/tmp/vclock.XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("VNLX_VCLOCK_LOG", tmpl, 1);
    CXMLObject *doc = nullptr;
    EXPECT_EQ(fetchConfigFromService(&doc), 1);
    // The variable is unset right after the fetch, so later tests do not log waits into a file
    // that is unlinked at the end.
    unsetenv("VNLX_VCLOCK_LOG");
    EXPECT_EQ(doc, nullptr);
    // Each wait is logged as one "sleep 1" line, so five lines means five tries before the fetch
    // returned 1.
    EXPECT_EQ(EntityStandIn::readAll(tmpl), "sleep 1\nsleep 1\nsleep 1\nsleep 1\nsleep 1\n");
    unlink(tmpl);
}

class FetchTest : public ::testing::Test {
protected:
    // The host is started once for the whole suite; a failed start is only recorded here, and each
    // test reports it through SetUp.
    static void SetUpTestSuite()
    {
        entity = new EntityStandIn;
        started = entity->start();
    }
    static void TearDownTestSuite()
    {
        delete entity;
        entity = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(started) << "the stand-in agent host did not come up";
        // clear() resets the recorded messages and restores the default answers, so replies set by
        // one test never reach the next.
        EntityStandIn::clear();
    }
    void TearDown() override
    {
        // The console file must stay empty: any output there means the host printed something
        // while serving the test.
        EXPECT_EQ(EntityStandIn::readAll(EntityStandIn::consolePath()), "")
            << "the agent host printed on its console";
    }

    static EntityStandIn *entity;
    static bool started;
};

EntityStandIn *FetchTest::entity = nullptr;
bool FetchTest::started = false;

TEST_F(FetchTest, SendsBothRequestsByteExactAndReadsTheDefaultConfiguration)
{
    CXMLObject *raw = nullptr;
    // A result of 0 is success, and the caller then owns the returned document, hence the
    // unique_ptr.
    ASSERT_EQ(fetchConfigFromService(&raw), 0);
    std::unique_ptr<CXMLObject> doc(raw);
    ASSERT_NE(doc, nullptr);
    // Both requests go out in this order and byte for byte as request() builds them:
    // CheckConfigFile first, then Configuration.
    EXPECT_EQ(EntityStandIn::messages(),
              (std::vector<std::string>{request("CheckConfigFile"), request("Configuration")}));
    // With no answer set, the default Configuration reply holds UserDebugLevel 5.
    EXPECT_EQ(storeValue(doc.get(), "Configuration", "UserDebugLevel"), "5");
}

TEST_F(FetchTest, ParametersBecomeEntriesUnderARootOfVersion7)
{
    // The reply has text before the first Group and after Document, and it sets its own Version;
    // none of this reaches the parsed entries or the root checked below.
    EntityStandIn::setAnswer(
        "Configuration",
        "<Reply><Document Version=\"1\">ignored<Group Type=\"Configuration\">"
        "<Parameter ID=\"UserDebugLevel\" Value=\"3\"/>"
        "<Parameter ID=\"Quoted\" Value=\"a &amp; &lt;b&gt;\"/></Group>\n"
        "<Group Type=\"SCAN\"><Parameter ID=\"ThreadNumber\" Value=\"4\"/></Group>"
        "</Document> trailing text</Reply>");
    CXMLObject *raw = nullptr;
    ASSERT_EQ(fetchConfigFromService(&raw), 0);
    std::unique_ptr<CXMLObject> doc(raw);
    // Lower-case group and key names still find the entry, because lookups ignore case.
    EXPECT_EQ(storeValue(doc.get(), "configuration", "userdebuglevel"), "3");
    // Entity references in the reply are decoded exactly once: the stored value is the plain text.
    EXPECT_EQ(storeValue(doc.get(), "Configuration", "Quoted"), "a & <b>");
    EXPECT_EQ(storeValue(doc.get(), "SCAN", "ThreadNumber"), "4");

    // The rebuilt root carries Version "7" whatever Version the reply gave; here the reply said
    // "1".
    xercesc::DOMElement *root = doc->getDocument()->getDocumentElement();
    // transcode allocates a local-charset copy, and release frees it and sets the pointer to null.
    char *version = xercesc::XMLString::transcode(root->getAttribute(u"Version"));
    EXPECT_STREQ(version, "7");
    xercesc::XMLString::release(&version);
}

struct RefusalCase {
    const char *name;
    const char *check;          // reply to CheckConfigFile; null: the default
    const char *configuration;  // reply to Configuration; null: the default
    // This is 1 when the check reply ends the fetch before the Configuration request is sent.
    size_t messages;            // how many requests were sent
};

TEST_F(FetchTest, RefusedOrUnusableConfigurationGivesOne)
{
    // The first two cases have "Failed" somewhere in the check reply, so only one request goes
    // out; the rest are Configuration replies that cannot be used after both requests.
    const RefusalCase cases[] = {
        {"Failed in the check reply", "Check Failed", nullptr, 1},
        {"Failed deep in the check reply", "<Reply>Status: Failed</Reply>", nullptr, 1},
        {"markers in reverse order", nullptr,
         "</Document><Group Type=\"Configuration\"><Parameter ID=\"A\" Value=\"1\"/></Group>", 2},
        {"no Group", nullptr, "<Document></Document>", 2},
        {"no closing Document", nullptr,
         "<Document><Group Type=\"Configuration\"><Parameter ID=\"A\" Value=\"1\"/></Group>", 2},
        {"empty reply", nullptr, "", 2},
        {"not well formed once rewritten", nullptr,
         "<Document><Group Type=\"C\"><Parameter ID=\"A\" Value=\"1\"></Parameter></Group>"
         "</Document>",
         2},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the default answers, so a reply set by an earlier case does not
        // carry over.
        EntityStandIn::clear();
        if (c.check)
            EntityStandIn::setAnswer("CheckConfigFile", c.check);
        if (c.configuration)
            EntityStandIn::setAnswer("Configuration", c.configuration);
        CXMLObject *doc = nullptr;
        EXPECT_EQ(fetchConfigFromService(&doc), 1);
        EXPECT_EQ(doc, nullptr);
        EXPECT_EQ(EntityStandIn::messages().size(), c.messages);
    }
}

} // namespace
