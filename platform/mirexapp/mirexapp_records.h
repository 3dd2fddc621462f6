// Where the stand-in scan application keeps its records; shared with the
// tests that read them.
//
//   ready       exists while the stand-in listens on its socket file
//   NNNN.bin    the bytes of one connection exactly as read to its end,
//               numbered 0001, 0002, ... in the order the connections came
//   index       one line per connection, "NNNN <byte count>\n", appended
//               once NNNN.bin is complete
//   start.<pid> written at start, before the pid file: "pid N\n", "cwd DIR\n",
//               then "arg TEXT\n" for each argument in order
//   ignore-abort     while it exists, ABORT is recorded but does not end it
//   exit-on-reinit   while it exists, REINIT ends it as ABORT does
//
// Its pid file is /var/run/mirexapp.pid, the pid without a line end; it is
// removed when the stand-in ends, if it still names it.
#ifndef VNLX_PLATFORM_MIREXAPP_RECORDS_H
#define VNLX_PLATFORM_MIREXAPP_RECORDS_H

#define MIREXAPP_RECORDS_DIR  "/run/vnlx-standins/mirexapp"
#define MIREXAPP_READY_FILE   MIREXAPP_RECORDS_DIR "/ready"
#define MIREXAPP_INDEX_FILE   MIREXAPP_RECORDS_DIR "/index"
#define MIREXAPP_RECORD_FORMAT MIREXAPP_RECORDS_DIR "/%04d.bin"
#define MIREXAPP_START_FORMAT MIREXAPP_RECORDS_DIR "/start.%d"
#define MIREXAPP_IGNORE_ABORT MIREXAPP_RECORDS_DIR "/ignore-abort"
#define MIREXAPP_EXIT_ON_REINIT MIREXAPP_RECORDS_DIR "/exit-on-reinit"
#define MIREXAPP_PID_FILE "/var/run/mirexapp.pid"

#endif
