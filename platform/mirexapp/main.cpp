// Stand-in for the scan application "mirexapp": it listens on the scan
// application's socket file, accepts every connection at once, reads it to
// its end and records what arrived (mirexapp_records.h). It records how it
// was started and keeps a pid file in /var/run while it runs. It prints
// nothing on the console. SIGTERM or SIGINT stops it, and so does an ABORT
// message (unless told to ignore it) or, when told, a REINIT message; it then
// removes its pid file, its socket file and its ready marker and ends with 0.
// Its switch "-D" is accepted and recorded; the stand-in has no use for it.
#include "common/dbglog.h"
#include "common/paths.h"
#include "frontend/ipc.h"
#include "platform/mirexapp/mirexapp_records.h"
#include "platform/standin_files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t s_stop = 0;

void onStop(int)
{
    s_stop = 1;
}

// The stop signals stay blocked except while the stand-in waits for a
// connection (pselect), so that a stop arriving just before that wait still
// ends it instead of being noticed only at the next connection.
sigset_t catchStopSignals()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &stops, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return waiting;
}

std::string recordPath(int number)
{
    char path[256];
    snprintf(path, sizeof path, MIREXAPP_RECORD_FORMAT, number);
    return path;
}

// Numbering goes on after the records of an earlier run.
int nextNumber()
{
    int n = 1;
    while (access(recordPath(n).c_str(), F_OK) == 0)
        n++;
    return n;
}

// The record appears whole under its name; its index line follows.
void record(int number, const void *bytes, size_t count)
{
    std::string path = recordPath(number);
    // An empty connection leaves no message, only an empty record.
    const std::string text = bytes ? std::string(static_cast<const char *>(bytes), count) : "";
    if (!writeFileAtomically(path, text)) {
        g_dbglog->errorLog("mirexapp: cannot record %s", path.c_str());
        return;
    }
    FILE *index = fopen(MIREXAPP_INDEX_FILE, "ae");
    bool ok = index && fprintf(index, "%04d %zu\n", number, count) > 0;
    if (index)
        ok = fclose(index) == 0 && ok;
    if (!ok)
        g_dbglog->errorLog("mirexapp: cannot append to %s", MIREXAPP_INDEX_FILE);
}

bool markReady()
{
    int fd = open(MIREXAPP_READY_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Whether a received message ends the scan application.
bool endsRun(const IpcMsg *msg)
{
    if (!msg)
        return false;
    if (msg->msgNo == IPC_MSG_ABORT)
        return access(MIREXAPP_IGNORE_ABORT, F_OK) != 0;
    if (msg->msgNo == IPC_MSG_REINIT)
        return access(MIREXAPP_EXIT_ON_REINIT, F_OK) == 0;
    return false;
}

bool recordStart(int argc, char **argv)
{
    std::string text = "pid " + std::to_string(getpid()) + "\n";
    char cwd[4096];
    text += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "") + "\n";
    for (int i = 0; i < argc; i++)
        text += std::string("arg ") + argv[i] + "\n";
    char path[256];
    snprintf(path, sizeof path, MIREXAPP_START_FORMAT, static_cast<int>(getpid()));
    return writeFileAtomically(path, text);
}

// The pid file holds the pid without a line end.
bool writePidFile()
{
    return writeFileAtomically(MIREXAPP_PID_FILE, std::to_string(getpid()));
}

void removePidFile()
{
    FILE *in = fopen(MIREXAPP_PID_FILE, "re");
    if (!in)
        return;
    char text[32] = {0};
    size_t n = fread(text, 1, sizeof text - 1, in);
    fclose(in);
    text[n] = '\0';
    if (std::to_string(getpid()) == text)
        unlink(MIREXAPP_PID_FILE);
}

int serve(CIpc &ipc, const sigset_t &waiting)
{
    int number = nextNumber();
    while (!s_stop) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ipc.getSock(), &readable);
        if (pselect(ipc.getSock() + 1, &readable, nullptr, nullptr, nullptr, &waiting) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (!ipc.eventFromClient(&readable) || !ipc.recvFromClient())
            continue;
        record(number++, ipc.getRecvedMsg(), static_cast<size_t>(ipc.getRecvedSize()));
        if (endsRun(ipc.getRecvedMsg()))
            break;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    g_dbglog = new CDbgLog("vnlx_mirexapp", 0, LOG_LOCAL3);
    const sigset_t waiting = catchStopSignals();
    int rc = 1;
    {
        CIpc ipc;
        if (makeRecordsDir(MIREXAPP_RECORDS_DIR) && recordStart(argc, argv) &&
            ipc.connectFromClient(IPC_SOCKID_HOST, 0) >= 0) {
            if (writePidFile() && markReady())
                rc = serve(ipc, waiting);
            removePidFile();
            unlink(MIREXAPP_READY_FILE);
            ipc.closeSocket();
            uint16_t port = 0;
            if (ipc.getSockPortNum(IPC_SOCKID_HOST, 0, &port) == 0) {
                char path[1024];
                snprintf(path, sizeof path, VNLX_IPC_SOCK_FORMAT, VNLX_PROG_DIR, port);
                unlink(path);
            }
        }
    }
    delete g_dbglog;
    g_dbglog = nullptr;
    return rc;
}
