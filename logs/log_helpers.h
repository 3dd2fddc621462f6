// Small helpers kept beside the log classes.
#ifndef VNLX_LOGS_LOG_HELPERS_H
#define VNLX_LOGS_LOG_HELPERS_H

// The value in decimal, in a static buffer that the next call overwrites:
// IntToText's holds 19 characters, IntToShortText's 7 (longer values are
// cut).
char *IntToText(int value);
char *IntToShortText(int value);

// A decimal number as strtol reads it (leading blanks, a sign, the digits
// that follow; 0 without any), kept within int: a value beyond int's range
// gives INT_MAX or INT_MIN rather than whatever its low bits say. Null
// text gives 0.
int ReadInt32(const char *text);

// Reads the first line of the file, at most size - 1 characters, into
// buffer, without its newline. 0, or -1 (buffer untouched) when the file
// cannot be opened or size leaves no room for a character.
int ReadLineFromFile(const char *path, char *buffer, int size);

// Replaces the file's content with text and one blank; a reader sees the
// old content or the new, never a part. 0, or -1 (traced with TraceToLogDb)
// when it cannot be written.
int WriteTextToFile(const char *path, const char *text);

// True when the path exists; a symbolic link is not followed.
bool PathExists(const char *path);

// While VNLX_LOGDB_SWITCH exists, appends text and a newline to
// VNLX_LOGDB_FILE. Always 0.
int TraceToLogDb(const char *text);

#endif
