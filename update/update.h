// One update of the product's components through the update library: the
// request from the update settings, the progress file, the other servers
// after a failure, the completion marker, the result files and events.
#ifndef VNLX_UPDATE_UPDATE_H
#define VNLX_UPDATE_UPDATE_H

#include "common/config.h"
#include "update/qkupdraft_api.h"

#include <cstdint>
#include <string>

// Components of an update (UpdateComponentMask). "UPDATE_PATTERN" in an
// update argument stands for both patterns (0x21).
enum : uint16_t {
    UPDATE_MASK_VIRUS_PATTERN = 0x01,
    UPDATE_MASK_ENGINE = 0x02,
    UPDATE_MASK_PRODUCT = 0x04,
    UPDATE_MASK_SPYWARE_PATTERN = 0x20,
};

// The update options handed to a run; the run reads only the component
// mask. Callers zero it and set nOption.
struct dInfo {
    uint16_t nOption;  // UpdateComponentMask bits
    uint16_t reserved;
};

// Option word bit the run always adds: the library returns without waiting
// for the result.
enum : uint32_t { NO_WAITING_RESULT = QKU_OPTION_NO_WAITING_RESULT, OPTION_SOCKS = QKU_OPTION_SOCKS };

class CUpdate {
public:
    CUpdate();
    virtual ~CUpdate();
    CUpdate(const CUpdate &) = delete;
    CUpdate &operator=(const CUpdate &) = delete;

    // Scheduled (ScheduledNOption) or manual (ManualNOption) update of the
    // configured components; *components receives the mask used.
    int update(CConfig *config, bool scheduled, int *components);
    // Manual update from "source|TYPE|TYPE..." (ParseUpdateArgument); the
    // source replaces the configured one in the configuration in memory.
    int update(CConfig *config, const char *argument, int *components);
    // The run, on its own copy of srcInfo (the record is left as it is):
    // -1 the library cannot be loaded; 4 nothing selected or
    // nothing to update; else the library's result (possibly another
    // server's).
    int update(UQInfo *uqInfo, UQSrcInfo *srcInfo, UQDstInfo *dstInfo, dInfo info, int option,
               bool scheduled);

    // Turns an update result code into the operator's message. The file
    // text replaces the content of VNLX_UPDATE_ERROR_FILE (which the web
    // console shows); at most length - 1 bytes of the caller text go into
    // buffer, and buffer[length - 1] is always NUL. Codes above 63 (and so
    // negative codes, taken as unsigned) read as 52. Code 0, and 4 or 6
    // with a mask naming no pattern or engine, choose no text: the file is
    // not touched and the buffer keeps what it held. The mask is the run's
    // component mask. Static so that the library callbacks can use it.
    static void UQCheckRetCode(unsigned int code, char *buffer, int length, uint16_t mask);
};

// The components of an update argument: fields separated by '|', empty
// ones skipped; the first is the source, each further one "UPDATE_PATTERN"
// (0x21), "UPDATE_ENGINE" (0x02) or "UPDATE_PRODUCT" (0x04), anything else
// logged and ignored. *source is empty when the argument names none.
uint16_t ParseUpdateArgument(const char *argument, std::string *source);

// Progress of the library, written as the progress file's step; always 1.
int32_t Progress_Callback(uint32_t status, uint32_t detail, int32_t callbackValue);
// Tries one other update server after a failure (context: the run's
// GetServerContext). 0 = stop (built-in server, or this one answered
// without failure), 1 = go on with the next.
int32_t GetServer_Callback(const char *serverUrl, void *context);

// The first step characters of "1234567890" (step clamped to 1..10) as
// the whole of VNLX_UPDATE_PROGRESS_FILE; nothing when it cannot be written.
void WriteProgress(int step);
// time(NULL) as "%ld" as the whole of VNLX_UPDATE_TIME_RECORD_FILE, under
// lockf on VNLX_UPDATE_TIME_RECORD_LOCK; without the lock, and an error
// logged, when that is not a regular file that can be opened.
void WriteUpdateTimeRecord();

// Replaces the content of VNLX_UPDATE_ERROR_FILE with the text; nothing
// happens when it cannot be written.
void WriteUpdateError(const char *text);

#endif
