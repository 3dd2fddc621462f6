/*
 * Name-to-number tables for the configuration's enumerated settings, each exported with its row
 * count. A reader hands a table and its count to parse_pair, which returns the value of the first
 * row whose name matches regardless of case. Because the lookup goes by name, row order matters
 * only when a name repeats, and no table here repeats a name. The counts are constants so that
 * other files never have to size the arrays themselves.
 */
#include "common/config_tables.h"

// The count only works on a true array, not on a pointer to one. That is why each table's size is
// taken here, where its length is known. For example, the weekday table yields 7.
#define ROWS(table) static_cast<int>(sizeof(table) / sizeof(table[0]))

// SUNDAY maps to 0 and the other days to 1 through 6. A file value of "monday" finds the first row
// and gives 1.
const ConfPair g_weekdayTable[] = {
    {"MONDAY", 1},
    {"TUESDAY", 2},
    {"WEDNESDAY", 3},
    {"THURSDAY", 4},
    {"FRIDAY", 5},
    {"SATURDAY", 6},
    {"SUNDAY", 0},
};
const int g_weekdayTableRows = ROWS(g_weekdayTable);

// The rows are not in value order. For example, 0x20000400 sits between 4 and 8, which is harmless
// because the lookup never depends on order.
const ConfPair g_patternTypeTable[] = {
    {"PATTERN_PREMIREX", 1},
    {"PATTERN_COMBINE", 2},
    {"PATTERN_MIREX", 4},
    {"QK_UQ_PATTERN_QKA_SSA", 0x20000400},
    {"PATTERN_MIREX_LEGACY", 8},
};
const int g_patternTypeTableRows = ROWS(g_patternTypeTable);

const ConfPair g_engineTypeTable[] = {
    {"ENGINE_MIREX32_95", 0x1},
    {"ENGINE_MIREX32_VXD", 0x2},
    {"ENGINE_MIREX32_NT_I386", 0x4},
    {"ENGINE_MIREX32_NT_KD", 0x10},
    {"ENGINE_MIREX32_NLM", 0x20},
    {"ENGINE_MIREX32_DOS4G", 0x80},
    {"ENGINE_MIREX32_SOLARIS", 0x100},
    {"ENGINE_MIREX32_LINUX", 0x20000},
    {"ENGINE_MIREX32_LINUX64", 0x48000089},
    {"ENGINE_MIREX32_HPUX", 0x200},
    {"ENGINE_MIREX32_AIX", 0x400},
    {"ENGINE_MIREX16", 0x800},
    {"ENGINE_PREMIREX16", 0x4000},
    {"ENGINE_MIREX_ALL", 0x8000},
    {"ENGINE_MIREX32_S390", 0x80000},
    {"ENGINE_MIREX_ZLINUX", 0x40},
};
const int g_engineTypeTableRows = ROWS(g_engineTypeTable);

// Only this product's own row matters; the other product lines are named
// generically and nothing depends on their values.
const ConfPair g_productTypeTable[] = {
    {"PRODUCT_VNLX", 135},
    {"PRODUCT_LINE_01", 1},
    {"PRODUCT_LINE_02", 2},
    {"PRODUCT_LINE_03", 3},
    {"PRODUCT_LINE_04", 4},
    {"PRODUCT_LINE_05", 5},
    {"PRODUCT_LINE_06", 6},
    {"PRODUCT_LINE_07", 7},
    {"PRODUCT_LINE_08", 8},
    {"PRODUCT_LINE_09", 9},
    {"PRODUCT_LINE_10", 10},
    {"PRODUCT_LINE_11", 11},
    {"PRODUCT_LINE_12", 12},
    {"PRODUCT_LINE_13", 13},
    {"PRODUCT_LINE_14", 14},
    {"PRODUCT_LINE_15", 15},
    {"PRODUCT_LINE_16", 16},
    {"PRODUCT_LINE_17", 17},
    {"PRODUCT_LINE_18", 18},
    {"PRODUCT_LINE_19", 19},
    {"PRODUCT_LINE_20", 20},
    {"PRODUCT_LINE_21", 21},
    {"PRODUCT_LINE_22", 22},
    {"PRODUCT_LINE_23", 23},
    {"PRODUCT_LINE_24", 24},
    {"PRODUCT_LINE_25", 25},
    {"PRODUCT_LINE_26", 26},
    {"PRODUCT_LINE_27", 27},
    {"PRODUCT_LINE_28", 28},
    {"PRODUCT_LINE_29", 29},
    {"PRODUCT_LINE_30", 30},
    {"PRODUCT_LINE_31", 31},
    {"PRODUCT_LINE_32", 32},
    {"PRODUCT_LINE_33", 33},
    {"PRODUCT_LINE_34", 34},
    {"PRODUCT_LINE_35", 35},
    {"PRODUCT_LINE_36", 36},
};
const int g_productTypeTableRows = ROWS(g_productTypeTable);

const ConfPair g_languageTable[] = {
    {"LANGUAGE_ENU", 1},
    {"LANGUAGE_CHT", 2},
    {"LANGUAGE_JPN", 4},
    {"LANGUAGE_CHS", 8},
    {"LANGUAGE_KOR", 16},
};
const int g_languageTableRows = ROWS(g_languageTable);

// Several names share one value, such as PLATFORM_WIN32 and PLATFORM_WIN32_I386, which both give
// 0x1. A value therefore cannot be turned back into a single name.
const ConfPair g_platformTable[] = {
    {"PLATFORM_WIN32", 0x1},
    {"PLATFORM_WIN32_I386", 0x1},
    {"PLATFORM_LINUX", 0x101},
    {"PLATFORM_LINUX_X86", 0x101},
    {"PLATFORM_SOLARIS", 0x201},
    {"PLATFORM_SOLARIS_X86", 0x201},
    {"PLATFORM_SOLARIS_SPARC", 0x202},
    {"PLATFORM_S390", 0x501},
    {"PLATFORM_LINUX_S390", 0x701},
};
const int g_platformTableRows = ROWS(g_platformTable);

// Every value is a distinct single bit except UQ_OPTION's, which is 0.
const ConfPair g_updateOptionTable[] = {
    {"DOWNLOAD_ONLY", 0x1},
    {"NO_UI", 0x2},
    {"UQ_OPTION", 0},
    {"NO_WAITING_RESULT", 0x10},
    {"NO_CACHE", 0x20},
    {"NO_MERGE_PATTERN", 0x40},
    {"NO_DUPLICATE_UQPATCH", 0x80},
    {"NO_PATCH_AGENT", 0x100},
    {"OPTION_NO_BACKUP", 0x1000},
    {"OPTION_RUN_LOCAL", 0x2000},
    {"OPTION_SOCKS", 0x10000},
};
const int g_updateOptionTableRows = ROWS(g_updateOptionTable);
