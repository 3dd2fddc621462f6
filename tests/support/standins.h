// Test-side control of the stand-ins, for tests running in the sandbox with
// the build installed.
#ifndef VNLX_TESTS_STANDINS_H
#define VNLX_TESTS_STANDINS_H

#include "common/paths.h"
#include "platform/fake-entity/entity_records.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// The stand-in agent host. Its console (which must stay empty) goes to
// consolePath().
class EntityStandIn {
public:
    ~EntityStandIn() { stop(); }

    static std::string consolePath() { return "/run/vnlx-standins/entity.console"; }

    // Starts the installed program in the background and waits (at most 5 s)
    // until it listens. False when it did not come up.
    bool start()
    {
        std::filesystem::create_directories(ENTITY_RECORDS_DIR);
        std::filesystem::remove(ENTITY_READY_FILE);
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(consolePath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            char *argv[] = {const_cast<char *>("entity"), nullptr};
            execv(VNLX_ENTITY_PROGRAM, argv);
            _exit(127);
        }
        if (m_pid < 0)
            return false;
        for (int i = 0; i < 500; i++) {
            if (std::filesystem::exists(ENTITY_READY_FILE))
                return true;
            int status;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            pause(10);
        }
        stop(SIGKILL);
        return false;
    }

    // Ends it (SIGTERM, SIGKILL after 5 s) and returns its wait status, or
    // -1 when it was not running.
    int stop(int sig = SIGTERM)
    {
        if (m_pid <= 0)
            return -1;
        kill(m_pid, sig);
        int status = -1;
        for (int i = 0; i < 500; i++) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            pause(10);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

    pid_t pid() const { return m_pid; }

    // The messages received, in arrival order.
    static std::vector<std::string> messages()
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(ENTITY_RECORDS_DIR)) {
            std::string name = e.path().filename();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
            return std::stol(a) < std::stol(b);
        });
        std::vector<std::string> out;
        for (const std::string &name : names)
            out.push_back(readAll(std::string(ENTITY_RECORDS_DIR "/") + name));
        return out;
    }

    // Forget the recorded messages, reloads and unregistrations, and the
    // whole script.
    static void clear()
    {
        std::filesystem::create_directories(ENTITY_RECORDS_DIR);
        for (const auto &e : std::filesystem::directory_iterator(ENTITY_RECORDS_DIR))
            if (e.path().extension() == ".msg")
                std::filesystem::remove(e.path());
        std::filesystem::remove_all(ENTITY_ANSWERS_DIR);
        for (const char *f : {ENTITY_RELOADS_FILE, ENTITY_REGISTER_SWITCH,
                              ENTITY_UNREGISTER_CALLS, ENTITY_UNREGISTER_STATUS})
            std::filesystem::remove(f);
    }

    // The senders of the SIGHUPs the host has handled, in order.
    static std::vector<pid_t> reloads()
    {
        std::vector<pid_t> out;
        std::ifstream in(ENTITY_RELOADS_FILE);
        long pid;
        while (in >> pid)
            out.push_back(static_cast<pid_t>(pid));
        return out;
    }

    // Waits (real time, at most ms) until the host has handled n SIGHUPs.
    static bool waitForReloads(size_t n, long ms = 5000)
    {
        for (long i = 0; i < ms / 10; i++) {
            if (reloads().size() >= n)
                return true;
            pause(10);
        }
        return reloads().size() >= n;
    }

    // Whether a reload registers the agent (makes the activation flag) when
    // Agent.ini names a management server.
    static void setRegisterOnReload(bool on)
    {
        std::filesystem::create_directories(ENTITY_RECORDS_DIR);
        if (on)
            std::ofstream(ENTITY_REGISTER_SWITCH);
        else
            std::filesystem::remove(ENTITY_REGISTER_SWITCH);
    }

    // The exit status of "entity -U".
    static void setUnregisterStatus(int status)
    {
        std::filesystem::create_directories(ENTITY_RECORDS_DIR);
        std::ofstream(ENTITY_UNREGISTER_STATUS) << status << "\n";
    }

    // One line per run of "entity -U": its arguments, then
    // "LD_LIBRARY_PATH=<value>".
    static std::vector<std::string> unregisterCalls()
    {
        std::vector<std::string> out;
        std::ifstream in(ENTITY_UNREGISTER_CALLS);
        std::string line;
        while (std::getline(in, line))
            out.push_back(line);
        return out;
    }

    // The exact reply to messages whose operation has this ID.
    static void setAnswer(const std::string &id, const std::string &reply)
    {
        std::filesystem::create_directories(ENTITY_ANSWERS_DIR);
        std::ofstream(std::string(ENTITY_ANSWERS_DIR "/") + id, std::ios::binary) << reply;
    }

    // Messages whose operation has this ID get no answer at all.
    static void setSilent(const std::string &id)
    {
        std::filesystem::create_directories(ENTITY_ANSWERS_DIR);
        std::ofstream(std::string(ENTITY_ANSWERS_DIR "/") + id + ".silent");
    }

    static std::string readAll(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    static void pause(long ms)
    {
        timespec ts = {0, ms * 1000000L};
        nanosleep(&ts, nullptr);
    }

    pid_t m_pid = -1;
};

#endif
