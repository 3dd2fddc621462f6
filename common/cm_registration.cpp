/*
 * Reads whether the agent ini holds a non-empty Agent_Guid.
 */
#include "common/cm_registration.h"

#include "common/inifile.h"
#include "common/paths.h"

bool IsRegisteredToCM()
{
    return !CIniFile(VNLX_AGENT_INI).getString("Common", "Agent_Guid", "").empty();
}
