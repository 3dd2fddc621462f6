// Test-side control of the log-writer stand-in: its call records, its
// failures on request, and the entries of its text logs.
#ifndef VNLX_TESTS_STANDINS_JOTWTR_H
#define VNLX_TESTS_STANDINS_JOTWTR_H

#include "platform/libjotwtr/jotwtr_records.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct JotwtrStandIn {
    // Starts the records afresh, with no failure requested.
    static void reset()
    {
        std::filesystem::create_directories(JOTWTR_RECORDS_DIR);
        std::filesystem::remove(JOTWTR_CALLS_FILE);
        std::filesystem::remove(JOTWTR_FAIL_FILE);
    }

    // Each line one request, as jotwtr_records.h describes.
    static void fail(const std::string &requests)
    {
        std::ofstream(JOTWTR_FAIL_FILE, std::ios::trunc) << requests;
    }

    static std::vector<std::string> calls() { return lines(JOTWTR_CALLS_FILE); }

    // The calls named name, in order, arguments included.
    static std::vector<std::string> calls(const std::string &name)
    {
        std::vector<std::string> out;
        for (const std::string &c : calls())
            if (c == name || c.compare(0, name.size() + 1, name + "\t") == 0)
                out.push_back(c);
        return out;
    }

    // The entries of one daily file: each line's fields after its time
    // stamp (id=, level=, version=, then the attributes).
    static std::vector<std::vector<std::string>> entries(const std::string &file)
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string &line : lines(file)) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
                fields.push_back(line.substr(start, tab - start));
            fields.push_back(line.substr(start));
            fields.erase(fields.begin());
            out.push_back(fields);
        }
        return out;
    }

    static std::vector<std::string> lines(const std::string &path)
    {
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
};

#endif
