// Reads what the preloaded syslog shim recorded in $VNLX_SYSLOG_CAPTURE.
#ifndef VNLX_TESTS_SYSLOG_CAPTURE_H
#define VNLX_TESTS_SYSLOG_CAPTURE_H

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

struct SyslogEvent {
    std::string kind;      // "openlog", "syslog" or "closelog"
    std::string ident;     // openlog only
    int option = 0;        // openlog only
    int facility = 0;      // openlog: as given; syslog: the one in force
    int priority = -1;     // syslog only
    std::string text;      // syslog only, unescaped
};

class SyslogCapture {
public:
    // Returns an empty string when VNLX_SYSLOG_CAPTURE is unset; clear and events then open an
    // empty path, which fails, so events returns nothing.
    static std::string path()
    {
        const char *p = getenv("VNLX_SYSLOG_CAPTURE");
        return p ? p : "";
    }

    // Forget everything recorded so far.
    static void clear() { std::ofstream(path(), std::ios::trunc); }

    // Each line is split into at most four tab-separated fields, so a message text may itself hold
    // tabs. A line of another kind, or with fewer fields, still yields an event with only kind
    // set. Example: "syslog\t19\t3\tA\\nB" gives facility 19, priority 3 and text "A", newline,
    // "B".
    static std::vector<SyslogEvent> events()
    {
        std::vector<SyslogEvent> out;
        std::ifstream in(path());
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f = split(line, 4);
            SyslogEvent e;
            e.kind = f[0];
            if (e.kind == "openlog" && f.size() == 4) {
                e.ident = f[1];
                e.option = std::atoi(f[2].c_str());
                e.facility = std::atoi(f[3].c_str());
            } else if (e.kind == "syslog" && f.size() == 4) {
                e.facility = std::atoi(f[1].c_str());
                e.priority = std::atoi(f[2].c_str());
                e.text = unescape(f[3]);
            }
            out.push_back(e);
        }
        return out;
    }

    // Only the messages, in order.
    static std::vector<SyslogEvent> messages()
    {
        std::vector<SyslogEvent> out;
        for (const SyslogEvent &e : events())
            if (e.kind == "syslog")
                out.push_back(e);
        return out;
    }

private:
    // Splits only at the first max-1 tabs and keeps the rest, tabs included, as the last field. At
    // least one field always comes back, so f[0] exists even for an empty line. Example: max 4 on
    // "a\tb\tc\td\te" gives a, b, c and "d\te".
    static std::vector<std::string> split(const std::string &line, size_t max)
    {
        std::vector<std::string> f;
        size_t start = 0;
        while (f.size() + 1 < max) {
            size_t tab = line.find('\t', start);
            if (tab == std::string::npos)
                break;
            f.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        f.push_back(line.substr(start));
        return f;
    }

    // A backslash makes the next character literal, except that "\n" becomes a newline; a lone
    // backslash at the end is kept as it is.
    static std::string unescape(const std::string &s)
    {
        std::string out;
        for (size_t i = 0; i < s.size(); i++) {
            if (s[i] == '\\' && i + 1 < s.size()) {
                out += s[i + 1] == 'n' ? '\n' : s[i + 1];
                i++;
            } else {
                out += s[i];
            }
        }
        return out;
    }
};

#endif
