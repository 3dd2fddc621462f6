// The interface between the product and the update library libqkupdraft.so:
// the entry points' types, the records handed across and their layouts, the
// callbacks, the property names and the result codes. The program's binding
// (updraft_loader.h) and the stand-in library both build on this header
// alone, so the two sides cannot drift apart.
//
// The library was built for the same x86-64 ABI as the program: integers
// are fixed-width, and a pointer inside a record is a full 64-bit pointer
// at an 8-byte aligned offset (never squeezed into a 32-bit slot).
#ifndef VNLX_UPDATE_QKUPDRAFT_API_H
#define VNLX_UPDATE_QKUPDRAFT_API_H

#include "common/config_records.h"

#include <stddef.h>
#include <stdint.h>

// File name of the library; the program looks for it in the install root.
#define QKU_LIBRARY_NAME "libqkupdraft.so"

// Property the binding sets right after a successful bind: the resolved
// directory the library was loaded from.
#define QKU_PROPERTY_LOADER_PATH "UpdraftPath_FromLoader"

// A generic argument of the entry points that this system never calls.
// Pointer-wide, so that an address passed through one is never cut.
typedef uintptr_t QkuWord;

// Library context, from QkuCreateContext; 0 is passed on like any other.
typedef int32_t QkuContext;

// Result codes. The library has many more (the update result texts give
// each one its message); these are the ones this system gives meaning to
// and the ones the stand-in library returns.
enum : int32_t {
    QKU_RESULT_SUCCESS = 0,
    QKU_RESULT_NOTHING_TO_UPDATE = 4,      // every requested component current
    QKU_RESULT_CANCELED = 10,
    QKU_RESULT_INVALID_PARAMETER = 12,     // also: operation not supported
    QKU_RESULT_NO_SOURCE = 13,             // empty source URL
    QKU_RESULT_INVALID_DESTINATION = 15,
    QKU_RESULT_FILE_ACCESS = 16,           // a source file cannot be read
    QKU_RESULT_PATCH_IN_PROGRESS = 25,
    QKU_RESULT_CONNECT_FAILED = 28,        // update server not reachable
    QKU_RESULT_SERVER_INI_NOT_FOUND = 34,  // source without its server.ini
    QKU_RESULT_SOURCE_NOT_FOUND = 35,      // source directory missing
    QKU_RESULT_BAD_URL = 43,               // unsupported protocol
    QKU_RESULT_SELF_UPDATED = 49,          // reload the library and retry
    QKU_RESULT_LOAD_FAILED = 53,           // the binding's own fallback
    QKU_RESULT_BAD_SERVER_INI = 54,        // server.ini malformed
    QKU_RESULT_DESTINATION_WRITE = 58,     // destination cannot be written
    QKU_RESULT_ENGINE_OLDER = 59,
};

// Option word bits that the library reads (the configuration's update
// option table names the rest).
enum : uint32_t {
    QKU_OPTION_DOWNLOAD_ONLY = 0x1,
    QKU_OPTION_NO_WAITING_RESULT = 0x10,
    QKU_OPTION_SOCKS = 0x10000,
    QKU_OPTION_HTTPS = 0x400000,           // the source URL is https
};

// UQComponentKind: what a request entry describes.
enum : int32_t {
    UQ_KIND_PRODUCT = 1,
    UQ_KIND_ENGINE = 2,
    UQ_KIND_PATTERN = 3,
};

// Entry states: 0 = to be updated; UQ_STATE_SKIP = leave alone.
enum : int32_t {
    UQ_STATE_UPDATE = 0,
    UQ_STATE_SKIP = 2,
};

// A component version, 12 bytes, passed and returned by value.
//   pattern: number = the pattern number (455700), build = reserved = 0;
//   engine:  number = major << 16 | minor, the minor digits right-padded to
//            four and read as hexadecimal ("9.5" and "9.500" both 0x5000),
//            build = the build number ("9.500-1001" or "9.500.1001": 1001);
//   product: number = the product version.
struct QkuVersionRecord {
    uint32_t number;
    uint32_t build;
    uint32_t reserved;
};

// UQComponentInfo: one entry of the update request. A request is four
// entries in one zero-filled array, in the order virus pattern, engine,
// product, spyware pattern. The library writes newVersion of the entries it
// looked at (the current version when it found nothing newer) and never
// touches the rest of the request. The 32-bit layout had the destination
// pointer in a 4-byte slot at offset 12; here that slot is padding and the
// pointer follows at 16, so every later field sits 8 bytes further on.
struct UQComponentInfo {
    int32_t kind;                    // UQ_KIND_*
    int32_t type;                    // pattern, engine or product type
    int32_t state;                   // UQ_STATE_*
    int32_t reserved0;               // zero
    UQDstInfo *dstInfo;              // where the component is installed
    QkuVersionRecord currentVersion; // installed version
    QkuVersionRecord newVersion;     // written by the library
    int32_t language;                // engine and product only, else 0
    int32_t platform;                // engine and product only, else 0
    uint8_t libraryArea[2356];       // zero; the library's own
};

enum { UQ_REQUEST_ENTRIES = 4 };
enum { UQ_ENTRY_VIRUS_PATTERN = 0, UQ_ENTRY_ENGINE = 1, UQ_ENTRY_PRODUCT = 2,
       UQ_ENTRY_SPYWARE_PATTERN = 3 };

// UQLastError, filled by QkuGetLastError: what the last update call of the
// context ended with. The message is NUL-terminated within its 264 bytes.
struct UQLastError {
    int16_t brief;                   // the result code
    int16_t reserved0;
    int32_t detail;                  // errno of the failed file operation, or 0
    char message[264];
};

// Progress statuses that the library reports to the progress callback,
// in the order of an update. detail carries the entry index for
// QKU_PROGRESS_COMPONENT and 0 otherwise.
enum : uint32_t {
    QKU_PROGRESS_START = 1,          // the source is being opened
    QKU_PROGRESS_SOURCE_READ = 2,    // the source's server.ini was read
    QKU_PROGRESS_COMPARED = 3,       // versions compared
    QKU_PROGRESS_DOWNLOAD = 4,       // copying to the work directory begins
    QKU_PROGRESS_DOWNLOADED = 5,     // every file is in the work directory
    QKU_PROGRESS_VERIFIED = 6,       // the copies are complete
    QKU_PROGRESS_INSTALL = 7,        // installing into the destination begins
    QKU_PROGRESS_INSTALLED = 8,      // every file is installed
    QKU_PROGRESS_COMPONENT = 9,      // one entry was updated (detail: index)
    QKU_PROGRESS_FAILED = 10,        // the update ends with an error
    QKU_PROGRESS_FINISHED = 11,      // the update ends with success
};

// Progress callback given to QkuUpdateEx; callbackValue is the value given
// to QkuUpdateEx next to it. The library ignores the result.
typedef int32_t QkuProgressCallback(uint32_t status, uint32_t detail, int32_t callbackValue);

// Called by QkuGetServer once for each other update server the library
// knows, with that server's URL and the context given to QkuGetServer.
// 1 = go on with the next server; 0 = stop.
typedef int32_t QkuGetServerCallback(const char *serverUrl, void *context);

// The 45 entry points, in lookup order. Words are QkuWord.
typedef const char *QkuGetVersion_t(void);
typedef int32_t QkuUpdate_t(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord);
typedef int32_t QkuDuplicate_t(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord,
                               QkuWord, QkuWord);
typedef int32_t QkuRollback_t(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord);
typedef int32_t QkuIsRollbackable_t(QkuWord, QkuWord);
typedef const char *QkuGetErrorString_t(QkuWord, QkuWord, QkuWord);
typedef int32_t QkuSetProperty_t(const char *name, const char *value);
typedef int32_t QkuGetConfig_t(QkuWord);
typedef int32_t QkuSetConfig_t(QkuWord);
typedef int32_t QkuGetRollbackInfo_t(QkuWord, QkuWord);
typedef void QkuGetServer_t(QkuGetServerCallback *callback, void *context);
// number, buffer, buffer length
typedef void QkuMakeVersionString_t(QkuWord, QkuWord, QkuWord);
// version text
typedef int32_t QkuMakeVersion_t(QkuWord);
typedef int32_t QkuClearCache_t(void);
typedef int32_t QkuGetPatternVer_t(QkuWord, QkuWord);
typedef int32_t QkuGetEngineVer_t(QkuWord, QkuWord, QkuWord);
typedef int32_t QkuGetPatternVerEx_t(QkuWord, QkuWord, QkuWord, QkuWord);
typedef int32_t QkuGetEngineVerEx_t(QkuWord, QkuWord, QkuWord, QkuWord);
typedef int32_t CreateServerIni_t(QkuWord, QkuWord, QkuWord);
typedef int32_t QkuGetPatchInfo_t(QkuWord, QkuWord, QkuWord, QkuWord);
typedef void SetImpersonateHandle_t(QkuWord);
typedef QkuContext QkuCreateContext_t(int32_t);
typedef void QkuReleaseContext_t(QkuContext);
typedef void QkuMakeVersionBuildString_t(QkuVersionRecord, char *buffer, int32_t length);
typedef QkuVersionRecord QkuMakeVersionBuild_t(const char *version);
typedef int32_t QkuUpdateEx_t(UQComponentInfo *request, int32_t count, UQSrcInfo *source,
                              uint32_t option, QkuProgressCallback *callback,
                              int32_t callbackValue, QkuContext context);
typedef int32_t QkuGetRollbackInfoEx_t(QkuWord, QkuWord, QkuWord);
typedef int32_t QkuRollbackEx_t(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord);
typedef int32_t QkuGetPatchInfoEx_t(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord);
// context, name, value
typedef int32_t QkuSetPropertyEx_t(QkuWord, QkuWord, QkuWord);
// context, name, buffer, buffer length
typedef int32_t QkuGetPropertyEx_t(QkuWord, QkuWord, QkuWord, QkuWord);
typedef int32_t QkuAddTrusted_t(QkuWord, QkuWord, QkuWord);
typedef int32_t QkuDelTrusted_t(QkuWord, QkuWord, QkuWord);
typedef int32_t QkuEnumTrustedInfo_t(QkuWord, QkuWord, QkuWord, QkuWord);
typedef int32_t QkuDmpTrusted_t(QkuWord, QkuWord);
typedef int32_t QkuClearCacheEx_t(QkuWord);
typedef void QkuGetLastError_t(UQLastError *error, QkuContext context);
typedef int32_t QkuDuplicateEx_t(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord,
                                 QkuWord);
typedef int32_t QkuGetUpdateInfo_t(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord,
                                   QkuWord);
typedef int32_t QkuGetServerInfo_t(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord);
// pattern number
typedef QkuVersionRecord QkuMakeMirexPtnVersion_t(QkuWord);
typedef void QkuMakeMirexPtnVersionString_t(QkuVersionRecord, char *buffer, int32_t length);
typedef int32_t QkuReloadSetting_t(void);
typedef int32_t QkuGetIncrementalInfo_t(QkuWord, QkuWord, QkuWord, QkuWord, QkuWord, QkuWord,
                                        QkuWord, QkuWord);
typedef int32_t QkuUnpublished_t(QkuWord, QkuWord);

// The 45 names in lookup order, for tables over all of them.
#define QKU_ENTRY_POINTS(X) \
    X(QkuGetVersion) X(QkuUpdate) X(QkuDuplicate) X(QkuRollback) X(QkuIsRollbackable) \
    X(QkuGetErrorString) X(QkuSetProperty) X(QkuGetConfig) X(QkuSetConfig) \
    X(QkuGetRollbackInfo) X(QkuGetServer) X(QkuMakeVersionString) X(QkuMakeVersion) \
    X(QkuClearCache) X(QkuGetPatternVer) X(QkuGetEngineVer) X(QkuGetPatternVerEx) \
    X(QkuGetEngineVerEx) X(CreateServerIni) X(QkuGetPatchInfo) X(SetImpersonateHandle) \
    X(QkuCreateContext) X(QkuReleaseContext) X(QkuMakeVersionBuildString) \
    X(QkuMakeVersionBuild) X(QkuUpdateEx) X(QkuGetRollbackInfoEx) X(QkuRollbackEx) \
    X(QkuGetPatchInfoEx) X(QkuSetPropertyEx) X(QkuGetPropertyEx) X(QkuAddTrusted) \
    X(QkuDelTrusted) X(QkuEnumTrustedInfo) X(QkuDmpTrusted) X(QkuClearCacheEx) \
    X(QkuGetLastError) X(QkuDuplicateEx) X(QkuGetUpdateInfo) X(QkuGetServerInfo) \
    X(QkuMakeMirexPtnVersion) X(QkuMakeMirexPtnVersionString) X(QkuReloadSetting) \
    X(QkuGetIncrementalInfo) X(QkuUnpublished)

#ifdef __cplusplus
static_assert(sizeof(QkuWord) == sizeof(void *), "QkuWord holds a pointer");
static_assert(sizeof(QkuVersionRecord) == 12, "QkuVersionRecord layout");
static_assert(offsetof(QkuVersionRecord, build) == 4, "QkuVersionRecord layout");
static_assert(offsetof(UQComponentInfo, state) == 8, "UQComponentInfo layout");
static_assert(offsetof(UQComponentInfo, dstInfo) == 16, "UQComponentInfo layout");
static_assert(offsetof(UQComponentInfo, currentVersion) == 24, "UQComponentInfo layout");
static_assert(offsetof(UQComponentInfo, newVersion) == 36, "UQComponentInfo layout");
static_assert(offsetof(UQComponentInfo, language) == 48, "UQComponentInfo layout");
static_assert(offsetof(UQComponentInfo, platform) == 52, "UQComponentInfo layout");
static_assert(offsetof(UQComponentInfo, libraryArea) == 56, "UQComponentInfo layout");
static_assert(sizeof(UQComponentInfo) == 2416, "UQComponentInfo layout");
static_assert(offsetof(UQLastError, detail) == 4, "UQLastError layout");
static_assert(offsetof(UQLastError, message) == 8, "UQLastError layout");
static_assert(sizeof(UQLastError) == 272, "UQLastError layout");
#endif

#endif
