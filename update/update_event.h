// The outcome of one update attempt as a System log entry, reported to the
// agent host first.
#ifndef VNLX_UPDATE_UPDATE_EVENT_H
#define VNLX_UPDATE_UPDATE_EVENT_H

#include <cstdint>

// Kind texts of the event; the first argument of WriteUpdateSystemLog.
#define UPDATE_EVENT_SUCCESS       "Updraft Success"
#define UPDATE_EVENT_FAIL          "Updraft Fail"
#define UPDATE_EVENT_NOT_COMPLETED "Updraft not completed"

// Sends NotifyCMUpdateResult for the three kind texts (any other text
// sends nothing), then writes one System entry: "description1" the kind
// text, "REASON_CODE_DESCRIPTION" the message, "REASON_CODE_SYMBOL"
// "Updraft download", the host's time zone and daylight-saving state, the
// product's fixed codes, no "description2". The log object's locale and
// code page follow LANG (4 for "ja_JP...", else 18; "LATIN_1" when unset).
//
// Blocks one to ten seconds for the notification. When the log library
// cannot be initialised it prints two lines on standard output and writes
// no entry; the caller goes on with the rest of the run.
void WriteUpdateSystemLog(const char *kindText, const char *message, bool scheduled,
                          uint16_t componentMask);

#endif
