// The agent side of the stand-in host: its registration with the management
// server, steered by the script in its records directory (entity_records.h).
#ifndef VNLX_PLATFORM_ENTITY_AGENT_H
#define VNLX_PLATFORM_ENTITY_AGENT_H

#include <sys/types.h>

// A SIGHUP from `sender`: the host re-reads its settings and, when the
// script lets it and Agent.ini names a management server, registers (makes
// the activation flag). Then the reload is recorded.
void reloadSettings(pid_t sender);

// "entity -U": records the call and ends with the scripted status; a
// successful unregistration leaves the agent inactive. `args` are the
// arguments after the program name.
int unregisterAgent(int argc, char **args);

#endif
