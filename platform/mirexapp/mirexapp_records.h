// Where the stand-in scan application keeps its records; shared with the
// tests that read them.
//
//   ready       exists while the stand-in listens on its socket file
//   NNNN.bin    the bytes of one connection exactly as read to its end,
//               numbered 0001, 0002, ... in the order the connections came
//   index       one line per connection, "NNNN <byte count>\n", appended
//               once NNNN.bin is complete
#ifndef VNLX_PLATFORM_MIREXAPP_RECORDS_H
#define VNLX_PLATFORM_MIREXAPP_RECORDS_H

#define MIREXAPP_RECORDS_DIR  "/run/vnlx-standins/mirexapp"
#define MIREXAPP_READY_FILE   MIREXAPP_RECORDS_DIR "/ready"
#define MIREXAPP_INDEX_FILE   MIREXAPP_RECORDS_DIR "/index"
#define MIREXAPP_RECORD_FORMAT MIREXAPP_RECORDS_DIR "/%04d.bin"

#endif
