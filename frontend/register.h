// Registration of the product with the management server, which the agent
// host "entity" does on the product's behalf. The commands print nothing;
// each reports its progress in a small file in VNLX.tmp that the caller
// reads while the command runs.
#ifndef VNLX_FRONTEND_REGISTER_H
#define VNLX_FRONTEND_REGISTER_H

#include "common/cm_registration.h"

// -M: has the agent host reload its settings (it then registers) and waits
// for its activation flag, at most CMRegistrationTimeout seconds.
void RegisterToCM();

// -N: has the agent host unregister; only when it reports success are the
// registration settings of Agent.ini and the log-upload marks of
// Product.ini cleared and the scan application reinitialised.
void UnRegisterFromCM();

// Replaces the file's content with the text (no line end): 0, or -1 when
// the file cannot be opened or the text not written.
int WriteProgressFile(const char *path, const char *text);

#endif
