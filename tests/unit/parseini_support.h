// Shared by the tests of the configuration library binding: what the logger
// wrote, without the "[pid:tid] " prefix, and the binding's texts as values.
#ifndef VNLX_TESTS_PARSEINI_SUPPORT_H
#define VNLX_TESTS_PARSEINI_SUPPORT_H

#include "support/syslog_capture.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <syslog.h>
#include <vector>

// The logged lines at this priority (any priority when -1), prefix removed.
inline std::vector<std::string> loggedLines(int priority = -1)
{
    std::vector<std::string> out;
    for (const SyslogEvent &e : SyslogCapture::messages()) {
        if (priority != -1 && e.priority != priority)
            continue;
        size_t end = e.text.find("] ");
        out.push_back(end == std::string::npos ? e.text : e.text.substr(end + 2));
    }
    return out;
}

// Frees a text the binding handed out; nullopt for null.
inline std::optional<std::string> take(char *text)
{
    if (!text)
        return std::nullopt;
    std::string out = text;
    free(text);
    return out;
}

#endif
