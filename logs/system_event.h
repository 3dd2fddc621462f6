// System events: entries of the System log carrying a description, a
// reason and the product's fixed codes.
#ifndef VNLX_LOGS_SYSTEM_EVENT_H
#define VNLX_LOGS_SYSTEM_EVENT_H

#include <string>

class CCLMLOG;

// The values of one system event, as WriteSystemLog fills them; the update
// result event changes some of them.
struct SystemEventRecord {
    std::string description1;
    bool hasDescription2 = true;
    std::string description2;
    std::string computerName;
    int productCode = 51;
    int productPlatformCode = 8;
    int productLanguageCode = 0x656E0000;  // "en" in the two high-order bytes
    std::string productVersion = "3.0";
    int componentCode = 8;
    int severityCode = 3;
    int reasonCode = 0;
    std::string reasonCodeSymbol;
    int reasonCodeSource = 0;
    std::string reasonCodeDescription;
    int timezoneDifference = 0;
    bool daylightSavingActive = true;

    // Puts the values into the log object's maps under their attribute
    // names.
    void putInto(CCLMLOG &log) const;
};

// Writes one system event whose two descriptions are description and whose
// reason text is reasonDescription (a null text counts as empty). Failures
// go to the debug log only. Sets LANG to "en_US" for the whole process.
void WriteSystemLog(const char *description, const char *reasonDescription);

#endif
