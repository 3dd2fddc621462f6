// The XML side of the stand-in agent host: listens on the agent host socket,
// records every message and answers it from the script in its records
// directory (see entity_records.h).
#ifndef VNLX_PLATFORM_ENTITY_XMLSERVER_H
#define VNLX_PLATFORM_ENTITY_XMLSERVER_H

// Serves until SIGTERM or SIGINT (a SIGHUP reloads the settings, see
// agent.h); then removes the socket and the ready marker and returns 0.
// 1 when the socket cannot be set up.
int serveMessages();

#endif
