// Reads one configuration value the way the product does, for tests.
#ifndef VNLX_TESTS_STORE_VALUES_H
#define VNLX_TESTS_STORE_VALUES_H

#include "platform/libvnlxcxml/vnlxcxml.h"

#include <cstdlib>
#include <string>

// The value of key in the first Group of that type, or "(none)".
inline std::string storeValue(CXMLObject *doc, const char *group, const char *key)
{
    char *value = nullptr;
    if (getValue(doc, group, key, &value, nullptr) != 0)
        return "(none)";
    std::string out = value;
    free(value);
    return out;
}

#endif
