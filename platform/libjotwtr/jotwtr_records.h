// Where the log-writer stand-in keeps its records and takes its failures
// from; shared with the tests that read and steer it. Nothing is recorded
// unless the directory exists.
//
//   calls   one line per library call: the call's name and its arguments,
//           tab-separated; a null text shows as "(null)", a flag as 1 or 0
//   fail    one request a line: "<call>" makes every such call throw;
//           "<call> <first text argument>" only the calls with that
//           argument (the log name of GetTextLog and DeleteLogsByAge, the
//           attribute name of AddAttrib*); "other <call>" makes every
//           such call throw std::bad_alloc, an exception of another type
#ifndef VNLX_PLATFORM_JOTWTR_RECORDS_H
#define VNLX_PLATFORM_JOTWTR_RECORDS_H

#define JOTWTR_RECORDS_DIR "/run/vnlx-standins/jotwtr"
#define JOTWTR_CALLS_FILE  JOTWTR_RECORDS_DIR "/calls"
#define JOTWTR_FAIL_FILE   JOTWTR_RECORDS_DIR "/fail"

#endif
