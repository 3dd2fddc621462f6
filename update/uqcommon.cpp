/*
 * Supplies path and text helpers that take double-byte code pages into account, plus a small heap
 * string. A process-wide code page, 0 until SetCodePage is called, decides which bytes are lead
 * bytes. IsDbcsTrailByte builds on that to tell a real separator from the second byte of a
 * double-byte character. ReplaceSeparator, JoinPath and GetFileNamePart rely on this so that they
 * leave such bytes alone. QkSimpleString keeps its length and capacity in a header placed just
 * before the text, inside a single calloc block.
 */
#include "update/uqcommon.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// With 0, no byte counts as a trail byte, so every separator byte is treated as a separator.
std::atomic<int> s_codePage{0};

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Copies at most size - 1 bytes of text (never past its NUL) and a NUL.
void copyCut(char *destination, const char *text, size_t size)
{
    // Precondition: size is at least 1, or size - 1 wraps. Every caller shown here ensures this.
    size_t n = strnlen(text, size - 1);
    memcpy(destination, text, n);
    destination[n] = '\0';
}

} // namespace

int GetCodePage()
{
    return s_codePage.load();
}

void SetCodePage(int codePage)
{
    s_codePage.store(codePage);
}

// Any code page other than the four listed has no lead bytes.
bool IsDbcsLeadByte(unsigned char byte)
{
    switch (GetCodePage()) {
    case 932:
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
        return byte >= 0x81 && byte <= 0xFE;
    default:
        return false;
    }
}

// Walks from the start, because whether a byte is a trail byte depends on every byte before it.
// With code page 932 and the text "\x95\x5C", 0x95 is a lead byte, so the 0x5C at offset 1 is a
// trail byte. A byte below 0x40 is never taken as a trail byte, so '/' never is.
bool IsDbcsTrailByte(const char *text, const char *position)
{
    if (!text || !position || position < text || GetCodePage() == 0 ||
        static_cast<unsigned char>(*position) < 0x40)
        return false;
    const char *p = text;
    while (p < position && *p) {
        if (IsDbcsLeadByte(static_cast<unsigned char>(*p))) {
            if (p + 1 == position)
                return true;
            if (!p[1])
                return false;  // a lead byte cut off by the end of the text
            p += 2;
        } else {
            p++;
        }
    }
    return false;
}

// Returns how many bytes were replaced. A byte equal to from is kept when it is a trail byte.
int ReplaceSeparator(char *text, char from, char to)
{
    if (!text)
        return 0;
    int count = 0;
    for (char *p = text; *p; p++) {
        if (*p == from && !IsDbcsTrailByte(text, p)) {
            *p = to;
            count++;
        }
    }
    return count;
}

// Returns 0 on success. Otherwise it returns the size needed, including the NUL, capped at
// INT_MAX. For example, "/opt/x" and "lib.so" need 6 + 6 + 2 = 14 bytes, giving "/opt/x/lib.so";
// with size 10 the result is 14 and the buffer holds the directory cut to 9 bytes.
int JoinPath(char *destination, int size, const char *directory, const char *name)
{
    if (!directory)
        directory = "";
    if (!name)
        name = "";
    // Drops a single leading separator of the name, so that "/a" does not produce a doubled
    // separator.
    if (isSeparator(*name))
        name++;
    const size_t nameLength = strlen(name);
    const size_t dirLength = strlen(directory);
    const bool unc = directory[0] == '\\' && directory[1] == '\\';
    const char separator = unc ? '\\' : '/';
    const char other = unc ? '/' : '\\';

    bool needSeparator = false;
    if (dirLength > 0) {
        const char *last = directory + dirLength - 1;
        // A final backslash that is really a trail byte does not end the directory, so a separator
        // is added.
        needSeparator = !isSeparator(*last) ||
                        (dirLength > 1 && IsDbcsTrailByte(directory, last));
    }
    const size_t needed = nameLength + dirLength + (needSeparator ? 2 : 1);
    // A null or non-positive buffer only asks for the size; nothing is written.
    if (size <= 0 || !destination)
        return needed > INT_MAX ? INT_MAX : static_cast<int>(needed);
    destination[size - 1] = '\0';
    if (needed > static_cast<size_t>(size)) {
        copyCut(destination, directory, static_cast<size_t>(size));
        return needed > INT_MAX ? INT_MAX : static_cast<int>(needed);
    }
    memcpy(destination, directory, dirLength);
    size_t at = dirLength;
    if (needSeparator)
        destination[at++] = separator;
    memcpy(destination + at, name, nameLength + 1);
    // Runs over the whole result, directory included. This is why LoadUpdateLibrary's appended
    // backslash turns into '/'.
    ReplaceSeparator(destination, other, separator);
    return 0;
}

// False on null arguments, on failure of realpath, or when the canonical path needs more than size
// - 1 bytes. In that case the buffer is left untouched.
bool ResolvePath(const char *path, char *buffer, size_t size)
{
    if (!path || !buffer || size == 0)
        return false;
    // realpath into a caller's buffer may write PATH_MAX bytes; let it
    // allocate and copy only what fits.
    char *resolved = realpath(path, nullptr);
    if (!resolved)
        resolved = realpath(path, nullptr);
    if (!resolved)
        return false;
    bool fits = strlen(resolved) < size;
    if (fits)
        strcpy(buffer, resolved);
    free(resolved);
    return fits;
}

// A null string sorts before any non-null one, and two nulls are equal. Case folding covers ASCII
// A to Z only. Bytes are compared as signed char, so bytes of 0x80 and above sort below ASCII. For
// example, ("ABC", "abd", false) gives 'c' - 'd' = -1.
int CompareText(const char *a, const char *b, bool caseSensitive)
{
    if (!a || !b)
        return (a ? 1 : 0) - (b ? 1 : 0);
    while (*a && *b) {
        if (*a != *b) {
            if (caseSensitive || lowerAscii(*a) != lowerAscii(*b))
                break;
        }
        a++;
        b++;
    }
    if (caseSensitive)
        return static_cast<signed char>(*a) - static_cast<signed char>(*b);
    return static_cast<signed char>(lowerAscii(*a)) - static_cast<signed char>(lowerAscii(*b));
}

bool EqualText(const char *a, const char *b, bool caseSensitive)
{
    return CompareText(a, b, caseSensitive) == 0;
}

// Returns the first offset of the pattern, or -1. An empty pattern matches at 0.
int FindText(const char *text, const char *pattern, bool caseSensitive)
{
    if (!text || !pattern)
        return -1;
    const size_t textLength = strlen(text);
    const size_t patternLength = strlen(pattern);
    if (patternLength > textLength || textLength > INT_MAX)
        return -1;
    // A copy is needed because each window is ended with a temporary NUL, which is restored at
    // once.
    char *copy = HeapCopy(text);
    if (!copy)
        return -1;
    int found = -1;
    for (size_t i = 0; i + patternLength <= textLength; i++) {
        char *window = copy + i;
        char saved = window[patternLength];
        window[patternLength] = '\0';
        bool equal = EqualText(window, pattern, caseSensitive);
        window[patternLength] = saved;
        if (equal) {
            found = static_cast<int>(i);
            break;
        }
    }
    free(copy);
    return found;
}

char *HeapCopy(const char *text)
{
    return text ? strdup(text) : nullptr;
}

// A null source counts as empty. It returns nullptr when the source was cut, although the
// destination still holds the cut copy.
char *BoundedCopy(char *destination, const char *source, size_t size)
{
    if (!destination || size == 0)
        return nullptr;
    if (!source)
        source = "";
    copyCut(destination, source, size);
    // A byte that is not NUL at the copied length means the source went on past what fit.
    return source[strlen(destination)] ? nullptr : destination;
}

// Returns where the appended text starts. It returns nullptr when the destination has no NUL
// within size, or already holds size - 1 bytes. For example, with size 8 and "abcdef", 1 byte of
// the source and a NUL are added.
char *BoundedAppend(char *destination, const char *source, size_t size)
{
    if (!destination || size == 0)
        return nullptr;
    const size_t length = strnlen(destination, size);
    if (length >= size - 1)
        return nullptr;
    copyCut(destination + length, source ? source : "", size - length);
    return destination + length;
}

// QkSimpleString ------------------------------------------------------------

QkSimpleString::QkSimpleString(const QkSimpleString &other)
{
    *this = other;
}

// A negative length means the text is measured up to its NUL. A null text makes no allocation.
QkSimpleString::QkSimpleString(const char *text, int length)
{
    if (!text)
        return;
    if (length < 0)
        length = static_cast<int>(strnlen(text, INT_MAX));
    assign(length, text);
}

QkSimpleString::~QkSimpleString()
{
    if (m_text)
        free(header());
}

QkSimpleString::Header *QkSimpleString::header() const
{
    return reinterpret_cast<Header *>(m_text) - 1;
}

// The capacity is at least 255, plus 1 byte for the NUL. Because calloc zeroes the block, the new
// text is empty. A capacity of UINT32_MAX or more is refused, as the header stores it in 32 bits.
char *QkSimpleString::allocate(size_t n)
{
    size_t capacity = n <= 255 ? 255 : n;
    if (capacity >= UINT32_MAX)
        return nullptr;
    auto *block = static_cast<Header *>(calloc(1, sizeof(Header) + capacity + 1));
    if (!block)
        return nullptr;
    block->length = 0;
    block->capacity = static_cast<uint32_t>(capacity);
    return reinterpret_cast<char *>(block + 1);
}

const char *QkSimpleString::c_str() const
{
    return m_text ? m_text : "";
}

size_t QkSimpleString::length() const
{
    return m_text ? header()->length : 0;
}

size_t QkSimpleString::capacity() const
{
    return m_text ? header()->capacity : 0;
}

// The old content is dropped: the string becomes an empty block of at least n bytes.
void QkSimpleString::reserve(int n)
{
    if (n < 0)
        return;
    char *text = allocate(static_cast<size_t>(n));
    if (!text)
        return;
    if (m_text)
        free(header());
    m_text = text;
}

// memmove is used because bytes may point into this string's own text when the block is reused.
void QkSimpleString::assign(int length, const char *bytes)
{
    if (length < 0)
        return;
    const size_t n = static_cast<size_t>(length);
    if (!m_text || header()->capacity < n) {
        // A new block first: bytes may lie in the old one.
        char *text = allocate(n);
        if (!text)
            return;
        if (bytes)
            memcpy(text, bytes, n);
        if (m_text)
            free(header());
        m_text = text;
    } else if (bytes) {
        memmove(m_text, bytes, n);
    }
    header()->length = static_cast<uint32_t>(n);
    m_text[n] = '\0';
}

void QkSimpleString::append(int length, const char *bytes)
{
    if (length < 0)
        return;
    if (!m_text) {
        assign(length, bytes);
        return;
    }
    const size_t n = static_cast<size_t>(length);
    const size_t old = header()->length;
    // The text is kept in place only while old + n stays below the capacity. For example, with
    // capacity 255, old 250 and n 10, the sum is 260, so a new block of 10 + 510 = 520 is taken.
    if (n + old < header()->capacity) {
        if (bytes)
            memmove(m_text + old, bytes, n);
    } else {
        // Grows by twice the old capacity; the old block stays alive until
        // the copy is done, since bytes may lie in it.
        char *text = allocate(n + 2 * static_cast<size_t>(header()->capacity));
        if (!text)
            return;
        memcpy(text, m_text, old);
        if (bytes)
            memcpy(text + old, bytes, n);
        free(header());
        m_text = text;
    }
    header()->length = static_cast<uint32_t>(old + n);
    m_text[old + n] = '\0';
}

QkSimpleString &QkSimpleString::operator=(const char *text)
{
    if (!text) {
        assign(0, nullptr);
        return *this;
    }
    const size_t n = strlen(text);
    // Text longer than INT_MAX leaves the string unchanged.
    if (n <= INT_MAX)
        assign(static_cast<int>(n), text);
    return *this;
}

QkSimpleString &QkSimpleString::operator=(const QkSimpleString &other)
{
    if (this != &other)
        assign(static_cast<int>(other.length()), other.m_text);
    return *this;
}

// Returns the text after the last '/' that is not a trail byte, so "lib/x.so" gives "x.so" and a
// path with no '/' comes back whole. A backslash is not treated as a separator here. A null or
// empty path gives an empty string.
QkSimpleString GetFileNamePart(const char *path)
{
    if (!path || !*path)
        return QkSimpleString();
    const char *start = path;
    for (const char *p = path; *p; p++) {
        if (*p == '/' && !IsDbcsTrailByte(path, p))
            start = p + 1;
    }
    return QkSimpleString(start);
}
