#include "frontend/password.h"

#include "common/run_program.h"

#include "common/convert.h"
#include "common/dbglog.h"
#include "common/dmcrypt.h"
#include "common/paths.h"
#include "common/setvalue.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

// What -j stores for the default password "vnlxadmin": the scrambled form of
// the 32 lower-case hex digits of its MD5 digest.
const char kDefaultAdminPassword[] =
    "!CRYPT!523703F37AFD62982FB102A0A3EE1DE36A74478B3836BDFF5D1C9ABBF3E6F7B00AA27F450AE0"
    "CF8C7C018622933";

namespace {

const int kMaxPasswordChars = 32;
// A console line is read into a buffer of this size, line end included.
const size_t kLineBytes = 1024;
// Only the beginning of a longer word is kept; it is never a y/n answer.
const size_t kWordBytes = 16;

const char kProxyTooLong[] =
    "\n\nThe proxy server password is invalid. It is longer than 32 characters. Please enter "
    "the correct proxy server password and try again.\n\n";
const char kProxyMismatch[] =
    "\n\nSorry, passwords do not match. Please enter the proxy server password again.\n\n";
const char kProxySaved[] = "The proxy authentication has been changed successfully.";
const char kConsoleTooLong[] =
    "\n\nThe Web console password is too long. The password length cannot exceed 32 "
    "characters. Enter a valid password and try again.\n";
const char kConsoleMismatch[] = "\nSorry, passwords do not match .\n\n";
const char kConsoleChanged[] =
    "\n\nThe Web console password has been changed in the configuration file. Please restart "
    "this service to make the change take effect.\n";
const char kResetDone[] =
    "The VNLX administrator password has been reset in the configuration file. You must "
    "restart this service to make the change take effect.\n";

void trace(const char *function)
{
    if (g_dbglog)
        g_dbglog->debugLog(function, "Enter");
}

void prompt(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

// Runs a program with one fixed argument and waits for it.
int runCommand(const char *file, const char *arg)
{
    char *argv[] = {const_cast<char *>(file), const_cast<char *>(arg), nullptr};
    return runProgram(file, argv);
}

// The terminal does not show a password while it is typed.
void setEcho(bool on)
{
    runCommand("stty", on ? "echo" : "-echo");
}

// Reads one console line without its line end. A line that does not fit
// the buffer keeps its beginning; the rest of it is read and dropped, so it
// is never taken as the answer to the next prompt. False at end of input
// (nothing read) and on a read error.
bool readLine(std::string &line)
{
    line.clear();
    int c = EOF;
    while (line.size() < kLineBytes - 1 && (c = getchar()) != EOF) {
        if (c == '\n')
            break;
        line.push_back(static_cast<char>(c));
    }
    if (ferror(stdin) || (c == EOF && line.empty()))
        return false;
    if (c != '\n' && c != EOF) {
        while ((c = getchar()) != EOF && c != '\n') {
        }
        if (ferror(stdin))
            return false;
    }
    // The text ends at a NUL byte, as everything after this treats it.
    line.resize(strlen(line.c_str()));
    return true;
}

// Reads one blank-separated word. False when input ends before a word
// begins, or on a read error.
bool readWord(std::string &word)
{
    word.clear();
    int c;
    while ((c = getchar()) != EOF && isspace(c)) {
    }
    if (c == EOF)
        return false;
    do {
        if (word.size() < kWordBytes)
            word.push_back(static_cast<char>(c));
    } while ((c = getchar()) != EOF && !isspace(c));
    if (ferror(stdin))
        return false;
    if (c != EOF)
        ungetc(c, stdin);
    return true;
}

// Asks for a password with echo off. At end of input echo is put back on
// and false returned.
bool askPassword(const char *text, std::string &entry)
{
    prompt(text);
    setEcho(false);
    if (readLine(entry))
        return true;
    setEcho(true);
    return false;
}

enum Retype { RETYPE_END, RETYPE_SAME, RETYPE_DIFFERENT };

// Asks for the password once more, then puts echo back on.
Retype askRetype(const char *text, const std::string &entry)
{
    prompt(text);
    std::string retype;
    bool typed = readLine(retype);
    setEcho(true);
    if (!typed)
        return RETYPE_END;
    return retype == entry ? RETYPE_SAME : RETYPE_DIFFERENT;
}

enum Answer { ANSWER_END, ANSWER_YES, ANSWER_NO, ANSWER_OTHER };

// One y/n word; input that has ended gives ANSWER_END.
Answer readAnswer()
{
    std::string word;
    if (feof(stdin) || !readWord(word))
        return ANSWER_END;
    if (word == "y" || word == "Y")
        return ANSWER_YES;
    if (word == "n" || word == "N")
        return ANSWER_NO;
    return ANSWER_OTHER;
}

// Bytes from 0x80 up written as '\r' and three digits.
std::string escapeHighBytes(const std::string &text)
{
    std::vector<char> escaped(4 * text.size() + 1, '\0');
    Convert::EscapeHighBytes(escaped.data(), text.c_str());
    return escaped.data();
}

// The scrambled form of text, in a buffer as large as the scrambler asks
// for. False, with nothing in out, when it could not be made.
bool scramble(const std::string &text, std::string &out)
{
    std::vector<char> buffer(400, '\0');
    int length = dm_encryptString(text.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    if (length < 0) {
        buffer.assign(static_cast<size_t>(-length), '\0');
        length = dm_encryptString(text.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    }
    if (length <= 0) {
        if (g_dbglog)
            g_dbglog->errorLog("dm_encryptString failed");
        return false;
    }
    out.assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

// 32 lower-case hex digits of the MD5 digest of text; "" on failure.
std::string md5Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1 ||
        length != 16)
        return std::string();
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; i++) {
        snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

} // namespace

int Utf8SeqLen(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    if ((lead & 0xFC) == 0xF8)
        return 5;
    if ((lead & 0xFE) == 0xFC)
        return 6;
    return 0;
}

int Utf8StrLen(const char *text)
{
    if (!text)
        return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    long remaining = static_cast<long>(strlen(text));
    int count = 0;
    while (remaining > 0 && *p != 0) {
        int n = Utf8SeqLen(*p);
        count++;
        if (n == 0)
            break;
        p += n;
        remaining -= n;
    }
    return count;
}

void setProxyPassword()
{
    trace("setProxyPassword");

    prompt("Proxy User ID: ");
    std::string user;
    if (!readLine(user))
        return;
    if (!Convert::isUTF8System)
        user = Convert::UnConvertPassword(user);

    std::string entry;
    std::string password;
    for (;;) {
        if (!askPassword("Proxy Password: ", entry))
            return;
        password = Convert::isUTF8System ? entry : Convert::UnConvertPassword(entry);
        if (Utf8StrLen(password.c_str()) > kMaxPasswordChars) {
            // Asked again with echo still off.
            fputs(kProxyTooLong, stderr);
            fflush(stderr);
            continue;
        }
        Retype retype = askRetype("\nRetype Proxy Password: ", entry);
        if (retype == RETYPE_END)
            return;
        if (retype == RETYPE_SAME)
            break;
        prompt(kProxyMismatch);
    }

    for (;;) {
        if (feof(stdin))
            return;
        prompt("\n\nWould you like to save the proxy authentication now[y/n]?");
        Answer answer = readAnswer();
        if (answer == ANSWER_YES)
            break;
        if (answer != ANSWER_OTHER)
            return;
        prompt("\n");
    }

    std::string scrambled;
    if (!scramble(escapeHighBytes(password), scrambled))
        return;
    bool userSaved = setValue(user, "SOURCEINFO", "ProxyUsername");
    bool passwordSaved = setValue(scrambled, "SOURCEINFO", "ProxyPassword");
    if (userSaved && passwordSaved) {
        prompt(kProxySaved);
        restartVnlx(true);
    }
}

void setWebConsolePassword()
{
    trace("setWebConsolePassword");

    std::string entry;
    for (;;) {
        if (!askPassword("Web Console Password: ", entry))
            return;
        Retype retype = askRetype("\nRetype password: ", entry);
        if (retype == RETYPE_END)
            return;
        if (retype == RETYPE_SAME)
            break;
        prompt(kConsoleMismatch);
    }

    std::string password = Convert::isUTF8System ? entry : Convert::ConvertFromInput(entry);
    if (Utf8StrLen(password.c_str()) > kMaxPasswordChars) {
        fputs(kConsoleTooLong, stderr);
        fflush(stderr);
        delete g_dbglog;
        g_dbglog = nullptr;
        exit(-1);
    }

    std::string digest = md5Hex(escapeHighBytes(password));
    std::string scrambled;
    if (digest.empty()) {
        if (g_dbglog)
            g_dbglog->errorLog("setWebConsolePassword: MD5 digest failed");
        return;
    }
    if (!scramble(digest, scrambled))
        return;
    bool saved = setValue(scrambled, "GUIPassword", "user1");
    if (saved)
        prompt(kConsoleChanged);
    restartVnlx(saved);
}

void resetPassword()
{
    trace("resetPassword");
    bool saved = setValue(kDefaultAdminPassword, "GUIPassword", "user1");
    if (saved)
        prompt(kResetDone);
    restartVnlx(saved);
}

void restartVnlx(bool changed)
{
    trace("restartVnlx");
    if (!changed)
        return;
    prompt("\n\nWould you like to restart the vnlx service[y/n]?");
    for (;;) {
        Answer answer = readAnswer();
        if (answer == ANSWER_YES)
            runCommand(VNLX_INIT_SCRIPT, "restart");
        if (answer != ANSWER_OTHER)
            return;
        prompt("\n");
    }
}

void reinitVnlx(bool changed)
{
    if (changed)
        runCommand(VNLX_MAIN_PROGRAM, "-i");
}

bool IsMirexappRunning()
{
    struct stat st;
    return stat(VNLX_DEVICE_FILE, &st) == 0;
}
