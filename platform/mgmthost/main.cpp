// The agent host's module mode: loads a command module by path, binds it
// through its entry table, attaches and initialises it, runs the commands
// of a fixture file and detaches it, recording what it did (mgmthost.h).
//
// Fixture lines:
//   complete <slot> <state> <ms>   set a tracking slot when the virtual
//                                  clock reaches ms
//   command <code>                 start a command's message
//   item <id> <W|I16|U16|I32|U32> <value>
//                                  add an item (a wide text runs to the end
//                                  of the line)
//   group                          add item 51, the product's group bracket
//   end                            hand the message to the module
//   active <ms>                    run the active state until the abort
//                                  flag, set when the clock reaches ms
#include "mgmtmodule/host_api.h"
#include "platform/mgmthost/mgmthost.h"
#include "platform/standin_files.h"
#include "common/dbglog.h"

#include <dlfcn.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Entry {
    void *modMain;
    void *commandList;
    void *cmdHandler;
    void *reserved;
};

typedef int (*ProLibInfoFn)(void *, Entry *);
typedef int (*ModMainFn)(unsigned short, void *);
typedef int (*CmdHandlerFn)(unsigned, void *, void *);

std::wstring widen(const std::string &text)
{
    std::wstring out;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    const char *p = text.c_str();
    size_t left = text.size();
    while (left > 0) {
        wchar_t w;
        size_t n = mbrtowc(&w, p, left, &state);
        if (n == (size_t)-1 || n == (size_t)-2 || n == 0)
            break;
        out += w;
        p += n;
        left -= n;
    }
    return out;
}

void pushItem(void *message, std::istringstream &in)
{
    unsigned id = 0;
    std::string type;
    in >> id >> type;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    long value = strtol(rest.c_str(), nullptr, 10);
    if (type == "W")
        En_Msg_Push_WString(message, id, widen(rest).c_str());
    else if (type == "I16")
        En_Msg_Push_Int16(message, id, (short)value);
    else if (type == "U16")
        En_Msg_Push_UInt16(message, id, (unsigned short)value);
    else if (type == "I32")
        En_Msg_Push_Int32(message, id, (int)value);
    else if (type == "U32")
        En_Msg_Push_UInt32(message, id, (unsigned)value);
}

void appendLines(std::string *out, const std::vector<std::string> &lines)
{
    for (const std::string &l : lines)
        *out += l + "\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    if (!makeRecordsDir(MGMTHOST_RECORDS_DIR))
        return 1;
    g_dbglog = new CDbgLog("entity", 0, LOG_LOCAL3);

    void *lib = dlopen(argv[1], RTLD_NOW);
    ProLibInfoFn entry = lib ? (ProLibInfoFn)dlsym(lib, "PL_ProLibInfo") : nullptr;
    Entry table = {};
    if (!entry || entry(lib, &table) != 0 || !table.modMain || !table.cmdHandler) {
        delete g_dbglog;
        return 1;
    }
    ModMainFn modMain = (ModMainFn)table.modMain;
    CmdHandlerFn cmdHandler = (CmdHandlerFn)table.cmdHandler;
    mgmtHost().trackStates = (int *)dlsym(lib, "cmd_track_states");

    std::string records;
    modMain(0, nullptr);
    modMain(1, nullptr);

    std::ifstream fixture(argv[2]);
    std::string line;
    void *message = nullptr;
    unsigned code = 0;
    while (std::getline(fixture, line)) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "complete") {
            ScheduledAction a = {0, 0, 0};
            in >> a.slot >> a.state >> a.atMs;
            mgmtHost().schedule.push_back(a);
        } else if (word == "command") {
            in >> code;
            if (message)
                En_Msg_CloseHandle(message);
            message = mgmtHostNewMessage();
        } else if (word == "item" && message) {
            pushItem(message, in);
        } else if (word == "group" && message) {
            unsigned char none = 0;
            En_Msg_Push_Byte(message, 51, &none, 1);
        } else if (word == "end" && message) {
            size_t before = mgmtHost().sent.size();
            int r = cmdHandler(code, message, nullptr);
            records += "command " + std::to_string(code) + " result " + std::to_string(r) + "\n";
            for (size_t i = before; i < mgmtHost().sent.size(); i++) {
                const SentRecord &s = mgmtHost().sent[i];
                records += "sent " + std::to_string(s.a) + " " + std::to_string(s.b) + "\n";
                appendLines(&records, mgmtHostDescribe(s.items));
            }
            // An agent event fills the host's own message.
            HostMessage *m = mgmtHostMessage(message);
            if (m->items.size() > m->popNext) {
                records += "message\n";
                appendLines(&records,
                            mgmtHostDescribe(std::vector<HostItem>(m->items.begin() + m->popNext,
                                                                   m->items.end())));
            }
            records += "\n";
            En_Msg_CloseHandle(message);
            message = nullptr;
        } else if (word == "active") {
            ScheduledAction a = {0, -1, 0};
            in >> a.atMs;
            mgmtHost().schedule.push_back(a);
            modMain(2, nullptr);
        }
    }
    if (message)
        En_Msg_CloseHandle(message);
    modMain(3, nullptr);
    modMain(4, nullptr);

    std::string calls, sleeps;
    appendLines(&calls, mgmtHost().calls);
    for (unsigned long ms : mgmtHost().sleeps)
        sleeps += std::to_string(ms) + "\n";
    bool ok = writeFileAtomically(MGMTHOST_RECORDS_DIR "/records", records) &&
              writeFileAtomically(MGMTHOST_RECORDS_DIR "/calls", calls) &&
              writeFileAtomically(MGMTHOST_RECORDS_DIR "/sleeps", sleeps);
    delete g_dbglog;
    g_dbglog = nullptr;
    return ok ? 0 : 1;
}
