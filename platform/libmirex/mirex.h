// Scan-engine library "libmirex.so": the entry points, the types they
// exchange and the files the library reads. Shared by the product, which
// binds the library at run time, and the stand-in library.
//
// Files in the pattern directory (the install root):
//
//   virptn.<N>   a virus pattern
//   ssaptn.<N>   a spyware pattern
//
// <N> is decimal digits (at most 18); the file with the greatest <N> of a
// kind is the newest. The prefix is matched without regard to case, so a
// pattern delivered as "VIRPTN.455700" is found too; of two names with the
// same <N> the greater in byte order (the lower-case one) is taken. Names
// that do not fit the 24-byte name buffer (more than 23 characters) are
// not patterns. By custom <N> is the pattern number.
//
// A pattern file's first line is "<number> <YYYY-MM-DD>": the pattern
// number (decimal, 32 bits unsigned) and its date (years 1900 to 2155).
//
// Engine version: the file "libmirex.ver" beside the library holds one line
// "<p1>.<p2>.<p3>.<p4>", the four parts MXGetVersion gives. An engine update
// replaces it together with the library.
//
// The stand-in records and can be told to fail (see MIREX_RECORDS_DIR).
#ifndef VNLX_PLATFORM_MIREX_H
#define VNLX_PLATFORM_MIREX_H

#include <stddef.h>
#include <stdint.h>

#define MIREX_LIBRARY_NAME   "libmirex.so"
#define MIREX_VERSION_FILE   "libmirex.ver"
#define MIREX_VIRUS_PREFIX   "virptn"
#define MIREX_SPYWARE_PREFIX "ssaptn"
#define MIREX_NAME_SIZE      24

// The stand-in's records and script:
//   calls          one line per call of the entry points the product uses:
//                  the name, its arguments and "= <result>"
//   fail/<Name>    while it exists, entry point <Name> does nothing and
//                  returns the decimal number in the file (-1 when empty)
#define MIREX_RECORDS_DIR  "/run/vnlx-standins/mirex"
#define MIREX_CALLS_FILE   MIREX_RECORDS_DIR "/calls"
#define MIREX_FAIL_DIR     MIREX_RECORDS_DIR "/fail"

// Results.
#define MX_OK               0
#define MX_ERR_GENERAL     -1
#define MX_ERR_NOT_FOUND   -2   // no such pattern file
#define MX_ERR_CORRUPT     -3   // pattern or version file unreadable or malformed
#define MX_ERR_HANDLE      -4   // not a handle of MXInit, or one already given back
#define MX_ERR_ARGUMENT    -5
#define MX_ERR_NO_PATH     -6   // no pattern directory set
#define MX_ERR_UNSUPPORTED -99  // entry point present but not provided by this library

// A session of MXInit; filled by MXInit, given back with MXQuit.
typedef void *MXHANDLE;
// A pattern read by MXReadVirusPattern.
typedef uint32_t MXPATTERN;

// What MXGetVirusPatternInfoEx fills.
typedef struct {
    uint32_t size;       // sizeof this record
    uint32_t reserved;
    uint8_t year;        // year - 1900
    int8_t month;        // 1 to 12
    int8_t day;          // 1 to 31
    uint8_t pad;
    uint32_t number;     // pattern number
    char name[MIREX_NAME_SIZE];  // file name
} MXPatternInfo;

#ifdef __cplusplus
static_assert(offsetof(MXPatternInfo, year) == 8, "year at 8");
static_assert(offsetof(MXPatternInfo, month) == 9, "month at 9");
static_assert(offsetof(MXPatternInfo, day) == 10, "day at 10");
static_assert(offsetof(MXPatternInfo, number) == 12, "number at 12");
static_assert(sizeof(MXPatternInfo) == 40, "record size");
#endif

// The entry points the product calls.
//   MXInit(pid, program name, 0, &handle)
//   MXQuit(handle)
//   MXSetCharacterEnvType(type)
//   MXSetPatternPath(handle, directory)
//   MXGetVersion(parts[4])
//   MXGetLastPattern(directory, prefix or null for virus patterns, name
//                    buffer of MIREX_NAME_SIZE bytes, 1 for the bare name)
//   MXReadVirusPattern(handle, <N> or 0 or -1 for the newest, prefix (a
//                      trailing '.' ignored) or null, &pattern)
//   MXGetVirusPatternInfoEx(pattern, &record)
typedef int (*MXInit_t)(int pid, const char *program, int flags, MXHANDLE *handle);
typedef int (*MXQuit_t)(MXHANDLE handle);
typedef int (*MXSetCharacterEnvType_t)(int type);
typedef int (*MXSetPatternPath_t)(MXHANDLE handle, const char *directory);
typedef int (*MXGetVersion_t)(unsigned int *parts);
typedef int (*MXGetLastPattern_t)(const char *directory, const char *prefix, char *name,
                                  int flags);
typedef int (*MXReadVirusPattern_t)(MXHANDLE handle, int number, const char *prefix,
                                    MXPATTERN *pattern);
typedef int (*MXGetVirusPatternInfoEx_t)(MXPATTERN pattern, MXPatternInfo *info);
// The scanning entry points, which the product binds but does not call.
typedef int (*MXScanEntry_t)(void);

// Every entry point, in binding order: X(name, type).
#define MIREX_ENTRY_POINTS(X)                                   \
    X(MXInit, MXInit_t)                                         \
    X(MXQuit, MXQuit_t)                                         \
    X(MXSetPatternPath, MXSetPatternPath_t)                     \
    X(MXGetPatternPath, MXScanEntry_t)                          \
    X(MXReadVirusPattern, MXReadVirusPattern_t)                 \
    X(MXGetMXCInfo, MXScanEntry_t)                              \
    X(MXGetVersion, MXGetVersion_t)                             \
    X(MXSetProcessFileCallBackFunc, MXScanEntry_t)              \
    X(MXSetProcessAllFileInArcFlag, MXScanEntry_t)              \
    X(MXSetExtractArchiveFlag, MXScanEntry_t)                   \
    X(MXSetPreExtractArchFunc, MXScanEntry_t)                   \
    X(MXSetPostExtractArchFunc, MXScanEntry_t)                  \
    X(MXSetDecompressLayer, MXScanEntry_t)                      \
    X(MXProcessFile, MXScanEntry_t)                             \
    X(MXCleanVirus, MXScanEntry_t)                              \
    X(MXVirusScanFile, MXScanEntry_t)                           \
    X(MXSetCharacterEnvType, MXSetCharacterEnvType_t)           \
    X(MXSetExtractFileSizeLimit, MXScanEntry_t)                 \
    X(MXGetExtractFileSizeLimit, MXScanEntry_t)                 \
    X(MXSetExtractPath, MXScanEntry_t)                          \
    X(MXSetTempPath, MXScanEntry_t)                             \
    X(MXGetTempPath, MXScanEntry_t)                             \
    X(MXEncBackupFile, MXScanEntry_t)                           \
    X(MXGetDefaultExtListSize, MXScanEntry_t)                   \
    X(MXGetDefaultExtList, MXScanEntry_t)                       \
    X(MXSetProcessAllFileFlag, MXScanEntry_t)                   \
    X(MXSetCleanZipFlag, MXScanEntry_t)                         \
    X(MXSetVirusAction, MXScanEntry_t)                          \
    X(MXScanDir, MXScanEntry_t)                                 \
    X(MXSetCountFileFlag, MXScanEntry_t)                        \
    X(MXProcessDir, MXScanEntry_t)                              \
    X(MXAddProcessExtName, MXScanEntry_t)                       \
    X(MXAddArchProcessExtName, MXScanEntry_t)                   \
    X(MXAddProcessExcludeExtName, MXScanEntry_t)                \
    X(MXAddArchProcessExcludeExtName, MXScanEntry_t)            \
    X(MXClearProcessExtNameTable, MXScanEntry_t)                \
    X(MXClearArchProcessExtNameTable, MXScanEntry_t)            \
    X(MXDeleteArchProcessExtName, MXScanEntry_t)                \
    X(MXDeleteProcessExtName, MXScanEntry_t)                    \
    X(MXSetVirusHospitalPath, MXScanEntry_t)                    \
    X(MXActOnFile, MXScanEntry_t)                               \
    X(MXGetVirusAction, MXScanEntry_t)                          \
    X(MXScanFile, MXScanEntry_t)                                \
    X(MXSetCleanBackupFlag, MXScanEntry_t)                      \
    X(MXCopyFile, MXScanEntry_t)                                \
    X(MXGetVirusPatternInfoEx, MXGetVirusPatternInfoEx_t)       \
    X(MXFindNewestPattern, MXScanEntry_t)                       \
    X(MXGetConfig, MXScanEntry_t)                               \
    X(MXSetConfig, MXScanEntry_t)                               \
    X(MXGetLastPattern, MXGetLastPattern_t)

#endif
