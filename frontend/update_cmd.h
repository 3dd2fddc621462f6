// The update commands: the scheduled update (-p) with its retries while the
// agent host lives, and the manual update (-u), both guarded against a
// second update running at the same time.
#ifndef VNLX_FRONTEND_UPDATE_CMD_H
#define VNLX_FRONTEND_UPDATE_CMD_H

class CConfig;
class CControl;

// True when another vnlxmain process runs "-u" or "-p"; its id is printed
// and logged, and "duplicate_update.txt" is left behind when the starting
// update came from the web console. Both markers are removed first.
bool IsAnotherUpdateRunning();
// "cgi_update.txt" exists.
bool HasCgiUpdateMarker();
// With touch, creates "duplicate_update.txt".
void TouchDuplicateUpdateMarker(bool touch);

// The bodies of -p and -u; both end with 0.
int ScheduledUpdate(CControl &control, CConfig &config);
int ManualUpdate(CControl &control, CConfig &config);

#endif
