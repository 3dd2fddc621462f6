// Name/value tables by which names in the configuration file become
// numbers. Lookup (CConfig::parse_pair) ignores case and takes the first
// matching row.
#ifndef VNLX_COMMON_CONFIG_TABLES_H
#define VNLX_COMMON_CONFIG_TABLES_H

#include <stdint.h>

struct ConfPair {
    const char *key;
    int32_t value;
};

extern const ConfPair g_weekdayTable[];
extern const int g_weekdayTableRows;
extern const ConfPair g_patternTypeTable[];
extern const int g_patternTypeTableRows;
extern const ConfPair g_engineTypeTable[];
extern const int g_engineTypeTableRows;
extern const ConfPair g_productTypeTable[];
extern const int g_productTypeTableRows;
extern const ConfPair g_languageTable[];
extern const int g_languageTableRows;
extern const ConfPair g_platformTable[];
extern const int g_platformTableRows;
// The update option names are also the bit names of the option word.
extern const ConfPair g_updateOptionTable[];
extern const int g_updateOptionTableRows;

// Option word bits that getUQInfo adds from group "SOURCEINFO".
const int32_t UQ_OPTION_NO_MERGE_PATTERN = 0x40;
const int32_t UQ_OPTION_SERVER_AUTH = 0x80000;
const int32_t UQ_OPTION_DIGITAL_SIGNATURE = 0x100000;

#endif
