// Where the stand-in scan programs (vnlx_schedule_scan, vnlx_manual_scan)
// keep their records and take their switches from; shared with the tests.
//
//   <name>.<pid>.args    written at start: every argument, each followed by
//                        a NUL byte
//   <name>.<pid>.info    written at start: "pid N\nppid N\n"
//   <name>.<pid>.sigint  one line per SIGINT received: the sender's pid
//   <name>.ignore-sigint while it exists, SIGINT is recorded but does not
//                        end the program
//
// The program writes its pid file, /var/run/<name>.pid, without a line end
// once its start records are complete.
#ifndef VNLX_PLATFORM_SCANPROG_RECORDS_H
#define VNLX_PLATFORM_SCANPROG_RECORDS_H

#define SCANPROG_RECORDS_DIR "/run/vnlx-standins/scanprog"

#endif
