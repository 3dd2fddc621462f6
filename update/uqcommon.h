// Text and path helpers of the update-library binding, with a small string
// class. The path functions respect a process-wide double-byte code page, so
// that the second byte of a double-byte character is never taken for a
// separator.
#ifndef VNLX_UPDATE_UQCOMMON_H
#define VNLX_UPDATE_UQCOMMON_H

#include <cstddef>
#include <cstdint>

// The double-byte code page in force for the path functions; 0 (the start
// value) means single-byte text.
int GetCodePage();
void SetCodePage(int codePage);

// True when the byte opens a double-byte character in the code page in
// force (932, 936, 949 and 950 have lead bytes; any other page none).
bool IsDbcsLeadByte(unsigned char byte);
// True when position is the second byte of a double-byte character of text.
bool IsDbcsTrailByte(const char *text, const char *position);
// Replaces every byte from that is not a trail byte by to; returns how many.
int ReplaceSeparator(char *text, char from, char to);

// Joins directory and name into destination with exactly one separator
// between them: '/' for a plain path, the backslash for a UNC directory
// ("\\server"), every other separator of the result turned into it. Returns
// 0 when joined, else the size that would have been needed (separator and
// NUL included); then destination holds as much of the directory as fits.
int JoinPath(char *destination, int size, const char *directory, const char *name);
// Resolves path with realpath into buffer (size bytes), trying twice. False
// when both attempts fail or the resolved path does not fit.
bool ResolvePath(const char *path, char *buffer, size_t size);

// Like strcmp on signed characters; a null text sorts before every other
// text. Without case sensitivity ASCII letters of either case are equal.
int CompareText(const char *a, const char *b, bool caseSensitive);
bool EqualText(const char *a, const char *b, bool caseSensitive);
// Index of the first occurrence of pattern in text, or -1 (also for null).
int FindText(const char *text, const char *pattern, bool caseSensitive);
// malloc'd copy; null for null.
char *HeapCopy(const char *text);
// Copies at most size - 1 characters and a NUL. Returns destination, or
// null when the source had to be cut (or nothing fits).
char *BoundedCopy(char *destination, const char *source, size_t size);
// Appends at most size - length - 1 characters and a NUL. Returns the
// appended part, or null when the destination was already full.
char *BoundedAppend(char *destination, const char *source, size_t size);

// A string in one heap block: a header of two 32-bit words (length and
// capacity, both without the NUL), then capacity + 1 bytes of text, always
// NUL-terminated at the length. Capacity is at least 255.
class QkSimpleString {
public:
    QkSimpleString() = default;
    QkSimpleString(const QkSimpleString &other);
    // length -1 takes the whole text; a null text gives the empty string.
    QkSimpleString(const char *text, int length = -1);
    ~QkSimpleString();

    QkSimpleString &operator=(const char *text);
    QkSimpleString &operator=(const QkSimpleString &other);

    // The text; the empty string when there is none.
    const char *c_str() const;
    size_t length() const;
    size_t capacity() const;

    // A fresh empty string with room for n characters; negative n does
    // nothing.
    void reserve(int n);
    // Replaces the text by length bytes (bytes may be null: the text then
    // keeps whatever the block holds up to length).
    void assign(int length, const char *bytes);
    void append(int length, const char *bytes);

private:
    struct Header {
        uint32_t length;
        uint32_t capacity;
    };
    Header *header() const;
    // A new block with room for n characters, text empty; null when it
    // cannot be had.
    static char *allocate(size_t n);

    char *m_text = nullptr;
};

// The file-name part of path: the text after its last '/', the whole path
// when it has none, empty for a null or empty path.
QkSimpleString GetFileNamePart(const char *path);

#endif
