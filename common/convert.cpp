/*
 * Learns the process locale once and converts text between that locale's encoding and UTF-8 with
 * iconv. Init fills the shared static fields: the default encoding, whether the locale is UTF-8 or
 * names no encoding, the upper-cased language and territory, and up to ten candidate encodings
 * from "locale -a" plus getLocaleEncoding. Every conversion goes through convertString, which
 * makes one all-or-nothing iconv pass into a 4096-byte stack buffer. The password, input and
 * file-name helpers try encodings in a fixed order and return the unchanged input when none
 * succeeds. Init must run first, because all of them read the state it sets.
 */
#include "common/convert.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <locale.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "common/dbglog.h"

// Handed to posix_spawnp so that "locale" sees the same locale variables as this process.
extern char **environ;

// All zero or false until Init runs. Each 15-byte text field holds at most 14 characters plus its
// terminator.
bool Convert::isUTF8System = false;
char Convert::currentLocale[15] = {};
bool Convert::isUnknownEncoding = false;
char Convert::defaultEncoding[15] = {};
int Convert::encodingCount = 0;
char Convert::encodingList[10][15] = {};

// Parallel tables: row i of convertLocale selects code page i. They are compared with
// currentLocale, so "ja_JP.eucJP" gives "JA_JP" and then CP932.
const char *const Convert::convertLocale[4] = {"JA_JP", "ZH_CN", "ZH_TW", "KO_KR"};
const char *const Convert::convertCodePage[4] = {"CP932", "CP936", "CP950", "CP949"};

namespace {

const size_t kConvertBufferSize = 4096;
const size_t kFieldSize = 15; // the static texts hold 14 characters

// Only a to z change, so the result does not depend on the LC_CTYPE that Init has just switched
// to.
std::string upperAscii(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Copies at most 14 bytes and zero-fills the rest, so the field is always terminated. A
// 20-character name keeps only its first 14.
void copyField(char *dest, const std::string &src)
{
    size_t n = src.size() < kFieldSize - 1 ? src.size() : kFieldSize - 1;
    memcpy(dest, src.data(), n);
    memset(dest + n, 0, kFieldSize - n);
}

// Runs "locale -a" directly, without a shell, and collects the encodings of
// the installed locales whose names contain langTerr. The name comes from
// the environment, so it is only ever compared, never passed on.
void findEncodings(const std::string &langTerr, std::vector<std::string> &list)
{
    int fds[2];
    // O_CLOEXEC closes both pipe ends in the child at exec. The dup2 copy on stdout is not
    // close-on-exec, so it stays open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

    char arg0[] = "locale";
    char arg1[] = "-a";
    char *argv[] = {arg0, arg1, nullptr};
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "locale", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end at once. Otherwise fscanf would never see end of file after
    // the child exits.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return;
    }

    FILE *fp = fdopen(fds[0], "r");
    if (fp == nullptr) {
        close(fds[0]);
    } else {
        char word[100];
        // Reads whitespace-separated words, each cut to 99 characters.
        while (fscanf(fp, "%99s", word) == 1) {
            // An empty name matches nothing.
            if (langTerr.empty() || strstr(word, langTerr.c_str()) == nullptr)
                continue;
            // The encoding is everything after the first dot, so "ja_JP.eucjp" gives "eucjp".
            // Names without a dot are skipped.
            const char *dot = strchr(word, '.');
            if (dot == nullptr)
                continue;
            if (g_dbglog)
                g_dbglog->debugLog("Convert::Init()", "Found encoding: %s", dot + 1);
            list.push_back(dot + 1);
        }
        fclose(fp);
    }

    // Reaps the child, retrying when a signal interrupts the wait, so that no zombie is left.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// One complete conversion of in[0..inLen) into out[0..outSize). Succeeds
// only when iconv took all of the input and the closing shift sequence of
// a stateful encoding fitted as well; a cut or partial result is useless
// for a password, so it never counts.
int convertBytes(const char *in, size_t inLen, char *out, size_t outSize,
                 size_t *produced, const char *from, const char *to)
{
    *produced = 0;
    // iconv_open takes the target first and the source second.
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        if (g_dbglog)
            g_dbglog->errorLog("%s: iconv_open() error", "Convert::convertString");
        return -1;
    }

    char *inp = const_cast<char *>(in);
    size_t inLeft = inLen;
    char *outp = out;
    size_t outLeft = outSize;
    // The flush call with null input writes any closing shift sequence. Short-circuiting means it
    // runs only after all input was consumed.
    bool complete = iconv(cd, &inp, &inLeft, &outp, &outLeft) != (size_t)-1 &&
                    inLeft == 0 &&
                    iconv(cd, nullptr, nullptr, &outp, &outLeft) != (size_t)-1;
    *produced = outSize - outLeft;
    if (g_dbglog)
        g_dbglog->debugLog("Convert::convertString", "iconv %s to %s: in left %zu, out left %zu",
                           from, to, inLeft, outLeft);

    // A failed close fails the whole conversion, even when the text converted completely.
    if (iconv_close(cd) != 0) {
        if (g_dbglog)
            g_dbglog->errorLog("%s: iconv_close() error", "Convert::convertString");
        return -1;
    }
    return complete ? 0 : -1;
}

// The password conversion in either direction: from UTF-8 into the
// locale's password encoding, or back.
std::string convertPassword(const std::string &input, bool fromUTF8, const char *function)
{
    std::string copy = input;
    if (g_dbglog)
        g_dbglog->debugLog(function, "Current Locale: %s", Convert::currentLocale);

    auto attempt = [&](const char *encoding) {
        int rc = fromUTF8 ? Convert::convertString(copy, "UTF-8", encoding)
                          : Convert::convertString(copy, encoding, "UTF-8");
        if (rc == 0)
            return true;
        copy = input;
        return false;
    };

    // At most one row matches. If its code page fails, the loop stops and the default encoding is
    // tried next. "ko_KR.UTF-8" still tries CP949 first.
    for (int i = 0; i < 4; i++) {
        if (strcmp(Convert::currentLocale, Convert::convertLocale[i]) == 0) {
            if (attempt(Convert::convertCodePage[i]))
                return copy;
            break;
        }
    }
    // The default encoding is tried only when the locale name had an encoding part that is not
    // UTF-8.
    if (!Convert::isUnknownEncoding && !Convert::isUTF8System && attempt(Convert::defaultEncoding))
        return copy;
    // The candidates are tried in the order Init stored them. If every one fails, the original
    // input is returned.
    for (int i = 0; i < Convert::encodingCount && i < 10; i++) {
        if (g_dbglog)
            g_dbglog->debugLog(function, "Using %s", Convert::encodingList[i]);
        if (attempt(Convert::encodingList[i]))
            return copy;
    }
    return input;
}

} // namespace

std::string Convert::getLocaleEncoding()
{
    // Adopts the environment's locale before asking for LC_CTYPE. "en_US" has no dot, so it yields
    // "US", and "C" yields "".
    setlocale(LC_ALL, "");
    const char *current = setlocale(LC_CTYPE, nullptr);
    std::string name = current ? current : "";
    size_t dot = name.find('.');
    if (dot != std::string::npos)
        return name.substr(dot + 1);
    size_t underscore = name.find('_');
    if (underscore != std::string::npos)
        return name.substr(underscore + 1, 2);
    return "";
}

void Convert::Init()
{
    if (g_dbglog)
        g_dbglog->debugLog("Convert::Init()", "Enter");

    setlocale(LC_ALL, "");
    const char *current = setlocale(LC_CTYPE, nullptr);
    std::string name = current ? current : "";

    std::string encoding;
    std::string langTerr;
    size_t dot = name.find('.');
    // "ja_JP.eucJP" gives encoding "EUCJP" and langTerr "ja_JP". Without a dot, "ja_JP" gives "JP"
    // and counts as an unknown encoding.
    if (dot != std::string::npos) {
        encoding = upperAscii(name.substr(dot + 1));
        isUnknownEncoding = false;
        isUTF8System = encoding == "UTF8" || encoding == "UTF-8";
        langTerr = name.substr(0, dot);
    } else {
        size_t underscore = name.find('_');
        if (underscore != std::string::npos)
            encoding = upperAscii(name.substr(underscore + 1, 2));
        isUnknownEncoding = true;
        isUTF8System = false;
        langTerr = name;
    }

    std::vector<std::string> found;
    findEncodings(langTerr, found);
    // Appended after the "locale -a" results and not upper-cased. It is dropped when those results
    // already fill all ten slots.
    found.push_back(getLocaleEncoding());

    encodingCount = 0;
    memset(encodingList, 0, sizeof encodingList);
    for (size_t i = 0; i < found.size() && i < 10; i++)
        copyField(encodingList[encodingCount++], found[i]);

    copyField(defaultEncoding, encoding);
    // Upper-cased so that it can match the rows of convertLocale.
    copyField(currentLocale, upperAscii(langTerr));

    if (g_dbglog) {
        g_dbglog->debugLog("Convert::Init()", "Default Encoding: %s", defaultEncoding);
        g_dbglog->debugLog("Convert::Init()", "Is UTF8System: %d", isUTF8System ? 1 : 0);
        g_dbglog->debugLog("Convert::Init()", "Is Unknown Encoding: %d", isUnknownEncoding ? 1 : 0);
    }
}

int Convert::convertString(std::string &str, const char *fromEncoding, const char *toEncoding)
{
    if (fromEncoding == nullptr || toEncoding == nullptr)
        return -1;
    // Output over 4096 bytes makes iconv stop short, so the call fails and str keeps its old text.
    // Empty input produces nothing and leaves str empty.
    char out[kConvertBufferSize] = {};
    size_t produced = 0;
    if (convertBytes(str.data(), str.size(), out, sizeof out, &produced,
                     fromEncoding, toEncoding) != 0)
        return -1;
    if (produced > 0)
        str.assign(out, produced);
    return 0;
}

int Convert::convertString(const char *text, char **result, const char *fromEncoding,
                           const char *toEncoding)
{
    if (text == nullptr || result == nullptr || fromEncoding == nullptr || toEncoding == nullptr)
        return -1;
    if (g_dbglog)
        g_dbglog->debugLog("Convert::convertString", "Input: %s", text);

    // One byte of the buffer stays for the terminator.
    char out[kConvertBufferSize] = {};
    size_t produced = 0;
    // The buffer is one byte shorter than out, so the last zero byte of out always remains a
    // terminator.
    if (convertBytes(text, strlen(text), out, sizeof out - 1, &produced,
                     fromEncoding, toEncoding) != 0)
        return -1;
    // When nothing was produced, as for empty text, 0 is returned and *result is left untouched.
    if (produced > 0) {
        char *buffer = static_cast<char *>(calloc(kConvertBufferSize, 1));
        if (buffer == nullptr)
            return -1;
        memcpy(buffer, out, produced);
        *result = buffer;
    }
    return 0;
}

void Convert::EscapeHighBytes(char *dest, const char *src)
{
    if (dest == nullptr)
        return;
    if (src != nullptr) {
        for (const unsigned char *s = reinterpret_cast<const unsigned char *>(src); *s; s++) {
            unsigned c = *s;
            // Byte 233 becomes '\r' followed by "233", which is four output bytes for one input
            // byte.
            if (c >= 128) {
                *dest++ = '\r';
                *dest++ = static_cast<char>('0' + c / 100);
                *dest++ = static_cast<char>('0' + c / 10 % 10);
                *dest++ = static_cast<char>('0' + c % 10);
            } else {
                *dest++ = static_cast<char>(c);
            }
        }
    }
    *dest = '\0';
}

int Convert::UnEscapeHighBytes(char *dest, const char *src)
{
    if (dest == nullptr)
        return 0;
    int n = 0;
    if (src != nullptr) {
        auto digit = [](char c) { return c >= '0' && c <= '9'; };
        const char *s = src;
        while (*s) {
            // Each test stops at the terminator, so a short escape at the
            // end of the text is never read past.
            if (s[0] == '\r' && digit(s[1]) && digit(s[2]) && digit(s[3])) {
                int value = (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
                // A value such as 999 is not taken as an escape. The '\r' is then copied as it
                // stands, and the digits follow it on the next turns.
                if (value <= 255) {
                    dest[n++] = static_cast<char>(value);
                    s += 4;
                    continue;
                }
            }
            dest[n++] = *s++;
        }
    }
    dest[n] = '\0';
    return n;
}

std::string Convert::ConvertPassword(const std::string &password)
{
    return convertPassword(password, true, "Convert::ConvertPassword");
}

std::string Convert::UnConvertPassword(const std::string &password)
{
    return convertPassword(password, false, "Convert::UnConvertPassword");
}

std::string Convert::ConvertFromInput(const std::string &input)
{
    std::string copy = input;
    // On a locale with a known, non-UTF-8 encoding, the default encoding goes first and the
    // candidates come after it.
    if (!isUnknownEncoding && !isUTF8System) {
        if (convertString(copy, defaultEncoding, "UTF-8") == 0)
            return copy;
        copy = input;
    }
    for (int i = 0; i < encodingCount && i < 10; i++) {
        if (g_dbglog)
            g_dbglog->debugLog("Convert::ConvertFromInput", "Using %s", encodingList[i]);
        if (convertString(copy, encodingList[i], "UTF-8") == 0) {
            if (g_dbglog)
                g_dbglog->debugLog("Convert::ConvertFromInput", "Success Using %s", encodingList[i]);
            return copy;
        }
        copy = input;
    }
    return input;
}

char *Convert::ConvertFileName(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // The name is already UTF-8. It is still duplicated so that the caller always owns and frees
    // the result.
    if (isUTF8System)
        return strdup(name);

    char *converted = nullptr;
    // Only an unknown encoding walks the candidate list; a known one tries just the default. The
    // "&& converted" check covers empty names, which succeed without setting converted.
    if (isUnknownEncoding) {
        for (int i = 0; i < encodingCount && i < 10; i++) {
            if (convertString(name, &converted, encodingList[i], "UTF-8") == 0 && converted) {
                if (g_dbglog)
                    g_dbglog->debugLog("Convert::ConvertFileName", "Use Encoding: %s", encodingList[i]);
                return converted;
            }
        }
    } else if (convertString(name, &converted, defaultEncoding, "UTF-8") == 0 && converted) {
        if (g_dbglog)
            g_dbglog->debugLog("Convert::ConvertFileName", "Use Default Encoding: %s", defaultEncoding);
        return converted;
    }
    // When every conversion fails, the caller gets an unchanged copy of the name.
    return strdup(name);
}

std::string Convert::ConvertFileName(const std::string &name)
{
    // The result is null only when strdup could not allocate. In that case the original name is
    // returned.
    char *converted = ConvertFileName(name.c_str());
    if (converted == nullptr)
        return name;
    std::string result(converted);
    free(converted);
    return result;
}
