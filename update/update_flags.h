// Which components a successful update changed. Set by the update run when
// a component's version differs after it; read and cleared by the version
// report to the agent host, so each change is reported once per process.
#ifndef VNLX_UPDATE_UPDATE_FLAGS_H
#define VNLX_UPDATE_UPDATE_FLAGS_H

extern bool g_engineUpdated;
extern bool g_virusPatternUpdated;
extern bool g_spywarePatternUpdated;

#endif
