// Publishing the versions of the installed scan engine and pattern files:
// after an update to the agent host (for the web console), on request
// directly into the configuration file and, when the product is registered
// with a management server, into Product.ini.
#ifndef VNLX_UPDATE_PATTERN_REFRESH_H
#define VNLX_UPDATE_PATTERN_REFRESH_H

#include <string>

// What one refresh gathers, all text. The times are empty unless the update
// just ended touched that component.
struct PatternVersions {
    std::string engineVersion;
    std::string engineTime;
    std::string virusVersion = "000000";
    std::string virusDate = "0000-00-00";
    std::string virusTime;
    std::string spywareVersion = "00000";
    std::string spywareDate = "0000-00-00";
    std::string spywareTime;
};

// The pattern version text of number: number / 100000, '.', three digits,
// '.', two digits (455700 gives "4.557.00"); at most size - 2 characters.
void FormatPatternVersion(char *buffer, int size, unsigned number);

// Parts 1, 2 and 4 of the engine version as "%u.%-3u.%u" (at most 11
// characters) with blanks made '0': {9, 5, x, 1001} gives "9.500.1001".
std::string EngineVersionText(const unsigned int parts[4]);

// The "ReleaseSettings" message for the agent host. A last-update time is
// included only when its component is in updatedMask and its one-shot flag
// (update/update_flags.h) is set; that flag is then cleared.
std::string ReleaseSettingsMessage(const PatternVersions &versions, int updatedMask);

// Reads the engine version and the newest pattern files through the
// scan-engine library, lower-cases the newest pattern file names (renaming
// the files) and records the spyware pattern's name in uqcfg.ini. Then, with
// direct, writes the versions into the configuration file and, when
// registered, Product.ini; else sends them to the agent host (up to 10
// tries a second apart). 1 when the library cannot be bound or initialised
// (direct then writes zero versions), else 0.
int UpdateConfigurationFileAboutPattern(int updatedMask, bool direct);

// Writes zero versions into the configuration file and, when registered,
// the engine and virus-pattern versions of Product.ini. Returns 0.
int ResetConfigurationFileAboutPattern();

#endif
