// The configuration model: the configuration file loaded once into one
// record per group, every value or its default, with the parsed document
// kept for the few settings that are read on demand.
#ifndef VNLX_COMMON_CONFIG_H
#define VNLX_COMMON_CONFIG_H

#include "common/config_records.h"
#include "common/config_tables.h"
#include "common/parseini.h"

#include <stdint.h>

class CConfig {
public:
    CConfig();
    virtual ~CConfig();

    // The object owns malloc'd texts and the library binding.
    CConfig(const CConfig &) = delete;
    CConfig &operator=(const CConfig &) = delete;

    // 0 loaded and read; 1 when the library or the file failed (the records
    // then stay as they were); -1 when a group reader failed.
    int initialize(const char *path);
    // freeAll, then initialize. Integers keep their old values until they
    // are read again.
    int reinitialize(const char *path);
    // Frees every text of every record and nulls it.
    void freeAll();

    ScanInfo *getScanInfo();
    LogInfo *getLogInfo();
    ConfigInfo *getConfigInfo();
    NotifInfo *getNotifInfo();
    // The three records, and a copy of the option word with the settings
    // "DigSig", "SrvAuth" and "Merge" of group "SOURCEINFO" folded in.
    void getUQInfo(UQInfo **uqInfo, UQSrcInfo **srcInfo, UQDstInfo **dstInfo, int *option);

    // "RandomizedUpdate": "off" gives 0, anything else its decimal value.
    int readRandomlizedUpdate();
    // "UpdateRetryNum" (3) and "UpdateRetryInterval" (10, minutes). Returns 1.
    int readUpdateRetry(int *retryNum, int *retryInterval);

    // Typed readers. A key that is missing, or whose text fails the digit
    // test of its kind, gives the default; they return 0 when the file's
    // value was taken and 1 when the default was. A value that passes the
    // test but holds no number (the empty text) leaves the destination as
    // it was.
    int confGetInt(const char *group, const char *key, int32_t *dest, int32_t def,
                   const char *label);
    int confGetLong(const char *group, const char *key, int32_t *dest, long def,
                    const char *label);
    // Hexadecimal digits are required, but the value is read in decimal.
    int confGetIntHex(const char *group, const char *key, int32_t *dest, int32_t def,
                      const char *label);
    int confGetLongHex(const char *group, const char *key, int32_t *dest, long def,
                       const char *label);
    // *dest receives a new malloc'd copy of the value or of the default.
    int confGetStr(const char *group, const char *key, char **dest, const char *def,
                   const char *label);
    // The value (or the default name) looked up in the table; parse_pair's
    // result.
    int confGetIntParse(const char *group, const char *key, int32_t *dest, const char *def,
                        const char *label, const ConfPair *table, int rows);

    // 0 and *value set at the first row whose key equals name regardless of
    // case; -1 and *value untouched when no row does.
    int parse_pair(const ConfPair *table, const char *name, int32_t *value, int rows);
    // "N-M" gives N and M; "N" gives N and N; no digits give 0.
    void parseActionPair(const char *text, int32_t *first, int32_t *second);
    void ReplaceSeperate(char *text, char from, char to);
    // The value of HOME, or null.
    const char *getUserPath();
    // "h:m:s", "m:s" or "s" into three numbers, right-aligned. 0, -2 when
    // the text has no part, -1 when out of memory.
    int parseTimeStr(const char *text, int *hour, int *minute, int *second);
    int confPutStr(const char *group, const char *key, const char *value);
    int confWriteFile();

private:
    int readNotifInfo(NotifInfo *info);
    int readLogInfo(LogInfo *info);
    int readConfigInfo(ConfigInfo *info);
    int readScanInfo(ScanInfo *info);
    int readUQInfo(UQInfo *info, UQSrcInfo *srcInfo, UQDstInfo *dstInfo, int32_t *option);
    void readDestination(UQDstInfo *dstInfo);

    ConfigInfo m_configInfo;
    NotifInfo m_notifInfo;
    LogInfo m_logInfo;
    ScanInfo m_scanInfo;
    UQInfo m_uqInfo;
    UQSrcInfo m_uqSrcInfo;
    UQDstInfo m_uqDstInfo;
    CParseIni m_parseIni;
    int32_t m_option;
};

#endif
