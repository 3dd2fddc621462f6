// Running another program without a shell in between.
#ifndef VNLX_COMMON_RUN_PROGRAM_H
#define VNLX_COMMON_RUN_PROGRAM_H

// Runs file with the argument vector argv (argv[0] included, null at the
// end) and waits for it. A file name without '/' is looked up on PATH, as a
// shell would. Returns the wait status as system() does: -1 when no child
// could be started, 127 << 8 when the program could not be run.
int runProgram(const char *file, char *const argv[]);

#endif
