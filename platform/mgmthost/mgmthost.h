// Stand-in for the management-agent host's side of the command module: it
// defines every name of mgmtmodule/host_api.h, builds real messages of
// typed items and groups, records what the module pushes, sends and asks
// for, and acts on the control classes by recording the calls. Tests steer
// it through `mgmtHost()` and read what happened there.
//
// Time: CApr::Sleep advances a virtual clock and waits nothing (or a
// fraction of the wait, see realSleepDivisor); scheduled actions (a slot
// set to a state, the abort flag) happen when the virtual clock reaches
// their time, as if another host thread had acted meanwhile.
//
// Threads: like the real host, the stand-in may be entered from several
// threads at once; its recorded state is guarded inside, so tests read
// mgmtHost() only while no command runs.
#ifndef VNLX_PLATFORM_MGMTHOST_H
#define VNLX_PLATFORM_MGMTHOST_H

// The program `mgmthost <module> <fixture>` loads a module as the agent
// host does and runs the fixture's commands through it (see main.cpp for
// the fixture's lines). It records here:
//   records   per command "command <code> result <r>", then every record
//             sent ("sent <a> <b>" and its lines) and, for an agent event,
//             the host's message as the module left it ("message" and its
//             lines); a blank line after each
//   calls     every call the module made into the host, one per line; a
//             push or send without a message as "message call with a null
//             handle"
//   sleeps    every CApr::Sleep in ms, one per line
#define MGMTHOST_RECORDS_DIR "/run/vnlx-standins/mgmthost"
// Where the program is installed.
#define MGMTHOST_PROGRAM "/opt/Corvane/VarnellLinux/VNLX.mirexapp/mgmthost"

#include <cstdint>
#include <string>
#include <vector>

struct HostItem {
    enum Kind { Value, GroupOpen, GroupClose };
    Kind kind = Value;
    unsigned id = 0;
    unsigned type = 0;       // ItemType; for a blob the type it was given
    bool null = false;       // a null value was pushed
    bool blob = false;       // pushed with En_Msg_Push_Blob
    std::vector<unsigned char> bytes;   // the value as the host stores it
};

struct HostMessage {
    std::vector<HostItem> items;
    size_t popNext = 0;
};

struct SentRecord {
    int a = 0;
    int b = 0;
    std::vector<HostItem> items;
};

struct ScheduledAction {
    unsigned long long atMs;
    int slot;                // -1: set the abort flag
    int state;
};

struct MgmtHostState {
    // What the module did.
    std::vector<SentRecord> sent;
    std::vector<std::string> calls;        // "ServiceManager::startScanning()", ...
    std::vector<unsigned long> sleeps;     // every CApr::Sleep, in ms
    unsigned long long nowMs = 0;          // the virtual clock
    int openHandles = 0;

    // How the host answers.
    bool hasGuid = true;
    std::string guid = "11111111-2222-3333-4444-555555555555";
    int sendResult = 0;
    int encryptResult = -1;                // -1: the stand-in's own protection
    int updateRunning = 0;
    bool mirexappUp = true;
    bool realtimeResult = true;
    int manualScanChecksRunning = 0;       // checkProcess says "running" this often
    int startBlockingResult = 0;
    int stopOpsResult = 0;
    int validateResult = -1;               // -1: parse the file; else this result
    std::vector<int> validateSequence;     // consumed first when not empty
    int backupResult = 1;
    int rollbackResult = 1;
    bool replicationAccept = true;
    int flushFailures = 0;
    std::vector<ScheduledAction> schedule;
    unsigned realSleepDivisor = 0;         // 0: no real wait; n: wait ms / n
    // checkUpdateProcess waits (real time, at most checkUpdateWaitMs) until
    // this many callers are inside it: commands on several threads then
    // all stand between their duplicate test and what follows it.
    int checkUpdateGathers = 0;
    unsigned checkUpdateWaitMs = 1000;
    // Non-zero: every En_Msg_Pop_Blob gives this result instead of an item;
    // after popFailureLimit such calls the stand-in gives up and reports
    // the end of the message.
    int popFailure = 0;
    int popFailureLimit = 100000;
    int popCalls = 0;
    // The next this many En_Msg_CreateHandle calls fail (no handle).
    int createFailures = 0;

    // Where the module's slot table is, for scheduled slot changes.
    int *trackStates = nullptr;
};

MgmtHostState &mgmtHost();
// Forget everything recorded and restore the default answers.
void mgmtHostReset();

// Builds a command message the way the host hands it to the module.
void *mgmtHostNewMessage();
HostMessage *mgmtHostMessage(void *handle);

// One line per item: "<id> <type> <value>", groups as "{ <id>" and "} <id>".
// Types: String, WString, Byte, Int16, UInt16, Int32, UInt32, Blob<type>;
// wide texts in UTF-8, a null value as "(null)".
std::vector<std::string> mgmtHostDescribe(const std::vector<HostItem> &items);

#endif
