// Where the stand-in console-port tool keeps its records and takes its exit
// status from; shared with the tests that read and steer it.
//
//   NNNN.args  one file per run, numbered 0001, 0002, ... in run order:
//              every argument (not the program name) followed by a NUL byte
//   status     written by a test: a number 0-255 to exit with, or
//              "signal:N" to die by signal N; absent means exit 0
#ifndef VNLX_PLATFORM_VNLXPORT_RECORDS_H
#define VNLX_PLATFORM_VNLXPORT_RECORDS_H

#define VNLXPORT_RECORDS_DIR   "/run/vnlx-standins/vnlxport"
#define VNLXPORT_RECORD_FORMAT VNLXPORT_RECORDS_DIR "/%04d.args"
#define VNLXPORT_STATUS_FILE   VNLXPORT_RECORDS_DIR "/status"

#endif
