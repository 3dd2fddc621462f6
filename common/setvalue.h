// Writes one key of the product's XML configuration file, keeping a copy of
// the file as it was before the change.
#ifndef VNLX_COMMON_SETVALUE_H
#define VNLX_COMMON_SETVALUE_H

#include <string>

// Puts value into key name of the first group of type group, after copying
// the file to the same name with ".bak" appended. True when the file was
// saved; on failure one of four messages goes to standard error, and after
// a failed open, read or update the file is untouched.
bool setValue(std::string value, std::string group, std::string name);

#endif
