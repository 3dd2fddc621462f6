// Virus-tracking programme: its settings record and the client class that
// reads them from the agent host (which keeps them; vnlxmain keeps no copy).
#ifndef VNLX_LOGS_VMT_H
#define VNLX_LOGS_VMT_H

#include <string>

// Receiver of the uploads when the agent host names none.
#define VMT_DEFAULT_SERVICE_URL "https://virmetry.corvane.example/servlet/VirusFoundReceive"

struct VmtInfo {
    int EnableVMTP = 1;     // 1: the product takes part
    int CountryCode = 0;    // ISO 3166-1 numeric; 0 unknown
    std::string ServiceURL;
    std::string ScheduledTime = "00:00:00";  // "HH:MM:SS" after GetVmtConfig
};

// No state: every operation works on its arguments and the agent host.
class CVmt {
public:
    CVmt();
    ~CVmt();

    // Fills the record from the agent host's "VmtSettings". 1 on success;
    // 0 for a null record or no answer, the record left as it was.
    int GetVmtConfig(VmtInfo *info);

    // The value of the parameter named key in a reply text: what follows
    // ID="key" Value=" up to the next '"'; empty when absent.
    std::string GetReplyValue(const std::string &reply, std::string key);

    // "HH:MM:SS" with every part in range, else "00" for that part;
    // "00:00:00" unless the value is longer than 4 and holds two ':'.
    std::string NormalizeScheduledTime(std::string value);
};

#endif
