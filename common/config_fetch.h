// The configuration as the agent host provides it, built into a document of
// the same shape as the configuration file.
#ifndef VNLX_COMMON_CONFIG_FETCH_H
#define VNLX_COMMON_CONFIG_FETCH_H

class CXMLObject;

// 0 and a new document in *out, which the caller deletes; 1 when the agent
// host cannot be reached, reports a failure or sends no usable configuration
// (*out untouched). Runs while the debug logger is being built, so it logs
// nothing.
int fetchConfigFromService(CXMLObject **out);

#endif
