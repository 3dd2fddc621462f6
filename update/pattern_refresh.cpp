/*
 * Gathers the scan engine version and the newest virus and spyware pattern versions through the
 * scan-engine library, then publishes them one of two ways. UpdateConfigurationFileAboutPattern
 * drives the whole path: it binds and initialises the library, fills one PatternVersions, stamps
 * the components named in the update mask with the current local time, and either writes the
 * values into the configuration group (and Product.ini when registered) or sends them to the agent
 * host as a "ReleaseSettings" message. The three one-shot flags below are shared with
 * ReleaseSettingsMessage, which reads and clears them so that each last-update time is sent only
 * once. When the library cannot be bound, ResetConfigurationFileAboutPattern writes zero versions
 * instead.
 */
#include "update/pattern_refresh.h"

#include "common/cm_registration.h"
#include "common/dbglog.h"
#include "common/envelope.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "common/setvalue.h"
#include "update/mirex_binding.h"
#include "update/notify.h"
#include "update/update.h"
#include "update/update_flags.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

// One-shot flags read by ReleaseSettingsMessage. A component's last-update time goes into the
// message only while its flag is true, and sending it clears the flag. All three start false.
bool g_engineUpdated = false;
bool g_virusPatternUpdated = false;
bool g_spywarePatternUpdated = false;

namespace {

// The function name that prefixes every log line of this file.
const char kFn[] = "UpdateConfigurationFileAboutPattern";
const char kRoot[] = VNLX_ROOT_DIR;
const char kGroup[] = "Updraft";
// The update library looks up the local spyware pattern under the
// hexadecimal value of its pattern type (QK_UQ_PATTERN_QKA_SSA).
const char kUqcfgSection[] = "local_pattern_filename";
const char kUqcfgSpywareKey[] = "P.20000400";

// The newest pattern file of a kind, its name brought to lower case (the
// file is renamed; a failed rename is logged and the refresh goes on).
// False when the library finds none.
bool newestPatternName(const char *prefix, const char *kind, std::string *lower)
{
    char name[MIREX_NAME_SIZE] = {};
    // A nonzero return means the library found no pattern of this kind under the root. The virus
    // pattern is looked up with a null prefix, the spyware pattern with "ssaptn".
    if (MirexEntryTable.MXGetLastPattern(kRoot, prefix, name, 1) != 0)
        return false;
    // Forces a terminator in case the library filled every byte, so that assign and the paths
    // below stop inside the buffer.
    name[MIREX_NAME_SIZE - 1] = '\0';
    // The whole name, not a fixed part of it: a cut name would rename the
    // pattern to another number.
    lower->assign(name);
    // The cast to unsigned char keeps tolower defined for bytes above 127, which would otherwise
    // be negative char values.
    for (char &c : *lower)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string oldPath = std::string(kRoot) + "/" + name;
    std::string newPath = std::string(kRoot) + "/" + *lower;
    g_dbglog->debugLog(kFn, "Latest %s[%s] to [%s]", kind, oldPath.c_str(), newPath.c_str());
    // An already lower-case name skips the rename. A failed rename is only logged, and true is
    // still returned, so the caller records the lower-case name even though the file kept its old
    // one.
    if (oldPath != newPath && rename(oldPath.c_str(), newPath.c_str()) != 0)
        g_dbglog->errorLog("%s: Error: Fail to format %s name", kFn, kind);
    return true;
}

// The version and date of the newest pattern of a kind; false (and the
// texts untouched) when it cannot be read.
bool readPattern(MXHANDLE handle, int number, const char *prefix, int *result,
                 std::string *version, std::string *date)
{
    // The library's code is handed back through result so the caller can log it. A false return
    // with *result still 0 means the info record could not be read.
    MXPATTERN pattern = 0;
    *result = MirexEntryTable.MXReadVirusPattern(handle, number, prefix, &pattern);
    if (*result != 0)
        return false;
    MXPatternInfo info = {};
    // Without its record the pattern is as unreadable as without the file;
    // an empty record would publish version 0 dated 1900.
    if (MirexEntryTable.MXGetVirusPatternInfoEx(pattern, &info) != 0)
        return false;
    char text[128];
    FormatPatternVersion(text, sizeof text, info.number);
    *version = text;
    // The year byte counts from 1900 unsigned, so dates after 2027 stay
    // right.
    snprintf(text, sizeof text, "%04d-%02d-%02d", info.year + 1900, info.month, info.day);
    *date = text;
    return true;
}

void sendToEntity(const std::string &message)
{
    // SendToAgentHost returns 0 only after all of its tries have failed. The notice is flushed at
    // once so it reaches the console even if the process ends soon after.
    if (SendToAgentHost(message) == 0) {
        printf("The Varnell services are not started. The result(s) of the command will not be "
               "logged. Restart the Varnell services, then try again.\n");
        fflush(stdout);
    }
}

void writeDirect(const PatternVersions &v, int mask)
{
    // Versions and dates are always written. Times are written only for components in the mask,
    // because the other times are empty and would overwrite the previous update time.
    setValue(v.engineVersion, kGroup, "EngineVersion");
    if (mask & UPDATE_MASK_ENGINE)
        setValue(v.engineTime, kGroup, "EngineLastUpdateTime");
    setValue(v.virusVersion, kGroup, "PatternVersion");
    setValue(v.virusDate, kGroup, "PatternDate");
    setValue(v.spywareVersion, kGroup, "SpywarePatternVersion");
    setValue(v.spywareDate, kGroup, "SpywarePatternDate");
    if (mask & UPDATE_MASK_VIRUS_PATTERN)
        setValue(v.virusTime, kGroup, "PatternLastUpdateTime");
    if (mask & UPDATE_MASK_SPYWARE_PATTERN)
        setValue(v.spywareTime, kGroup, "SpywarePatternLastUpdateTime");

    // Product.ini is touched only when the product is registered with the management server.
    if (!IsRegisteredToCM())
        return;
    CIniFile product(VNLX_PRODUCT_INI);
    if (mask & UPDATE_MASK_ENGINE)
        product.putString("engine_info", "LastUpdateTime", v.engineTime.c_str());
    if (mask & UPDATE_MASK_VIRUS_PATTERN)
        product.putString("pattern_info", "LastUpdateTime", v.virusTime.c_str());
    if (mask & UPDATE_MASK_SPYWARE_PATTERN)
        product.putString("spyware_pattern_info", "LastUpdateTime", v.spywareTime.c_str());
    product.putString("engine_info", "Version", v.engineVersion.c_str());
    product.putString("pattern_info", "Version", v.virusVersion.c_str());
    product.putString("spyware_pattern_info", "Version", v.spywareVersion.c_str());
}

} // namespace

void FormatPatternVersion(char *buffer, int size, unsigned number)
{
    if (!buffer || size < 1)
        return;
    buffer[0] = '\0';
    if (size < 2)
        return;
    // Limiting snprintf to size - 1 leaves at most size - 2 characters. For example, 1234567 gives
    // 12, then 12345 % 1000 = 345, then 67, producing "12.345.67".
    snprintf(buffer, static_cast<size_t>(size - 1), "%u.%03u.%02u", number / 100000,
             (number / 100) % 1000, number % 100);
}

std::string EngineVersionText(const unsigned int parts[4])
{
    char text[12];
    // %-3u left-aligns part 2 in three columns, and the blanks become '0' below, so {10, 12, x, 3}
    // prints "10.12 .3" and becomes "10.120.3". Part 3 is never used. Output longer than 11
    // characters is cut off; only an encoding error gives a negative result.
    if (snprintf(text, sizeof text, "%u.%-3u.%u", parts[0], parts[1], parts[3]) < 0)
        return "";
    std::string out = text;
    for (char &c : out)
        if (c == ' ')
            c = '0';
    return out;
}

std::string ReleaseSettingsMessage(const PatternVersions &v, int updatedMask)
{
    std::string m = envelopeStartTag(ENVELOPE_REPORT) + "\n\t" +
                    operationStartTag(ENVELOPE_SET, "ReleaseSettings");
    auto add = [&m](const char *id, const std::string &value) {
        m += "\n\t\t" + parameterElement(id, value);
    };
    // A time is reported once, by the first report after the change.
    auto once = [&add](bool inMask, bool *flag, const char *id, const std::string &value) {
        // Both conditions must hold. A component whose bit is in the mask but whose flag is
        // already cleared sends no time.
        if (inMask && *flag) {
            *flag = false;
            add(id, value);
        }
    };
    // The parameters always appear in this order; the three times are present only when once lets
    // them through.
    add("EngineNumber", v.engineVersion);
    once(updatedMask & UPDATE_MASK_ENGINE, &g_engineUpdated, "EngineLastUpdateTime",
         v.engineTime);
    add("PatternNumber", v.virusVersion);
    add("PatternCreatedDate", v.virusDate);
    add("SpywarePatternVersion", v.spywareVersion);
    add("SpywarePatternDate", v.spywareDate);
    once(updatedMask & UPDATE_MASK_VIRUS_PATTERN, &g_virusPatternUpdated,
         "PatternLastUpdateTime", v.virusTime);
    once(updatedMask & UPDATE_MASK_SPYWARE_PATTERN, &g_spywarePatternUpdated,
         "SpywarePatternLastUpdateTime", v.spywareTime);
    m += "\n\t" + operationEndTag(ENVELOPE_SET) + "\n" + envelopeEndTag();
    return m;
}

int UpdateConfigurationFileAboutPattern(int updatedMask, bool direct)
{
    // A return of 0 means the library could not be bound. With direct, zero versions then replace
    // the last values read.
    if (LoadMIrexLibrary(kRoot) == 0) {
        g_dbglog->debugLog(kFn, "LoadMIrexLibrary failed");
        g_dbglog->errorLog("Unable to load scan engine. The scan engine may be missing or "
                           "corrupt. Please use \"Update Now\" to download the latest scan "
                           "engine.");
        if (direct) {
            g_dbglog->debugLog(kFn, "iDirect == true\n");
            ResetConfigurationFileAboutPattern();
        }
        return 1;
    }

    MXHANDLE handle = nullptr;
    // The process id is passed to MXInit. On failure MXQuit is still called on whatever handle was
    // set, and nothing is written or sent.
    if (MirexEntryTable.MXInit(getpid(), "vnlxmain", 0, &handle) != 0) {
        MirexEntryTable.MXQuit(handle);
        g_dbglog->debugLog(kFn, "mxInit failed\n");
        return 1;
    }

    PatternVersions v;
    // One timestamp is shared by every component in the mask. If localtime_r fails, text stays
    // empty, so those times are published empty.
    if (updatedMask != 0) {
        time_t now = time(nullptr);
        struct tm local;
        char text[64] = "";
        if (localtime_r(&now, &local))
            snprintf(text, sizeof text, "%4.4d-%2.2d-%2.2d %2.2d:%2.2d:%2.2d",
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec);
        if (updatedMask & UPDATE_MASK_ENGINE)
            v.engineTime = text;
        if (updatedMask & UPDATE_MASK_VIRUS_PATTERN)
            v.virusTime = text;
        if (updatedMask & UPDATE_MASK_SPYWARE_PATTERN)
            v.spywareTime = text;
    }

    MirexEntryTable.MXSetCharacterEnvType(1);
    MirexEntryTable.MXSetPatternPath(handle, kRoot);

    // When MXGetVersion fails, engineVersion keeps its empty default, and that empty value is what
    // gets published.
    unsigned int parts[4] = {0, 0, 0, 0};
    if (MirexEntryTable.MXGetVersion(parts) == 0) {
        g_dbglog->debugLog(kFn, "MIREX Version: %u.%u.%u.%u", parts[0], parts[1], parts[2],
                           parts[3]);
        v.engineVersion = EngineVersionText(parts);
    } else {
        g_dbglog->errorLog("mxGetVersion() fail");
    }

    std::string lower;
    // Failure is only logged. readPattern then leaves the "000000" and "0000-00-00" defaults in
    // place.
    if (!newestPatternName(nullptr, "virptn", &lower))
        g_dbglog->errorLog("%s: Error: Fail to get latest ptn info", kFn);
    int result;
    readPattern(handle, -1, nullptr, &result, &v.virusVersion, &v.virusDate);

    lower.clear();
    // The lower-case spyware pattern name is recorded in uqcfg.ini only when one was found;
    // otherwise the entry keeps its old value.
    if (newestPatternName("ssaptn", "ssaptn", &lower))
        CIniFile(VNLX_UQCFG_INI).putString(kUqcfgSection, kUqcfgSpywareKey, lower.c_str());
    else
        g_dbglog->errorLog("%s: Error: ssaptn corrupt or missing.", kFn);
    // Only a failed pattern read with a nonzero library code is logged. A missing info record
    // leaves result at 0 and passes silently.
    if (!readPattern(handle, 0, "ssaptn.", &result, &v.spywareVersion, &v.spywareDate) &&
        result != 0)
        g_dbglog->debugLog(kFn, "Error: mxReadVirusPattern(ssaptn) = %d", result);

    // With direct the values are stored locally; otherwise they go to the agent host, and the
    // one-shot flags are consumed.
    if (direct) {
        writeDirect(v, updatedMask);
    } else {
        g_dbglog->debugLog(kFn, "iDirect == false\n");
        sendToEntity(ReleaseSettingsMessage(v, updatedMask));
    }

    // Reached on both publishing paths, so the handle from MXInit is released before returning 0.
    MirexEntryTable.MXQuit(handle);
    return 0;
}

int ResetConfigurationFileAboutPattern()
{
    setValue("0.000.0000", kGroup, "EngineVersion");
    setValue("000000", kGroup, "PatternVersion");
    setValue("0000-00-00", kGroup, "PatternDate");
    setValue("00000", kGroup, "SpywarePatternVersion");
    setValue("0000-00-00", kGroup, "SpywarePatternDate");
    if (IsRegisteredToCM()) {
        CIniFile product(VNLX_PRODUCT_INI);
        product.putString("engine_info", "Version", "0.000.0000");
        product.putString("pattern_info", "Version", "0.000.00");
    }
    return 0;
}
