// Starts and stops the stand-in scan application and reads what it recorded
// (layout in platform/mirexapp/mirexapp_records.h). Waits are real time, so
// they also hold under the virtual clock.
#ifndef VNLX_TESTS_STANDINS_MIREXAPP_H
#define VNLX_TESTS_STANDINS_MIREXAPP_H

#include "common/paths.h"
#include "platform/mirexapp/mirexapp_records.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct MirexappRecord {
    int number = 0;
    size_t count = 0;       // the byte count of the index line
    std::string bytes;      // the record file
};

class MirexappStandin {
public:
    static std::string program() { return VNLX_PROG_DIR "/mirexapp"; }

    // Forget every record (the stand-in numbers on from what is left).
    static void clear()
    {
        for (const MirexappRecord &r : records())
            unlink(path(r.number).c_str());
        unlink(MIREXAPP_INDEX_FILE);
    }

    // Every completed record, in arrival order.
    static std::vector<MirexappRecord> records()
    {
        std::vector<MirexappRecord> out;
        std::ifstream index(MIREXAPP_INDEX_FILE);
        std::string line;
        while (std::getline(index, line)) {
            MirexappRecord r;
            std::istringstream fields(line);
            if (!(fields >> r.number >> r.count))
                continue;
            std::ifstream in(path(r.number), std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            r.bytes = all.str();
            out.push_back(r);
        }
        return out;
    }

    // Starts the installed stand-in and waits until it listens; -1 when it
    // does not come up within timeoutMs.
    static pid_t start(int timeoutMs = 10000)
    {
        unlink(MIREXAPP_READY_FILE);
        pid_t pid = fork();
        if (pid == 0) {
            std::string prog = program();
            char *argv[] = { const_cast<char *>(prog.c_str()), nullptr };
            execv(argv[0], argv);
            _exit(127);
        }
        if (pid < 0)
            return -1;
        if (!waitFor([] { return access(MIREXAPP_READY_FILE, F_OK) == 0; }, timeoutMs)) {
            stop(pid);
            return -1;
        }
        return pid;
    }

    // SIGTERM, then the wait status (-1 when it could not be reaped).
    static int stop(pid_t pid)
    {
        int status = -1;
        kill(pid, SIGTERM);
        if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        return status;
    }

    static bool waitForRecords(size_t n, int timeoutMs = 10000)
    {
        return waitFor([n] { return records().size() >= n; }, timeoutMs);
    }

    template <typename Pred>
    static bool waitFor(Pred done, int timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    static std::string path(int number)
    {
        char buf[256];
        snprintf(buf, sizeof buf, MIREXAPP_RECORD_FORMAT, number);
        return buf;
    }
};

#endif
