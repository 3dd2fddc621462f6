/*
 * Turns an update-library result code into the message shown to the user. The text is written to
 * the update error file, and a copy, possibly cut short, goes into the caller's buffer. Codes 1 to
 * 63 index a table of file and caller texts, codes above 63 fall back to the application-error
 * text of code 52, and codes 4 and 6 build a "current" message from the components named in the
 * mask. Code 0 writes nothing to the file or the buffer. WriteUpdateError replaces the file's
 * whole content with each text.
 */
#include "update/update.h"

#include "common/dbglog.h"
#include "common/paths.h"
#include "common/atomic_file.h"

#include <cstdio>
#include <cstring>

namespace {

// Used as the text of code 52, which is also the text any code above 63 ends up with.
#define APPLICATION_ERROR_TEXT \
    "Updraft was unable to complete the update due to an application error. Please contact Corvane support.\n"

// The two texts of one result code. A null caller text reuses the file text. Where both are given,
// they mostly differ only by the trailing newline: code 1 writes "Please reboot the computer\n" to
// the file but hands the caller the same words without it.
struct ResultText {
    const char *file;    // written to the result file
    const char *caller;  // handed to the caller; null: the file text
};

// By code; 0, 4 and 6 are chosen elsewhere (no text, or by the mask).
const ResultText s_resultTexts[64] = {
    /*  0 */ {nullptr, nullptr},
    /*  1 */ {"Please reboot the computer\n",
             "Please reboot the computer"},
    /*  2 */ {"(DEPRECATED): internal application error: - please re-start your antivirus product. Please contact Corvane support.\n",
             nullptr},
    /*  3 */ {"(DEPRECATED): internal application error: - please close your antivirus program and try again. Please contact Corvane support.\n",
             nullptr},
    /*  4 */ {nullptr, nullptr},
    /*  5 */ {"Varnell for Linux cannot be rolled back. The backup files are either missing or corrupted. Please update the product to restore the missing backup files, and try again.\n",
             nullptr},
    /*  6 */ {nullptr, nullptr},
    /*  7 */ {"Unable to update. Varnell for Linux did not receive a response from the patch process. Re-apply the update patch, and try again. Otherwise, contact Corvane support.\n",
             nullptr},
    /*  8 */ {"Unable to roll back because the update server did not receive a response from the patch process. Re-apply the update patch, and try again. Otherwise, contact Corvane support.\n",
             nullptr},
    /*  9 */ {"(DEPRECATED): internal application error: - duplication failure. Please contact Corvane support.\n",
             nullptr},
    /* 10 */ {"(DEPRECATED): internal application error: - the process was canceled. Please contact Corvane support.\n",
             nullptr},
    /* 11 */ {"Internal timeout\n",
             "Internal timeout"},
    /* 12 */ {"(DEPRECATED): internal application error: - invalid parameter. Please contact Corvane support.\n",
             nullptr},
    /* 13 */ {"(DEPRECATED): internal application error: - no update source or insufficient product information. Please contact Corvane support.\n",
             nullptr},
    /* 14 */ {"(DEPRECATED): internal application error: - insufficient update or duplicate source information. Please contact Corvane support.\n",
             nullptr},
    /* 15 */ {"(DEPRECATED): internal application error: - QkuError_INVALID_DEST_INFO. Please contact Corvane support.\n",
             nullptr},
    /* 16 */ {"Updraft was unable to complete the requested file operation. This could be due to file access failure. Please try again, otherwise contact Corvane support.\n",
             nullptr},
    /* 17 */ {"(DEPRECATED): internal application error: - copying or moving files to the destination directory failed. Please contact Corvane support.\n",
             nullptr},
    /* 18 */ {"(DEPRECATED): internal application error: - the download source (HTTP) is not available. Please contact Corvane support.\n",
             nullptr},
    /* 19 */ {"Updraft was unable to execute the patch update module. It may be missing or non-executable. Please contact Corvane support.\n",
             nullptr},
    /* 20 */ {"(DEPRECATED): internal application error: - cannot copy service to remote computer. Please contact Corvane support.\n",
             nullptr},
    /* 21 */ {"(DEPRECATED): internal application error: - installing or running the service failed on remote computer. Please contact Corvane support.\n",
             nullptr},
    /* 22 */ {"(DEPRECATED): internal application error: - removing or deleting the service failed on remote computer. Please contact Corvane support.\n",
             nullptr},
    /* 23 */ {"\n",
             ""},
    /* 24 */ {"Updraft was unable to decompress the downloaded patch update files. The compressed file may be corrupted. This can be due to an unstable network connection. Please try downloading the file again.\n",
             nullptr},
    /* 25 */ {"Updraft successfully downloaded the patch files. Patch update is now in progress.\n",
             nullptr},
    /* 26 */ {"Unable to connect to the update server due to a HTTP timeout. Please verify the network connection is enabled and functional, and then try again.\n",
             nullptr},
    /* 27 */ {"(DEPRECATED): internal application error: - HTTP authentication failed. Please contact Corvane support.\n",
             nullptr},
    /* 28 */ {"Unable to connect to the update server. Please verify the network connection is enabled and functional, and then try again.\n",
             nullptr},
    /* 29 */ {"Updraft was unable to connect to destination due to an authentication failure. Verify the login credentials are correct, then try again.\n",
             nullptr},
    /* 30 */ {"Invalid source UNC password\n",
             "Invalid source UNC password"},
    /* 31 */ {"Invalid destination UNC password\n",
             "Invalid destination UNC password"},
    /* 32 */ {"Invalid source UNC path\n",
             "Invalid source UNC path"},
    /* 33 */ {"Invalid destination UNC path\n",
             "Invalid destination UNC path"},
    /* 34 */ {"(DEPRECATED): internal application error: - Updraft source (server.ini) not found. Please contact Corvane support.\n",
             nullptr},
    /* 35 */ {"(DEPRECATED): internal application error:- Updraft source not found. Please contact Corvane support.\n",
             nullptr},
    /* 36 */ {"(DEPRECATED): internal application error:- Generic HTTP failure. Please contact Corvane support.\n",
             nullptr},
    /* 37 */ {"(DEPRECATED): internal application error:- an error occurred while creating a socket. Please contact Corvane support.\n",
             nullptr},
    /* 38 */ {"(DEPRECATED): internal application error: - an error occurred while binding sockets. Please contact Corvane support.\n",
             nullptr},
    /* 39 */ {"(DEPRECATED): internal application error: - unable to resolve the update server name. Please contact Corvane support.\n",
             nullptr},
    /* 40 */ {"(DEPRECATED): internal application error: - an error occurred while connecting to the update server. Please contact Corvane support.\n",
             nullptr},
    /* 41 */ {"(DEPRECATED): internal application error:- an error occurred while sending data on the client side. Please contact Corvane support.\n",
             nullptr},
    /* 42 */ {"(DEPRECATED): internal application error: - this authentication method is not supported. Please contact Corvane support.\n",
             nullptr},
    /* 43 */ {"Invalid URL format or unsupported protocol. Use a correct HTTP format and try again.\n",
             nullptr},
    /* 44 */ {"(DEPRECATED): internal application error: - an error occurred while receiving data on client side. Please contact Corvane support.\n",
             nullptr},
    /* 45 */ {"(DEPRECATED): internal application error: - an error occurred while preparing the patch program. Please contact Corvane support.\n",
             nullptr},
    /* 46 */ {"(DEPRECATED): internal application error: - an error occurred while merging the incremental pattern. Please contact Corvane support.\n",
             nullptr},
    /* 47 */ {"Unable to decompress the downloaded update files. The compressed file may be corrupted. This can be due to an unstable network connection. Please download the file again.\n",
             nullptr},
    /* 48 */ {"Updraft was unable to allocate sufficient memory to complete the update. Please close all other programs and retry.\n",
             nullptr},
    /* 49 */ {"Self Update was successful. Reload the Updraft module.\n",
             nullptr},
    /* 50 */ {"Inconsistent MD5 value. Try updating again. Contact Corvane support if the issue persists.\n",
             nullptr},
    /* 51 */ {"Invalid or corrupted digital signature. Check the digital signature and try updating again.\n",
             nullptr},
    /* 52 */ {APPLICATION_ERROR_TEXT, nullptr},
    /* 53 */ {"Unable to load Updraft process. Verify the connection to the Updraft server and try again.\n",
             "Unable to load Updraft process. Verify the connection to the Updraft server and try again\n"},
    /* 54 */ {"Invalid or corrupted server.ini. Check the configuration file and try updating again.\n",
             "Invalid or corrupted server.ini. Check the configuration file and try updating again\n"},
    /* 55 */ {"HTTP authentication failed. Check the user name and password, and then try updating again.\n",
             nullptr},
    /* 56 */ {"Proxy authentication failed. Check the user name and password, and then try updating again.\n",
             nullptr},
    /* 57 */ {"Updraft process was terminated due to patch agent error. Please contact Corvane Support.\n",
             nullptr},
    /* 58 */ {"Updraft was unable to modify files in the destination folder. Please contact Corvane Support.\n",
             nullptr},
    /* 59 */ {"The current scan engine version is older than the recommended version. Corvane recommends downloading the latest scan engine to ensure up-to-date malware protection.\n",
             nullptr},
    /* 60 */ {"The Updraft process was terminated. An unknown error occurred. Please content Corvane support.\n",
             nullptr},
    /* 61 */ {"Missing or Invalid HTTPS server. Check server.ini, as well as the Other Internet Source, and then try again. Please contact Corvane support if the issue persists.\n",
             nullptr},
    /* 62 */ {"Unable to verify certificate or digital signature. The signature or certificate may be corrupt. Please contact Corvane support.\n",
             nullptr},
    /* 63 */ {"Unable to call the Updraft process. A cross-threading error occurred. Please contact Corvane support.\n",
             nullptr},
};

// Returned for code 4 or 6 whenever all three component bits are set in the mask.
#define CURRENT_ALL "The virus pattern, spyware pattern and scan engine are current. No update is required at this time.\n"
#define CURRENT_VIRUS "The virus pattern is current. No update is required at this time.\n"
#define CURRENT_SPYWARE "The spyware pattern is current. No update is required at this time.\n"
#define CURRENT_ENGINE "The scan engine is current. No update is required at this time.\n"

// "Nothing to update" (4) and its older form (6) say which components are
// current; the first matching row wins. Null when the mask names none.
const char *currentText(unsigned int code, uint16_t mask)
{
    // Each flag tests one update-mask bit; other bits in the mask are ignored.
    const bool virus = mask & UPDATE_MASK_VIRUS_PATTERN;
    const bool engine = mask & UPDATE_MASK_ENGINE;
    const bool spyware = mask & UPDATE_MASK_SPYWARE_PATTERN;
    if (virus && engine && spyware)
        return CURRENT_ALL;
    // Only code 4 has two-component texts. With code 6 and two bits set, the single texts are
    // tried in order virus, spyware, engine. For example, virus and engine give the "virus
    // pattern, engine" text under code 4 but CURRENT_VIRUS under code 6.
    if (code == 4) {
        if (virus && spyware)
            return "The virus pattern, spyware pattern is current. No update is required at this time.\n";
        if (virus && engine)
            return "The virus pattern, engine is current. No update is required at this time.\n";
        if (engine && spyware)
            return "The spyware pattern, engine is current. No update is required at this time.\n";
    }
    if (virus)
        return CURRENT_VIRUS;
    if (spyware)
        return CURRENT_SPYWARE;
    if (engine)
        return CURRENT_ENGINE;
    // With no component bit set there is no text, so the caller leaves both the file and the
    // message untouched.
    return nullptr;
}

} // namespace

void WriteUpdateError(const char *text)
{
    // A null text becomes the empty string, so the file is emptied rather than left with an
    // earlier message.
    replaceFileText(VNLX_UPDATE_ERROR_FILE, text ? text : "");
}

void CUpdate::UQCheckRetCode(unsigned int code, char *buffer, int length, uint16_t mask)
{
    // The log is checked first because g_dbglog may be null.
    if (g_dbglog)
        g_dbglog->debugLog("CUpdate::UQCheckRetCode", "Enter");
    // The table has 64 rows, so larger codes would read past its end. Code 70, for example, is
    // reported with the text of 52. The parameter is unsigned, so a negative int passed in becomes
    // a large value and is clamped the same way.
    if (code > 63)
        code = 52;

    const char *fileText = nullptr;
    const char *callerText = nullptr;
    // Both texts come from currentText, so the file and the caller get the same words, newline
    // included.
    if (code == 4 || code == 6) {
        fileText = callerText = currentText(code, mask);
    } else if (code != 0) {
        fileText = s_resultTexts[code].file;
        // A row without its own caller text hands the caller the file text, trailing newline
        // included.
        callerText = s_resultTexts[code].caller ? s_resultTexts[code].caller : fileText;
    }

    // A caller without room gets nothing; the file is still written.
    const bool room = buffer != nullptr && length >= 1;
    // Without a text (code 0, or a mask naming no component) the file keeps its previous content
    // and the buffer gets only its last byte cleared.
    if (fileText) {
        WriteUpdateError(fileText);
        if (room) {
            // The copy is cut to length - 1 bytes to leave room for the terminator. With length
            // 10, "Internal timeout" (16 characters) becomes "Internal " followed by the
            // terminator.
            size_t n = strlen(callerText);
            if (n > static_cast<size_t>(length - 1))
                n = static_cast<size_t>(length - 1);
            memcpy(buffer, callerText, n);
            buffer[n] = '\0';
        }
    }
    // Runs even when nothing was copied, so the buffer always ends with a terminator at its last
    // byte; its earlier bytes keep whatever they held.
    if (room)
        buffer[length - 1] = '\0';
}
