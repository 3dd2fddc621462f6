// The update commands: the scheduled update (-p) with its retries while the
// agent host lives, and the manual update (-u), both guarded against a
// second update running at the same time.
#ifndef VNLX_FRONTEND_UPDATE_CMD_H
#define VNLX_FRONTEND_UPDATE_CMD_H

#include <string>
#include <vector>

class CConfig;
class CControl;

// True when another vnlxmain process of root's runs "-u" or "-p" (processes
// of other users never count); its id is printed and logged, and
// "duplicate_update.txt" is left behind when the starting update came from
// the web console. Both markers are removed first.
bool IsAnotherUpdateRunning();
// "-u" or "-p" when a command line reads as an update of vnlxmain: read as
// a process list shows it, a line holding "grep" never does, the program
// word must contain "vnlxmain" and the next word be exactly the option;
// else "".
std::string UpdateOptionOf(const std::vector<std::string> &args);
// The -p retry interval in seconds, for an interval in minutes: 0 for none
// or a negative one, at most UINT_MAX.
unsigned RetryWaitSeconds(long long minutes);
// "cgi_update.txt" exists.
bool HasCgiUpdateMarker();
// With touch, creates "duplicate_update.txt": only as a regular file, never
// through a link in its place.
void TouchDuplicateUpdateMarker(bool touch);

// The bodies of -p and -u; both end with 0.
int ScheduledUpdate(CControl &control, CConfig &config);
int ManualUpdate(CControl &control, CConfig &config);

#endif
