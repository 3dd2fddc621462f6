// getValue and putValue on a parsed configuration document, as the program
// links them. Runs with LC_ALL=C.UTF-8: names are compared in the local
// character set.
#include "common/config_store.h"
#include "platform/libxmlface/xmlface.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/impl/DOMCasts.hpp>
#include <xercesc/util/XMLString.hpp>

using namespace xercesc;

namespace {

// At 3000 bytes this is longer than the 2051 bytes getValue delivers and the 2047 units putValue
// keeps on an existing entry.
const std::string kLong(3000, 'x');

// groups() finds four Groups here: 0 CONFIGURATION, 1 the first SCAN, 2 a second SCAN whose
// entries the store never reaches, and 3 one with no Type; comments and text sit between elements.
std::string fixtureText()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- the store passes over anything that is not an element -->\n"
           "<Document>\n"
           "  <Group Type=\"CONFIGURATION\">\n"
           "    <P Name=\"UserDebugLevel\" Value=\"3\"/>\n"
           "  </Group>\n"
           "  text between groups\n"
           "  <Group Type=\"SCAN\">\n"
           "    <!-- comment -->\n"
           "    <P Name=\"ThreadNumber\" Value=\"4\"/>\n"
           "    <P Name=\"Long\" Value=\"" + kLong + "\"/>\n"
           "    <P Name=\"NoValue\"/>\n"
           "    <P Name=\"Empty\" Value=\"\"/>\n"
           "  </Group>\n"
           "  <Group Type=\"SCAN\">\n"
           "    <P Name=\"OnlySecond\" Value=\"second\"/>\n"
           "  </Group>\n"
           "  <Group>\n"
           "    <P Name=\"Untyped\" Value=\"u\"/>\n"
           "  </Group>\n"
           "</Document>\n";
}

std::unique_ptr<CXMLObject> parse(const std::string &text)
{
    // The caller owns the parsed document; every test builds its own from text.
    return std::unique_ptr<CXMLObject>(new CXMLObject(text.c_str(), CXMLObject::INPUT_TEXT, false,
                                                      false, "UTF-8", XMLFormatter::UnRep_CharRef,
                                                      true, false));
}

// A DOM text as the test reads it: through the parser's own conversion to
// the local character set, which is UTF-8 here.
std::string utf8(const XMLCh *text)
{
    char *local = XMLString::transcode(text);
    // transcode can return null, which is read as an empty string.
    std::string out = local ? local : "";
    XMLString::release(&local);
    return out;
}

// The Groups of the document in order, and the P elements of one of them.
std::vector<DOMElement *> children(DOMNode *parent, const char *name)
{
    // Only element nodes whose name matches exactly (strcmp, so case counts) are kept, in document
    // order; comment and text nodes are skipped.
    std::vector<DOMElement *> out;
    for (DOMNode *n = parent->getFirstChild(); n; n = n->getNextSibling()) {
        if (n->getNodeType() != DOMNode::ELEMENT_NODE)
            continue;
        char *local = XMLString::transcode(n->getNodeName());
        if (strcmp(local, name) == 0)
            out.push_back(static_cast<DOMElement *>(n));
        XMLString::release(&local);
    }
    return out;
}

std::vector<DOMElement *> groups(CXMLObject &doc)
{
    return children(doc.getDocument()->getDocumentElement(), "Group");
}

struct Got {
    int result;
    std::string value;  // "(null)" when the pointer stayed null
    int len;
};

// Wraps getValue with value and len seeded to non-null and -7, so the test can tell whether
// getValue wrote them; on success the buffer is freed with free.
Got get(CXMLObject *doc, const char *group, const char *key)
{
    // The address of the variable itself is only compared, never read through.
    char *value = reinterpret_cast<char *>(&value);  // anything but null
    int len = -7;
    Got got;
    got.result = getValue(doc, group, key, &value, &len);
    got.value = value ? value : "(null)";
    got.len = len;
    if (value && got.result == 0) {
        free(value);
    } else {
        EXPECT_EQ(value, nullptr) << "a failed lookup must not leave a pointer behind";
    }
    return got;
}

class ConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Level 0 keeps getValue and putValue from tracing to stdout during the other tests.
        setDebugLevel(0);
        doc = parse(fixtureText());
    }
    std::unique_ptr<CXMLObject> doc;
};

struct LookupCase {
    const char *name;
    const char *group;
    const char *key;
    int result;
    const char *value;
    int len;
};

TEST_F(ConfigStoreTest, GetValueLookups)
{
    // getValue delivers the first 2051 bytes, while len reports the full 3000.
    const std::string first2051 = kLong.substr(0, 2051);
    // Group and key match without case; only the first Group of a type is searched, so OnlySecond
    // is not found; a Group without Type matches the empty name.
    const LookupCase cases[] = {
        {"exact names", "SCAN", "ThreadNumber", 0, "4", 1},
        {"names differ in case", "scan", "threadnumber", 0, "4", 1},
        {"group in other case", "configuration", "USERDEBUGLEVEL", 0, "3", 1},
        {"key only in the second group of the type", "SCAN", "OnlySecond", -1, "(null)", 0},
        {"key of another group", "CONFIGURATION", "ThreadNumber", -1, "(null)", 0},
        {"no such group", "NoSuchGroup", "ThreadNumber", -1, "(null)", 0},
        {"no such key", "SCAN", "NoSuchKey", -1, "(null)", 0},
        {"long value is cut to 2051 bytes", "SCAN", "Long", 0, first2051.c_str(), 3000},
        {"missing Value reads as empty", "SCAN", "NoValue", 0, "", 0},
        {"empty Value", "SCAN", "Empty", 0, "", 0},
        {"missing Type reads as empty", "", "Untyped", 0, "u", 1},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.name);
        Got got = get(doc.get(), c.group, c.key);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.value, c.value);
        // len is compared only on success.
        if (c.result == 0) {
            EXPECT_EQ(got.len, c.len);
        }
    }
}

TEST_F(ConfigStoreTest, GetValueBufferIsZeroFilledAndTerminated)
{
    char *value = nullptr;
    // A null len pointer is accepted.
    ASSERT_EQ(getValue(doc.get(), "SCAN", "Long", &value, nullptr), 0);
    ASSERT_NE(value, nullptr);
    // The value is cut to 2051 bytes, and the byte after it is the terminator.
    EXPECT_EQ(strlen(value), 2051u);
    EXPECT_EQ(value[2051], '\0');
    free(value);

    ASSERT_EQ(getValue(doc.get(), "SCAN", "ThreadNumber", &value, nullptr), 0);
    // Index 0 holds '4'; bytes 1 to 2051 are all zero, so the buffer is zero-filled past a short
    // value.
    for (int i = 1; i < 2052; i++)
        ASSERT_EQ(value[i], '\0') << i;
    free(value);
}

TEST_F(ConfigStoreTest, NoRootElement)
{
    // The root is not named Document, so lookup and update both fail with -1 even though the Group
    // matches.
    doc = parse("<Other><Group Type=\"SCAN\"><P Name=\"A\" Value=\"1\"/></Group></Other>");
    EXPECT_EQ(get(doc.get(), "SCAN", "A").result, -1);
    EXPECT_EQ(putValue(doc.get(), "SCAN", "A", "2"), -1);
}

// A sequence of puts, then the value read back and how many P elements of
// that name the first Group of the type holds.
struct PutCase {
    const char *name;
    const char *group;
    const char *key;
    std::vector<std::string> puts;
    // Every put in the sequence is expected to return this.
    int result;  // of every put
    std::string expected;
    size_t inFirstScanGroup;
};

TEST_F(ConfigStoreTest, PutValueSequences)
{
    const std::string nonAscii = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9D\x84\x9E";
    // A key found only in the second SCAN group is added to the first; a new long value is stored
    // whole (checked at the Value attribute below), yet getValue still returns only 2051 bytes.
    const PutCase cases[] = {
        {"change an existing entry", "scan", "threadnumber", {"8"}, 0, "8", 1},
        {"key of the second group goes to the first", "SCAN", "OnlySecond", {"added"}, 0, "added",
         1},
        {"add a missing key, then change it", "SCAN", "NewKey", {"one", "two"}, 0, "two", 1},
        {"non-ASCII into a new entry", "SCAN", "Greeting", {nonAscii}, 0, nonAscii, 1},
        {"non-ASCII into an existing entry", "SCAN", "ThreadNumber", {nonAscii}, 0, nonAscii, 1},
        {"new then existing, non-ASCII", "SCAN", "Twice", {"plain", nonAscii}, 0, nonAscii, 1},
        {"empty value", "SCAN", "ThreadNumber", {""}, 0, "", 1},
        {"Value attribute created when missing", "SCAN", "NoValue", {"now"}, 0, "now", 1},
        {"new entry keeps a long value whole", "SCAN", "NewLong", {kLong}, 0, kLong.substr(0, 2051),
         1},
        {"no such group", "NoSuchGroup", "X", {"1"}, -1, "(null)", 0},
    };
    for (const PutCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document for each case, since puts change it.
        doc = parse(fixtureText());
        // The count of P elements in the first SCAN group (index 1) before the puts shows later
        // whether a new entry was added.
        const size_t childrenBefore = children(groups(*doc)[1], "P").size();
        for (const std::string &v : c.puts)
            EXPECT_EQ(putValue(doc.get(), c.group, c.key, v.c_str()), c.result);
        EXPECT_EQ(get(doc.get(), c.group, c.key).value, c.expected);

        std::vector<DOMElement *> g = groups(*doc);
        // Puts never add or remove Groups, so there are still four.
        ASSERT_EQ(g.size(), 4u);
        std::vector<DOMElement *> named;
        for (DOMElement *p : children(g[1], "P")) {
            // Names are compared without case, as the store matches them.
            if (strcasecmp(utf8(p->getAttribute(u"Name")).c_str(), c.key) == 0)
                named.push_back(p);
        }
        EXPECT_EQ(named.size(), c.inFirstScanGroup);
        // The document holds the whole value, whatever getValue delivers.
        if (c.result == 0 && !named.empty()) {
            // The last put in the sequence is the value left in the document.
            EXPECT_EQ(utf8(named[0]->getAttribute(u"Value")), c.puts.back());
        }
        // The second Group of the type is never touched.
        ASSERT_EQ(children(g[2], "P").size(), 1u);
        EXPECT_EQ(utf8(children(g[2], "P")[0]->getAttribute(u"Value")), "second");
        // When the Group grew, it grew by exactly one element, placed last and named with the key
        // as given.
        if (c.result == 0 && childrenBefore < children(g[1], "P").size()) {
            // A new entry is the Group's last element.
            DOMElement *last = children(g[1], "P").back();
            EXPECT_EQ(utf8(last->getAttribute(u"Name")), c.key);
            EXPECT_EQ(children(g[1], "P").size(), childrenBefore + 1);
        }
    }
}

TEST_F(ConfigStoreTest, PutValueOnExistingEntryTakesAtMost2047Units)
{
    // Changing an existing entry keeps at most 2047 units, unlike a new entry, which keeps the
    // whole value.
    ASSERT_EQ(putValue(doc.get(), "SCAN", "ThreadNumber", kLong.c_str()), 0);
    Got got = get(doc.get(), "SCAN", "ThreadNumber");
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.len, 2047);
    EXPECT_EQ(got.value, kLong.substr(0, 2047));
}

// Bad UTF-8 makes putValue print a transcoder message and return -1, whether the entry exists or
// is new; nothing is changed or created.
TEST_F(ConfigStoreTest, InvalidUtf8IsRefused)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(putValue(doc.get(), "SCAN", "ThreadNumber", "bad \xC3\x28 text"), -1);
    EXPECT_EQ(putValue(doc.get(), "SCAN", "Fresh", "bad \xFF text"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("An error occurred during creation of output transcoder. Msg is:"),
              std::string::npos)
        << err;
    EXPECT_EQ(get(doc.get(), "SCAN", "ThreadNumber").value, "4");
    EXPECT_EQ(get(doc.get(), "SCAN", "Fresh").result, -1);
}

TEST_F(ConfigStoreTest, TraceOnlyAtLevelFive)
{
    for (int level : {0, 4, 5}) {
        SCOPED_TRACE(level);
        setDebugLevel(level);
        // setDebugLevel sets g_iDbgLevel directly.
        EXPECT_EQ(g_iDbgLevel, level);
        testing::internal::CaptureStdout();
        get(doc.get(), "SCAN", "ThreadNumber");
        putValue(doc.get(), "SCAN", "ThreadNumber", "5");
        std::string out = testing::internal::GetCapturedStdout();
        // Each call prints one Enter line, and only at level 5; level 4 prints nothing.
        EXPECT_EQ(out, level == 5 ? "[config.o - getValue] Enter\n[config.o - putValue] Enter\n"
                                  : "");
    }
    setDebugLevel(0);
}

// A DOM error inside the store is reported and turns into -1; the process
// goes on and the document is still usable.
TEST_F(ConfigStoreTest, DomErrorGivesMinusOne)
{
    // setReadOnly(true, true) marks the first SCAN Group and everything under it read-only, so
    // changing or adding an entry there makes the DOM throw.
    castToNodeImpl(groups(*doc)[1])->setReadOnly(true, true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(putValue(doc.get(), "SCAN", "ThreadNumber", "9"), -1);
    EXPECT_EQ(putValue(doc.get(), "SCAN", "NotThere", "9"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("An error occurred while changing the document. Msg is:"),
              std::string::npos)
        << err;
    EXPECT_EQ(get(doc.get(), "SCAN", "ThreadNumber").value, "4");
    // Still four P elements: the failed add left nothing behind.
    EXPECT_EQ(children(groups(*doc)[1], "P").size(), 4u);
    // A Group that was not marked read-only can still be changed.
    EXPECT_EQ(putValue(doc.get(), "CONFIGURATION", "UserDebugLevel", "2"), 0);
}

TEST_F(ConfigStoreTest, NullArguments)
{
    // A null document or a null value pointer gives -1; a null len pointer alone is accepted, as
    // the buffer test shows.
    char *value = nullptr;
    EXPECT_EQ(getValue(nullptr, "SCAN", "ThreadNumber", &value, nullptr), -1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(getValue(doc.get(), "SCAN", "ThreadNumber", nullptr, nullptr), -1);
    EXPECT_EQ(putValue(nullptr, "SCAN", "ThreadNumber", "1"), -1);
    EXPECT_EQ(putValue(doc.get(), "SCAN", "ThreadNumber", nullptr), -1);
}

} // namespace
