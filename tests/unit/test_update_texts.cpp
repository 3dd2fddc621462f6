// Update result texts (by code, and by component mask for "nothing to
// update"), the result file they replace, and the update source taken from
// the management agent's ini files with its passwords unscrambled.
#include "update/cmupdate.h"
#include "update/update.h"

#include "common/convert.h"
#include "common/dmcrypt.h"
#include "common/paths.h"
#include "support/test_logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <string>
#include <unistd.h>

namespace {

// Reads the whole file as bytes. A missing or unreadable file gives an empty string rather than a
// failure, which the result-file checks rely on.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates any missing parent directories first, then replaces the content. It is used to seed both
// the result file and the ini files.
void writeFile(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Seeded into the result file before each call, so a file that still holds it afterwards shows
// that the call wrote nothing.
const char kUntouched[] = "earlier result\n";
// Expected in both the file and the buffer for any code without a text of its own: 52, 64, all
// bits set, and the top bit alone.
const char kAppError[] =
    "Updraft was unable to complete the update due to an application error. Please contact Corvane support.\n";

struct Outcome {
    std::string file;    // content of the result file afterwards
    std::string caller;  // the caller's buffer
};

// Seeds the result file, runs the code with a zeroed 1024-byte buffer, and reads both back.
// Because the buffer starts zeroed, a buffer the call left alone compares equal to an empty
// string.
Outcome check(unsigned int code, uint16_t mask)
{
    writeFile(VNLX_UPDATE_ERROR_FILE, kUntouched);
    char buffer[1024] = {};
    CUpdate::UQCheckRetCode(code, buffer, sizeof buffer, mask);
    return {readFile(VNLX_UPDATE_ERROR_FILE), buffer};
}

TEST(UpdateResultText, EveryCodeHasItsFileAndCallerText)
{
    // Most codes put the same text in both places, ending in a newline. Codes 1, 11 and 30 to 33
    // give the caller the text without its newline. For 53 and 54 the caller's copy has no full
    // stop before the newline. Code 23 writes a bare newline to the file and leaves the caller an
    // empty string. Codes 4 and 6 are absent because their text depends on the mask.
    const struct {
        unsigned int code;
        const char *file;
        const char *caller;
    } cases[] = {
        {1, "Please reboot the computer\n",
         "Please reboot the computer"},
        {2, "(DEPRECATED): internal application error: - please re-start your antivirus product. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - please re-start your antivirus product. Please contact Corvane support.\n"},
        {3, "(DEPRECATED): internal application error: - please close your antivirus program and try again. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - please close your antivirus program and try again. Please contact Corvane support.\n"},
        {5, "Varnell for Linux cannot be rolled back. The backup files are either missing or corrupted. Please update the product to restore the missing backup files, and try again.\n",
         "Varnell for Linux cannot be rolled back. The backup files are either missing or corrupted. Please update the product to restore the missing backup files, and try again.\n"},
        {7, "Unable to update. Varnell for Linux did not receive a response from the patch process. Re-apply the update patch, and try again. Otherwise, contact Corvane support.\n",
         "Unable to update. Varnell for Linux did not receive a response from the patch process. Re-apply the update patch, and try again. Otherwise, contact Corvane support.\n"},
        {8, "Unable to roll back because the update server did not receive a response from the patch process. Re-apply the update patch, and try again. Otherwise, contact Corvane support.\n",
         "Unable to roll back because the update server did not receive a response from the patch process. Re-apply the update patch, and try again. Otherwise, contact Corvane support.\n"},
        {9, "(DEPRECATED): internal application error: - duplication failure. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - duplication failure. Please contact Corvane support.\n"},
        {10, "(DEPRECATED): internal application error: - the process was canceled. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - the process was canceled. Please contact Corvane support.\n"},
        {11, "Internal timeout\n",
         "Internal timeout"},
        {12, "(DEPRECATED): internal application error: - invalid parameter. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - invalid parameter. Please contact Corvane support.\n"},
        {13, "(DEPRECATED): internal application error: - no update source or insufficient product information. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - no update source or insufficient product information. Please contact Corvane support.\n"},
        {14, "(DEPRECATED): internal application error: - insufficient update or duplicate source information. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - insufficient update or duplicate source information. Please contact Corvane support.\n"},
        {15, "(DEPRECATED): internal application error: - QkuError_INVALID_DEST_INFO. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - QkuError_INVALID_DEST_INFO. Please contact Corvane support.\n"},
        {16, "Updraft was unable to complete the requested file operation. This could be due to file access failure. Please try again, otherwise contact Corvane support.\n",
         "Updraft was unable to complete the requested file operation. This could be due to file access failure. Please try again, otherwise contact Corvane support.\n"},
        {17, "(DEPRECATED): internal application error: - copying or moving files to the destination directory failed. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - copying or moving files to the destination directory failed. Please contact Corvane support.\n"},
        {18, "(DEPRECATED): internal application error: - the download source (HTTP) is not available. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - the download source (HTTP) is not available. Please contact Corvane support.\n"},
        {19, "Updraft was unable to execute the patch update module. It may be missing or non-executable. Please contact Corvane support.\n",
         "Updraft was unable to execute the patch update module. It may be missing or non-executable. Please contact Corvane support.\n"},
        {20, "(DEPRECATED): internal application error: - cannot copy service to remote computer. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - cannot copy service to remote computer. Please contact Corvane support.\n"},
        {21, "(DEPRECATED): internal application error: - installing or running the service failed on remote computer. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - installing or running the service failed on remote computer. Please contact Corvane support.\n"},
        {22, "(DEPRECATED): internal application error: - removing or deleting the service failed on remote computer. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - removing or deleting the service failed on remote computer. Please contact Corvane support.\n"},
        {23, "\n",
         ""},
        {24, "Updraft was unable to decompress the downloaded patch update files. The compressed file may be corrupted. This can be due to an unstable network connection. Please try downloading the file again.\n",
         "Updraft was unable to decompress the downloaded patch update files. The compressed file may be corrupted. This can be due to an unstable network connection. Please try downloading the file again.\n"},
        {25, "Updraft successfully downloaded the patch files. Patch update is now in progress.\n",
         "Updraft successfully downloaded the patch files. Patch update is now in progress.\n"},
        {26, "Unable to connect to the update server due to a HTTP timeout. Please verify the network connection is enabled and functional, and then try again.\n",
         "Unable to connect to the update server due to a HTTP timeout. Please verify the network connection is enabled and functional, and then try again.\n"},
        {27, "(DEPRECATED): internal application error: - HTTP authentication failed. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - HTTP authentication failed. Please contact Corvane support.\n"},
        {28, "Unable to connect to the update server. Please verify the network connection is enabled and functional, and then try again.\n",
         "Unable to connect to the update server. Please verify the network connection is enabled and functional, and then try again.\n"},
        {29, "Updraft was unable to connect to destination due to an authentication failure. Verify the login credentials are correct, then try again.\n",
         "Updraft was unable to connect to destination due to an authentication failure. Verify the login credentials are correct, then try again.\n"},
        {30, "Invalid source UNC password\n",
         "Invalid source UNC password"},
        {31, "Invalid destination UNC password\n",
         "Invalid destination UNC password"},
        {32, "Invalid source UNC path\n",
         "Invalid source UNC path"},
        {33, "Invalid destination UNC path\n",
         "Invalid destination UNC path"},
        {34, "(DEPRECATED): internal application error: - Updraft source (server.ini) not found. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - Updraft source (server.ini) not found. Please contact Corvane support.\n"},
        {35, "(DEPRECATED): internal application error:- Updraft source not found. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error:- Updraft source not found. Please contact Corvane support.\n"},
        {36, "(DEPRECATED): internal application error:- Generic HTTP failure. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error:- Generic HTTP failure. Please contact Corvane support.\n"},
        {37, "(DEPRECATED): internal application error:- an error occurred while creating a socket. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error:- an error occurred while creating a socket. Please contact Corvane support.\n"},
        {38, "(DEPRECATED): internal application error: - an error occurred while binding sockets. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - an error occurred while binding sockets. Please contact Corvane support.\n"},
        {39, "(DEPRECATED): internal application error: - unable to resolve the update server name. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - unable to resolve the update server name. Please contact Corvane support.\n"},
        {40, "(DEPRECATED): internal application error: - an error occurred while connecting to the update server. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - an error occurred while connecting to the update server. Please contact Corvane support.\n"},
        {41, "(DEPRECATED): internal application error:- an error occurred while sending data on the client side. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error:- an error occurred while sending data on the client side. Please contact Corvane support.\n"},
        {42, "(DEPRECATED): internal application error: - this authentication method is not supported. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - this authentication method is not supported. Please contact Corvane support.\n"},
        {43, "Invalid URL format or unsupported protocol. Use a correct HTTP format and try again.\n",
         "Invalid URL format or unsupported protocol. Use a correct HTTP format and try again.\n"},
        {44, "(DEPRECATED): internal application error: - an error occurred while receiving data on client side. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - an error occurred while receiving data on client side. Please contact Corvane support.\n"},
        {45, "(DEPRECATED): internal application error: - an error occurred while preparing the patch program. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - an error occurred while preparing the patch program. Please contact Corvane support.\n"},
        {46, "(DEPRECATED): internal application error: - an error occurred while merging the incremental pattern. Please contact Corvane support.\n",
         "(DEPRECATED): internal application error: - an error occurred while merging the incremental pattern. Please contact Corvane support.\n"},
        {47, "Unable to decompress the downloaded update files. The compressed file may be corrupted. This can be due to an unstable network connection. Please download the file again.\n",
         "Unable to decompress the downloaded update files. The compressed file may be corrupted. This can be due to an unstable network connection. Please download the file again.\n"},
        {48, "Updraft was unable to allocate sufficient memory to complete the update. Please close all other programs and retry.\n",
         "Updraft was unable to allocate sufficient memory to complete the update. Please close all other programs and retry.\n"},
        {49, "Self Update was successful. Reload the Updraft module.\n",
         "Self Update was successful. Reload the Updraft module.\n"},
        {50, "Inconsistent MD5 value. Try updating again. Contact Corvane support if the issue persists.\n",
         "Inconsistent MD5 value. Try updating again. Contact Corvane support if the issue persists.\n"},
        {51, "Invalid or corrupted digital signature. Check the digital signature and try updating again.\n",
         "Invalid or corrupted digital signature. Check the digital signature and try updating again.\n"},
        {53, "Unable to load Updraft process. Verify the connection to the Updraft server and try again.\n",
         "Unable to load Updraft process. Verify the connection to the Updraft server and try again\n"},
        {54, "Invalid or corrupted server.ini. Check the configuration file and try updating again.\n",
         "Invalid or corrupted server.ini. Check the configuration file and try updating again\n"},
        {55, "HTTP authentication failed. Check the user name and password, and then try updating again.\n",
         "HTTP authentication failed. Check the user name and password, and then try updating again.\n"},
        {56, "Proxy authentication failed. Check the user name and password, and then try updating again.\n",
         "Proxy authentication failed. Check the user name and password, and then try updating again.\n"},
        {57, "Updraft process was terminated due to patch agent error. Please contact Corvane Support.\n",
         "Updraft process was terminated due to patch agent error. Please contact Corvane Support.\n"},
        {58, "Updraft was unable to modify files in the destination folder. Please contact Corvane Support.\n",
         "Updraft was unable to modify files in the destination folder. Please contact Corvane Support.\n"},
        {59, "The current scan engine version is older than the recommended version. Corvane recommends downloading the latest scan engine to ensure up-to-date malware protection.\n",
         "The current scan engine version is older than the recommended version. Corvane recommends downloading the latest scan engine to ensure up-to-date malware protection.\n"},
        {60, "The Updraft process was terminated. An unknown error occurred. Please content Corvane support.\n",
         "The Updraft process was terminated. An unknown error occurred. Please content Corvane support.\n"},
        {61, "Missing or Invalid HTTPS server. Check server.ini, as well as the Other Internet Source, and then try again. Please contact Corvane support if the issue persists.\n",
         "Missing or Invalid HTTPS server. Check server.ini, as well as the Other Internet Source, and then try again. Please contact Corvane support if the issue persists.\n"},
        {62, "Unable to verify certificate or digital signature. The signature or certificate may be corrupt. Please contact Corvane support.\n",
         "Unable to verify certificate or digital signature. The signature or certificate may be corrupt. Please contact Corvane support.\n"},
        {63, "Unable to call the Updraft process. A cross-threading error occurred. Please contact Corvane support.\n",
         "Unable to call the Updraft process. A cross-threading error occurred. Please contact Corvane support.\n"},
        {52, kAppError, kAppError},
        {64, kAppError, kAppError},
        {static_cast<unsigned int>(-1), kAppError, kAppError},
        {0x80000000u, kAppError, kAppError},
    };
    // The mask is fixed at 0x23 here. Codes 4 and 6, whose texts depend on it, are covered by the
    // next test.
    for (const auto &c : cases) {
        Outcome o = check(c.code, 0x23);
        EXPECT_EQ(o.file, c.file) << c.code;
        EXPECT_EQ(o.caller, c.caller) << c.code;
    }
    // Success chooses no text: the result file and the buffer stay.
    Outcome o = check(0, 0x23);
    // The file still holding the seeded text shows that code 0 opened no file for writing.
    EXPECT_EQ(o.file, kUntouched);
    EXPECT_EQ(o.caller, "");
}

TEST(UpdateResultText, NothingToUpdateNamesTheCurrentComponents)
{
    const char *all =
        "The virus pattern, spyware pattern and scan engine are current. No update is required at this time.\n";
    const char *virus = "The virus pattern is current. No update is required at this time.\n";
    const char *spyware = "The spyware pattern is current. No update is required at this time.\n";
    const char *engine = "The scan engine is current. No update is required at this time.\n";
    // Bits 0x01, 0x20 and 0x02 stand for the virus pattern, the spyware pattern and the engine.
    // Code 4 names every component whose bit is set. Code 6 names all three only when all are set,
    // and otherwise only the first in the order virus, spyware, engine. For example, mask 0x03
    // gives "virus pattern, engine" for code 4 but only the virus pattern for code 6. A mask with
    // none of the three bits, such as 0x04 or 0xFFD8, gives no text at all.
    const struct {
        uint16_t mask;
        const char *code4;  // null: no text
        const char *code6;
    } cases[] = {
        {0x27, all, all},
        {0x23, all, all},
        {0x21, "The virus pattern, spyware pattern is current. No update is required at this time.\n", virus},
        {0x03, "The virus pattern, engine is current. No update is required at this time.\n", virus},
        {0x22, "The spyware pattern, engine is current. No update is required at this time.\n", spyware},
        {0x01, virus, virus},
        {0x05, virus, virus},
        {0x20, spyware, spyware},
        {0x02, engine, engine},
        {0x04, nullptr, nullptr},
        {0x00, nullptr, nullptr},
        {0xFFD8, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        for (unsigned int code : {4u, 6u}) {
            const char *text = code == 4 ? c.code4 : c.code6;
            Outcome o = check(code, c.mask);
            // No text means the file keeps its seeded content and the buffer stays empty.
            EXPECT_EQ(o.file, text ? text : kUntouched) << code << " mask " << c.mask;
            EXPECT_EQ(o.caller, text ? text : "") << code << " mask " << c.mask;
        }
    }
}

TEST(UpdateResultText, CallerBufferIsBoundedAndTerminated)
{
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    // With a size of 10, nine characters are copied and the tenth byte becomes the terminator:
    // "Please re" and a NUL. The byte past the given size must keep its fill.
    CUpdate::UQCheckRetCode(1, buffer, 10, 0);
    EXPECT_EQ(std::string(buffer, 10), std::string("Please re", 9) + '\0');
    EXPECT_EQ(buffer[10], 'x');
    // The file still gets the full text, whatever the caller's buffer size.
    EXPECT_EQ(readFile(VNLX_UPDATE_ERROR_FILE), "Please reboot the computer\n");

    // Shorter text than an old content: the old rest does not show.
    memset(buffer, 'x', sizeof buffer);
    // Code 23's caller text is empty, so the first byte must become the terminator instead of
    // leaving the 'x' fill readable.
    CUpdate::UQCheckRetCode(23, buffer, sizeof buffer, 0);
    EXPECT_STREQ(buffer, "");

    memset(buffer, 'x', sizeof buffer);
    // Even for success with a one-byte buffer, that byte is set to NUL and nothing beyond it is
    // written.
    CUpdate::UQCheckRetCode(0, buffer, 1, 0);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
}

TEST(UpdateResultText, UnwritableResultFileStillGivesTheCallerText)
{
    std::filesystem::remove(VNLX_UPDATE_ERROR_FILE);
    // A directory at the result file's path makes opening it as a file fail.
    std::filesystem::create_directories(VNLX_UPDATE_ERROR_FILE);  // cannot be opened as a file
    char buffer[1024] = {};
    CUpdate::UQCheckRetCode(11, buffer, sizeof buffer, 0);
    // The caller still receives the text for code 11 even though the file could not be written.
    EXPECT_STREQ(buffer, "Internal timeout");
    // The directory is removed so that later tests can create the result file again.
    std::filesystem::remove(VNLX_UPDATE_ERROR_FILE);
}

// --- update source from the management agent ---

// A password as the product stores it: bytes from 0x80 up escaped, then
// scrambled.
std::string scrambled(const std::string &text)
{
    char out[4096] = {};
    // A positive return is expected for every password used here. The zeroed output buffer keeps
    // the result terminated.
    EXPECT_GT(dm_encryptString(text.c_str(), out, sizeof out), 0);
    return out;
}

// A password as the product stores it: bytes from 0x80 up escaped, then
// scrambled.
std::string stored(const std::string &plain)
{
    // Each input byte can grow to four characters when escaped: a '\r' and three decimal digits,
    // as in 0xC3 becoming "\r195". So four times the size plus one leaves room for the terminator.
    std::string escaped(plain.size() * 4 + 1, '\0');
    Convert::EscapeHighBytes(&escaped[0], plain.c_str());
    // Passing c_str stops the text at the first NUL, dropping the unused tail of the oversized
    // buffer.
    return scrambled(escaped.c_str());
}

// Field by field, so that a failure names the field.
void expectRecord(const CMUpdateInfo &info, const CMUpdateInfo &expected)
{
    EXPECT_EQ(info.update_url, expected.update_url);
    EXPECT_EQ(info.iis_usr, expected.iis_usr);
    EXPECT_EQ(info.iis_pwd, expected.iis_pwd);
    EXPECT_EQ(info.usepxy, expected.usepxy);
    EXPECT_EQ(info.proxy_type, expected.proxy_type);
    EXPECT_EQ(info.proxy_addr, expected.proxy_addr);
    EXPECT_EQ(info.proxy_port, expected.proxy_port);
    EXPECT_EQ(info.proxy_user, expected.proxy_user);
    EXPECT_EQ(info.proxy_pwd, expected.proxy_pwd);
}

// A record whose every field shows whether it was changed.
CMUpdateInfo marked(const std::string &url)
{
    // Every field holds a marker value. A field that still holds its marker afterwards was left
    // alone, as port 77 is in the proxy-off rows below.
    return {url, "u0", "p0", 5, "t0", "a0", 77, "pu0", "pp0"};
}

class UpdateSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both ini files are removed before each test so that no case reads a file left behind by
        // another.
        std::filesystem::remove(VNLX_AGENT_INI);
        std::filesystem::remove(VNLX_PRODUCT_INI);
    }
    static void agent(const std::string &network, const std::string &guid = "4711")
    {
        // Writes the registration id under [Common] and the given lines under [Network]. An empty
        // guid still writes the key, with no value.
        writeFile(VNLX_AGENT_INI, "[Common]\nAgent_Guid=" + guid + "\n[Network]\n" + network);
    }
    static void product(const std::string &cm, const std::string &proxy)
    {
        // Writes both stored passwords under [Product_Info]. An empty string leaves its key
        // present but empty.
        writeFile(VNLX_PRODUCT_INI, "[Product_Info]\nCMPasswd=" + cm + "\nCMProxyPasswd=" + proxy + "\n");
    }
};

TEST_F(UpdateSourceTest, UnmanagedSourceLeavesTheRecord)
{
    // In each row the record is left exactly as it was and 0 is returned: no agent ini, no server
    // key, no registration id, or a server name that does not occur in the URL. The "case differs"
    // row shows the search for the server in the URL is case-sensitive.
    const struct {
        const char *name;
        bool agentIni;
        std::string network;
        std::string guid;
        std::string url;
    } cases[] = {
        {"no Agent.ini", false, "", "", "http://cm.example:8080/updraft"},
        {"no server", true, "QKCM_Username=admin\n", "4711", "http://cm.example:8080/updraft"},
        {"not registered", true, "QKCM_Server=cm.example\n", "", "http://cm.example:8080/updraft"},
        {"other source", true, "QKCM_Server=cm.example\n", "4711", "http://update.example/updraft"},
        {"case differs", true, "QKCM_Server=CM.example\n", "4711", "http://cm.example:8080/updraft"},
    };
    // Valid stored passwords are present in every row, so an untouched record shows that they were
    // not copied in.
    product(stored("secret"), stored("proxysecret"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removed for each row, because the first row needs no agent ini at all.
        std::filesystem::remove(VNLX_AGENT_INI);
        if (c.agentIni)
            agent(c.network + "Proxy_Enable=1\n", c.guid);
        CMUpdateInfo info = marked(c.url);
        EXPECT_EQ(CheckUpdateSource(&info), 0);
        expectRecord(info, marked(c.url));
    }
}

TEST_F(UpdateSourceTest, ManagedSourceTakesTheAgentSettings)
{
    // The URL itself is never changed; the server name only has to occur somewhere in it, even in
    // the path. Proxy_Enable 1 and 2 both switch the proxy on as flag 1, with the type defaulting
    // to http, the port to 8080 and the server to empty. With 0 or no key, the type, server, user
    // and password are cleared, but the port keeps its marker. A password whose user name is
    // missing comes out empty, and so does one stored without scrambling.
    const struct {
        const char *name;
        std::string network;
        std::string cm, proxy;  // stored passwords
        CMUpdateInfo expected;
    } cases[] = {
        {"everything", "QKCM_Server=cm.example\nQKCM_Username=admin\nProxy_Enable=1\nProxy_Type=socks5\n"
                       "Proxy_Server=proxy.example\nProxy_Port=3128\nProxy_Username=pxuser\n",
         stored("secret"), stored("proxysecret"),
         {"https://cm.example:4343/updraft", "admin", "secret", 1, "socks5", "proxy.example", 3128,
          "pxuser", "proxysecret"}},
        {"server text anywhere, defaults", "QKCM_Server=cm.example\nQKCM_Username=admin\nProxy_Enable=2\n"
                                           "Proxy_Username=pxuser\n",
         stored("secret"), stored("proxysecret"),
         {"http://mirror.test/cm.example/updraft", "admin", "secret", 1, "http", "", 8080, "pxuser",
          "proxysecret"}},
        {"no user names", "QKCM_Server=cm.example\nProxy_Enable=1\nProxy_Server=p\n",
         stored("secret"), stored("proxysecret"),
         {"http://cm.example/", "", "", 1, "http", "p", 8080, "", ""}},
        {"proxy off keeps the port", "QKCM_Server=cm.example\nQKCM_Username=admin\nProxy_Enable=0\n"
                                     "Proxy_Server=p\nProxy_Port=1\nProxy_Username=pxuser\n",
         stored("secret"), stored("proxysecret"),
         {"http://cm.example/", "admin", "secret", 0, "", "", 77, "", ""}},
        {"proxy setting absent", "QKCM_Server=cm.example\nQKCM_Username=admin\n",
         "", stored("proxysecret"),
         {"http://cm.example/", "admin", "", 0, "", "", 77, "", ""}},
        {"passwords not scrambled", "QKCM_Server=cm.example\nQKCM_Username=admin\nProxy_Enable=1\n"
                                    "Proxy_Username=pxuser\n",
         "secret", "proxysecret",
         {"http://cm.example/", "admin", "", 1, "http", "", 8080, "pxuser", ""}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        agent(c.network);
        product(c.cm, c.proxy);
        CMUpdateInfo info = marked(c.expected.update_url);
        // 1 marks a source that belongs to the registered management server.
        EXPECT_EQ(CheckUpdateSource(&info), 1);
        expectRecord(info, c.expected);
    }
}

// Under a Japanese locale the server password is unescaped and converted
// into the locale's password code page; the agent's proxy password is taken
// as it was scrambled, escapes and all.
TEST_F(UpdateSourceTest, OnlyTheServerPasswordIsConverted)
{
    // The same text as UTF-8 bytes and as the bytes expected after conversion to the password code
    // page.
    const char nihonUtf8[] = "\xE6\x97\xA5\xE6\x9C\xAC";
    const char nihonCp932[] = "\x93\xFA\x96\x7B";
    const char *oldPath = getenv("PATH");
    // The fakebin directory is put first on PATH and LOCPATH points at the test locales, so the
    // Japanese locale can be used whatever the machine has installed.
    setenv("PATH", (std::string(VNLX_TEST_SUPPORT "/fakebin:") + (oldPath ? oldPath : "/usr/bin:/bin")).c_str(), 1);
    setenv("LOCPATH", VNLX_TEST_LOCALES, 1);
    setenv("LC_ALL", "ja_JP.eucJP", 1);
    // Called after the locale variables are set, so that it starts under the Japanese locale.
    Convert::Init();

    agent("QKCM_Server=cm.example\nQKCM_Username=admin\nProxy_Enable=1\nProxy_Username=pxuser\n");
    // Both passwords are stored the same way, so any difference in the results comes from how each
    // one is read.
    product(stored(nihonUtf8), stored(nihonUtf8));
    CMUpdateInfo info;
    info.update_url = "http://cm.example/";
    EXPECT_EQ(CheckUpdateSource(&info), 1);
    EXPECT_EQ(info.iis_pwd, nihonCp932);
    // The proxy password keeps its escapes, one '\r' and three decimal digits per byte, such as
    // 0xE6 as "\r230".
    EXPECT_EQ(info.proxy_pwd, "\r230\r151\r165\r230\r156\r172");

    // With true the unscrambled text is returned as it is. With false, "\r065" is turned back into
    // byte 65, which is 'A'.
    EXPECT_EQ(decrypt_password(scrambled("ab\r065cd"), true), "ab\r065cd");
    EXPECT_EQ(decrypt_password(scrambled("ab\r065cd"), false), "abAcd");
    // stored escapes the bytes before scrambling, so the true form returns the escapes, not the
    // raw bytes.
    EXPECT_EQ(decrypt_password(stored("a\xC3\xA9" "b"), true), "a\r195\r169" "b");
    // An empty input gives an empty result.
    EXPECT_EQ(decrypt_password("", true), "");

    unsetenv("LC_ALL");
    // Unsetting LC_ALL does not change the locale already in force, so setlocale is called to
    // return to "C" for later tests.
    setlocale(LC_ALL, "C");
}

// 1 is the value given when no URL is supplied.
TEST(OtherServer, WithoutAUrlIsPassedOver)
{
    // Nothing is looked at, not even the run's context.
    EXPECT_EQ(GetServer_Callback(nullptr, nullptr), 1);
}

} // namespace
