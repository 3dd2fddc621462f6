#include "common/inifile.h"

#include "common/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Lines are taken in pieces as a 512-byte fgets buffer delivers them; a
// longer line is seen as several.
const size_t kLineBuffer = 512;

// The next piece of the file: up to and including '\n', at most 511
// characters. False at end of file (or on a read error; see ferror).
bool nextPiece(FILE *f, std::string &piece)
{
    piece.clear();
    int c;
    while (piece.size() < kLineBuffer - 1 && (c = getc(f)) != EOF) {
        piece.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !piece.empty();
}

// True when the physical line goes on past this piece.
bool lineContinues(FILE *f, const std::string &piece)
{
    if (piece.empty() || piece.back() == '\n')
        return false;
    int c = getc(f);
    if (c == EOF)
        return false;
    ungetc(c, f);
    return true;
}

// A section header starts with '[' and holds a ']'; the name lies between.
bool headerName(const std::string &piece, std::string &name)
{
    const char *line = piece.c_str();
    if (line[0] != '[')
        return false;
    const char *end = strchr(line, ']');
    if (!end)
        return false;
    name.assign(line + 1, end);
    return true;
}

bool endsSection(const std::string &piece)
{
    return piece[0] == '[';
}

// For a key line of exactly `key`, the offset of its value; else npos.
size_t valueOffset(const std::string &piece, const char *key)
{
    const char *line = piece.c_str();
    const char *eq = strchr(line, '=');
    if (!eq)
        return std::string::npos;
    size_t keyLen = static_cast<size_t>(eq - line);
    if (strlen(key) != keyLen || strncmp(line, key, keyLen) != 0)
        return std::string::npos;
    return keyLen + 1;
}

bool hasLineBreak(const char *text)
{
    return strpbrk(text, "\r\n") != nullptr;
}

} // namespace

CIniFile::CIniFile(const std::string &path) : path(path) {}

CIniFile::~CIniFile() {}

std::string CIniFile::getString(const char *section, const char *key, const char *def)
{
    char buf[kLineBuffer] = {};
    if (readString(section, key, buf, sizeof buf, path.c_str()))
        return buf;
    return def ? def : "";
}

bool CIniFile::putString(const char *section, const char *key, const char *value)
{
    return writeString(section, key, value, path.c_str());
}

bool CIniFile::readString(const char *section, const char *key, char *buf, size_t size,
                          const char *path)
{
    if (!section || !key || !buf || !path || size == 0)
        return false;
    FILE *f = fopen(path, "r");
    if (!f)
        return false;

    std::string piece, name;
    bool inSection = false;
    bool found = false;
    while (nextPiece(f, piece)) {
        if (!inSection) {
            inSection = headerName(piece, name) && name == section;
            continue;
        }
        if (endsSection(piece))
            break;
        size_t at = valueOffset(piece, key);
        if (at == std::string::npos)
            continue;
        // The first matching key line decides. A value cut by the piece
        // limit does not fit the buffer either: handing out its first
        // part would pass a wrong value off as the stored one.
        const char *rest = piece.c_str() + at;
        size_t valueLen = strcspn(rest, "\r\n");
        if (strlen(rest) < size && valueLen > 0 && !lineContinues(f, piece)) {
            memcpy(buf, rest, valueLen);
            buf[valueLen] = '\0';
            found = true;
        }
        break;
    }
    fclose(f);
    return found;
}

bool CIniFile::writeString(const char *section, const char *key, const char *value,
                           const char *path)
{
    if (!section || !key || !value || !path)
        return false;
    // A line break would inject lines of its own into the file.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        return false;

    // Replace the file a symlink points to, not the symlink. Never creates
    // the file: callers rely on a missing file staying missing.
    const std::string target = resolvedPath(path);
    FILE *f = fopen(target.c_str(), "r+");
    if (!f)
        return false;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return false;
    }

    const std::string keyLine = std::string(key) + "=" + value + "\n";
    enum { Before, Inside, After } state = Before;
    bool equal = false;
    std::string out, piece, name;
    while (nextPiece(f, piece)) {
        if (state == Before) {
            out += piece;
            if (headerName(piece, name) && name == section)
                state = Inside;
            continue;
        }
        if (state == After) {
            out += piece;
            continue;
        }
        if (endsSection(piece)) {
            out += keyLine;
            out += piece;
            state = After;
            continue;
        }
        size_t at = valueOffset(piece, key);
        if (at == std::string::npos) {
            out += piece;
            continue;
        }
        // The whole old line is replaced, also past the piece limit, so no
        // tail of a long old value is left behind as a line of its own.
        std::string line = piece;
        while (lineContinues(f, piece) && nextPiece(f, piece))
            line += piece;
        std::string old = line.substr(at);
        if (!old.empty() && old.back() == '\n')
            old.pop_back();
        // The CR of a CRLF line counts: such a line is rewritten with LF.
        if (old == value) {
            equal = true;
            break;
        }
        out += keyLine;
        state = After;
    }
    bool readError = ferror(f) != 0;
    fclose(f);
    if (readError)
        return false;
    if (equal)
        return true;

    bool appended = state != After;
    if (appended) {
        // An appended line must not be glued onto a last line without LF.
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        if (state == Before)
            out += "[" + std::string(section) + "]\n";
        out += keyLine;
    }
    // Readable by its owner only, as the agent keeps it.
    if (!replaceFileContents(target, out.data(), out.size(), 0600, st.st_uid, st.st_gid))
        return false;
    return !appended;
}
