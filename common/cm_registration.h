// Whether the product is registered with the management server: asked by
// the registration commands and by the update run alike.
#ifndef VNLX_COMMON_CM_REGISTRATION_H
#define VNLX_COMMON_CM_REGISTRATION_H

// Registered means Agent.ini [Common] Agent_Guid is not empty; a missing
// file counts as not registered.
bool IsRegisteredToCM();

#endif
