// Scan-process control: starting, stopping, aborting and killing the scan
// programs and the scan application, and signalling the agent host.
//
// Processes are found through the system tools ("ps", "pidof"); only
// processes whose real user is root count, since other accounts may run
// programs of the same names. Every pid taken from a file or a tool's
// output is checked before it is signalled, and a process is signalled only
// while root runs it and /proc still names it as expected.
#ifndef VNLX_FRONTEND_PROCESS_H
#define VNLX_FRONTEND_PROCESS_H

#include <string>
#include <sys/types.h>

// Kinds of scan program (argument of IsOtherScanRunning).
const int SCAN_KIND_MANUAL = 0;
const int SCAN_KIND_SCHEDULED = 1;

// Longest directory a manual scan accepts.
const size_t MANUAL_SCAN_DIR_MAX = 1029;

// The scan-application pid table: 20 slots of 16 bytes, each holding the
// first 8 characters of a "ps ax" line of the scan application.
const int MIREXAPP_PID_SLOTS = 20;
const int MIREXAPP_PID_SLOT_SIZE = 16;
const int MIREXAPP_PID_KEY_LEN = 8;
const int MIREXAPP_WAIT_CYCLES = 30;

int IsOtherScanRunning(int kind);
int StopManualScan();
int StopScheduledScan();
void CollectMirexappPids();
void WaitMirexappExit();
int StartScheduledScan();
int StartManualScan();
int KillScanPrograms();
int KillAllMirexapp();
int IsMirexappPidRunning();
int HasLeftoverMirexapp();
// The scan application as started by -e: its path, relative to the program
// directory, and its first argument.
#define MIREXAPP_EXE_PATH "./mirexapp"
#define MIREXAPP_EXE_NAME "mirexapp"

// The start of the scan application after the cron refresh (-e): this
// process becomes "./mirexapp" with the arguments {"mirexapp"} or
// {"mirexapp", "-D"}. Returns only when refused (it is running or left over)
// or when the exec failed: -1.
int ExecMirexapp(bool withD);

// The product configuration validator's verdict: true when it ended with 0.
bool ConfigurationValidates();

// SIGHUP to the agent host (the last pid "pidof entity" prints): 0, or -1
// when it is not running or the signal fails.
int ReinitEntity();
bool IsEntityAlive();

// Exposed for tests: the pure parsers behind the helpers.

// A pid as written in a pid file or printed by a tool: the first line,
// digits only (trailing blanks and line end allowed), within pid_t, above 1
// and not this process. Anything else gives -1.
pid_t ParsePidText(const std::string &text);

// A "ps -ef" row whose program word (field 8) contains name: its PID
// (field 2), when that is a valid target as ParsePidText decides; else -1.
// Header lines, fragments and processes that only mention the name in an
// argument give -1.
pid_t ScanTargetFromPsLine(const std::string &line, const char *name);

// /proc/<pid>/comm without its line end; empty when unreadable.
std::string ProcessComm(pid_t pid);

// The first entry of /var/run (in sorted order) whose name contains
// "mirexapp.pid", as a full path; empty when there is none.
std::string FindMirexappPidFile(const char *dir);

#endif
