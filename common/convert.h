// Character-set conversion between the system's locale encoding and UTF-8.
// Everything is static: the locale is learnt once at start (Init) and the
// data stay as Init left them for the rest of the process.
#ifndef VNLX_COMMON_CONVERT_H
#define VNLX_COMMON_CONVERT_H

#include <string>

class Convert {
public:
    Convert() = delete;

    // Learns the locale, its encoding and the encodings installed for its
    // language and territory. Call once, after the debug logger exists.
    static void Init();

    // The encoding part of the LC_CTYPE locale name: the text after the
    // first '.', else the two characters after the first '_', else "".
    static std::string getLocaleEncoding();

    // Converts str in place. 0 only when the whole text converted (output
    // limited to 4096 bytes); otherwise -1 and str is left as it was.
    static int convertString(std::string &str, const char *fromEncoding,
                             const char *toEncoding);
    // Converts text into a new zero-filled malloc'ed 4096-byte buffer
    // (at most 4095 bytes of output). *result is set only when the
    // conversion succeeded and produced output; the caller frees it.
    static int convertString(const char *text, char **result,
                             const char *fromEncoding, const char *toEncoding);

    // Writes every byte of 128..255 as '\r' and three decimal digits.
    // dest needs room for 4 * strlen(src) + 1 bytes.
    static void EscapeHighBytes(char *dest, const char *src);
    // Turns '\r' + three digits (value <= 255) back into one byte; anything
    // else is copied as it stands. Returns the length written, terminator
    // excluded. dest needs room for strlen(src) + 1 bytes.
    static int UnEscapeHighBytes(char *dest, const char *src);

    // From UTF-8 into the encoding passwords are kept in on this locale.
    static std::string ConvertPassword(const std::string &password);
    // From the password encoding of this locale back into UTF-8.
    static std::string UnConvertPassword(const std::string &password);
    // Console input from the locale's encoding into UTF-8.
    static std::string ConvertFromInput(const std::string &input);
    // A file name from the locale's encoding into UTF-8; the result is
    // malloc'ed and owned by the caller.
    static char *ConvertFileName(const char *name);
    static std::string ConvertFileName(const std::string &name);

    static bool isUTF8System;
    static char currentLocale[15];
    static bool isUnknownEncoding;
    static char defaultEncoding[15];
    static int encodingCount;
    static char encodingList[10][15];

    // Code page used for passwords in these locales (parallel tables).
    static const char *const convertLocale[4];
    static const char *const convertCodePage[4];
};

#endif
