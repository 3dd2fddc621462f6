// Where the stand-in configuration validator keeps its records and takes its
// switch from; shared with the tests.
//
//   calls    one line per run: its arguments, each preceded by a blank
//   status   when present, its decimal value (0-255) is the exit status
//            whatever the configuration holds
#ifndef VNLX_PLATFORM_XMLVALIDATOR_RECORDS_H
#define VNLX_PLATFORM_XMLVALIDATOR_RECORDS_H

#define XMLVALIDATOR_RECORDS_DIR "/run/vnlx-standins/xmlvalidator"
#define XMLVALIDATOR_CALLS_FILE XMLVALIDATOR_RECORDS_DIR "/calls"
#define XMLVALIDATOR_STATUS_FILE XMLVALIDATOR_RECORDS_DIR "/status"

#endif
