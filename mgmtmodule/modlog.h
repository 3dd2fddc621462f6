// Logging through the host's logger. Only the logger's five operations that
// the host shares with the module are used here; g_dbglog may be unset.
#ifndef VNLX_MGMTMODULE_MODLOG_H
#define VNLX_MGMTMODULE_MODLOG_H

#include "common/dbglog.h"

#define MOD_DEBUG(fn, text) \
    do { if (g_dbglog) g_dbglog->debugLog((const char *)(fn), (const char *)(text)); } while (0)
#define MOD_DEBUGF(fn, ...) \
    do { if (g_dbglog) g_dbglog->debugLog((const char *)(fn), __VA_ARGS__); } while (0)
#define MOD_ERROR(text) \
    do { if (g_dbglog) g_dbglog->errorLog((const char *)(text)); } while (0)
#define MOD_ERRORF(...) \
    do { if (g_dbglog) g_dbglog->errorLog(__VA_ARGS__); } while (0)
#define MOD_WARNF(...) \
    do { if (g_dbglog) g_dbglog->warningLog(__VA_ARGS__); } while (0)

#endif
