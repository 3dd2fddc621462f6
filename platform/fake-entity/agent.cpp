/*
 * Acts out the agent's side of two operations and writes each call to record files that can be
 * read back. reloadSettings logs the sending process. It creates the activate flag when the
 * register switch file exists and Agent.ini names a management server. unregisterAgent logs its
 * arguments and LD_LIBRARY_PATH, then returns an exit status read from a file, removing the
 * activate flag only when that status is 0. Every record line is appended with a single write.
 */
#include "platform/fake-entity/agent.h"

#include "common/paths.h"
#include "platform/fake-entity/entity_records.h"
#include "platform/standin_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One line in a single write, so that records of concurrent runs never
// interleave.
void appendLine(const char *path, const std::string &line)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    ssize_t n;
    // A write interrupted by a signal is repeated, so the line is not lost to EINTR.
    do
        n = write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    close(fd);
}

// The scripted exit status: a decimal number from 0 to 255, else 0.
int scriptedStatus()
{
    FILE *f = fopen(ENTITY_UNREGISTER_STATUS, "re");
    if (!f)
        return 0;
    char buf[32] = "";
    if (!fgets(buf, sizeof buf, f))
        buf[0] = '\0';
    fclose(f);
    char *end = nullptr;
    long v = strtol(buf, &end, 10);
    // Example: "7\n" gives 7, while "300", "-1", "abc" or an empty or missing file all give 0.
    if (end == buf || v < 0 || v > 255)
        return 0;
    return static_cast<int>(v);
}

// The management server named in the agent's settings: Agent.ini
// [Network] QKCM_Server; empty when there is none.
std::string managementServer()
{
    FILE *f = fopen(VNLX_AGENT_INI, "re");
    if (!f)
        return "";
    std::string server;
    bool inNetwork = false;
    char line[512];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '[') {
            // Any section header resets the flag, so the key is looked for only inside [Network].
            // It must start the line with no spaces around the equals sign.
            inNetwork = strncmp(line, "[Network]", 9) == 0;
            continue;
        }
        if (inNetwork && strncmp(line, "QKCM_Server=", 12) == 0) {
            server = line + 12;
            break;
        }
    }
    fclose(f);
    return server;
}

} // namespace

void reloadSettings(pid_t sender)
{
    if (access(ENTITY_REGISTER_SWITCH, F_OK) == 0 && !managementServer().empty()) {
        // Without O_TRUNC, an existing flag file is left as it is; only its presence matters.
        int fd = open(VNLX_AGENT_ACTIVATE_FLAG, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    appendLine(ENTITY_RELOADS_FILE, std::to_string(sender));
}

int unregisterAgent(int argc, char **args)
{
    makeRecordsDir(ENTITY_RECORDS_DIR);
    std::string line;
    for (int i = 0; i < argc; i++) {
        line += args[i];
        // Each argument is followed by a space, which also separates the last argument from
        // LD_LIBRARY_PATH.
        line += ' ';
    }
    const char *libs = getenv("LD_LIBRARY_PATH");
    line += "LD_LIBRARY_PATH=";
    line += libs ? libs : "";
    appendLine(ENTITY_UNREGISTER_CALLS, line);

    int status = scriptedStatus();
    if (status == 0)
        unlink(VNLX_AGENT_ACTIVATE_FLAG);
    return status;
}
