// Single keys of the small "[section]" / "key=value" text files shared with
// the agent and the update library (Agent.ini, Product.ini, vmt.ini,
// uqcfg.ini). Every call opens, reads or rewrites and closes the file;
// nothing is cached.
//
// The format is deliberately plain, because the other programs that share
// these files read them the same way:
// - lines are taken in pieces of at most 511 characters (512-byte buffer);
// - a section header is a line starting with '[' that holds a ']'; its name
//   is the text up to the first ']'; any line starting with '[' ends the
//   section before it;
// - a key line holds '='; the key is everything before the first '=' (no
//   blanks trimmed), the value everything after it up to CR or LF;
// - section names and keys compare exactly; there are no comment lines;
// - only the first section of a name counts.
#ifndef VNLX_COMMON_INIFILE_H
#define VNLX_COMMON_INIFILE_H

#include <cstddef>
#include <string>

class CIniFile {
public:
    explicit CIniFile(const std::string &path);
    ~CIniFile();

    // The key's value, or `def` when the file, section or key is missing,
    // the value is empty or it does not fit a 512-byte buffer.
    std::string getString(const char *section, const char *key, const char *def);

    // Writes the key into this object's file (see writeString).
    bool putString(const char *section, const char *key, const char *value);

    // Copies the value of the first key line of the first section of that
    // name into `buf` (NUL-terminated). False when an argument is null, the
    // file cannot be read, the section or key is missing, the value is
    // empty, or the rest of the key line does not fit `size` bytes.
    bool readString(const char *section, const char *key, char *buf, size_t size,
                    const char *path);

    // Sets the key: replaces its line in place, inserts it before the next
    // section's header, or appends it (with a "[section]" line when the
    // section is missing). An equal value leaves the file untouched. A
    // changed file is replaced whole and atomically with mode 0600 and the
    // old owner; on any failure the old file stays as it was.
    // True when the key was found or inserted inside its section; false
    // when it was appended, when an argument is null or holds CR or LF,
    // when the file is missing (it is never created) or on any error.
    bool writeString(const char *section, const char *key, const char *value,
                     const char *path);

private:
    std::string path;
};

#endif
