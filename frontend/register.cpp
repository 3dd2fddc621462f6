#include "frontend/register.h"

#include "common/atomic_file.h"
#include "common/dbglog.h"
#include "common/inifile.h"
#include "common/paths.h"
#include "frontend/process.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char kWaiting[] = "Wait: In progressing...";

// Longest wait for the activation flag, in seconds; also what an
// unreasonable setting becomes.
const long kMaxRegistrationTimeout = 240;
const unsigned kPollSeconds = 3;
// Time the agent host gets to reload before the flag is first looked at.
const unsigned kReloadSeconds = 20;
// Time the scan application gets to take up its reinitialisation.
const unsigned kReinitSeconds = 3;

// The agent host needs its own libraries for the unregistration run.
const char kUnregisterCommand[] =
    "export LD_LIBRARY_PATH=" VNLX_AGENT_LIB_DIR "; " VNLX_ENTITY_PROGRAM " -U";
// The scan application drops what it knew of the server: this program's
// own -i, as a separate process.
const char kReinitCommand[] = VNLX_MAIN_PROGRAM " -i > /dev/null 2>&1";

const char *const kAgentNetworkKeys[] = {
    "QKCM_Server_Port", "QKCM_Username", "QKCM_Password", "Proxy_Username", "Proxy_Password",
};
const char *const kProductLogKeys[] = {
    "Last_Send_Virus_Log_Date", "Last_Send_Virus_Log_Time",
    "Last_Send_Spyware_Log_Date", "Last_Send_Spyware_Log_Time",
};

} // namespace

int WriteProgressFile(const char *path, const char *text)
{
    // Replaced whole, so that a reader (the web console) or a crash never
    // finds the file empty.
    return path && text && replaceFileText(path, text) ? 0 : -1;
}

void RegisterToCM()
{
    g_dbglog->debugLog("RegisterToCM", "Enter");
    WriteProgressFile(VNLX_CM_REG_PROGRESS_FILE, kWaiting);

    g_dbglog->debugLog("RegisterToCM", "Restart entity to perform CM register.");
    ReinitEntity();
    sleep(kReloadSeconds);

    std::string setting =
        CIniFile(VNLX_AGENT_INI).getString("Common", "CMRegistrationTimeout", "120");
    long timeout = strtol(setting.c_str(), nullptr, 10);
    if (timeout < 1 || timeout > kMaxRegistrationTimeout)
        timeout = kMaxRegistrationTimeout;
    g_dbglog->debugLog("RegisterToCM", "Timeout to register to QKCM is: %d.",
                       static_cast<int>(timeout));

    // The flag is looked at before each pause, never after the last one.
    bool active = false;
    const int polls = static_cast<int>(timeout / kPollSeconds);
    for (int count = 0; count < polls;) {
        if (access(VNLX_AGENT_ACTIVATE_FLAG, F_OK) == 0) {
            g_dbglog->debugLog("RegisterToCM", "Agent activate flag file exist.");
            active = true;
            break;
        }
        count++;
        g_dbglog->debugLog("RegisterToCM", "Agent not activate yet, polling %d times.", count);
        sleep(kPollSeconds);
    }

    if (!active)
        g_dbglog->debugLog("RegisterToCM", "Register to QKCM failed.");
    WriteProgressFile(VNLX_CM_REG_PROGRESS_FILE, active ? "Success: Logon" : "Fail: Timeout");
    g_dbglog->debugLog("RegisterToCM", "Out");
}

void UnRegisterFromCM()
{
    g_dbglog->debugLog("UnRegisterFromCM", "Enter");
    WriteProgressFile(VNLX_CM_UNREG_PROGRESS_FILE, kWaiting);

    // Nothing is cleared unless the agent host says the server let it go:
    // otherwise the product would forget a registration the server keeps.
    const int status = system(kUnregisterCommand);
    if (status == 0) {
        CIniFile agent(VNLX_AGENT_INI);
        agent.putString("Common", "Agent_Guid", "");
        agent.putString("Network", "QKCM_Server", "");
        agent.putString("Network", "SSL_Enable", "0");
        for (const char *key : kAgentNetworkKeys)
            agent.putString("Network", key, "");
        agent.putString("Common", "TwoWay_Communication", "0");

        CIniFile product(VNLX_PRODUCT_INI);
        for (const char *key : kProductLogKeys)
            product.putString("Log", key, "");

        const int reinit = system(kReinitCommand);
        (void)reinit;
        sleep(kReinitSeconds);
    }

    WriteProgressFile(VNLX_CM_UNREG_PROGRESS_FILE,
                      status == 0 ? "Success: Un-registered" : "Fail: Check connection settings");
}

