/* Preloaded into every process of a test run: records what would have gone
 * to syslog, one line per event, in the file named by VNLX_SYSLOG_CAPTURE.
 *
 *   openlog<TAB>ident<TAB>option<TAB>facility
 *   syslog<TAB>facility<TAB>priority<TAB>text
 *   closelog
 *
 * Backslashes and line ends in the text are written as \\ and \n. The file
 * is opened for appending on every event, because children started through
 * system() or popen() inherit the preload and write to the same file. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

static char s_ident[256];
static int s_facility = LOG_USER;

static void record(const char *line, size_t len)
{
    const char *path = getenv("VNLX_SYSLOG_CAPTURE");
    if (!path || !*path)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, len);
    (void)ignored;
    close(fd);
}

static void capture(int pri, const char *fmt, va_list ap)
{
    char *text = NULL;
    if (vasprintf(&text, fmt, ap) < 0)
        return;
    size_t n = strlen(text);
    char *line = malloc(2 * n + 64);
    if (!line) {
        free(text);
        return;
    }
    int facility = (pri & ~LOG_PRIMASK) ? (pri & ~LOG_PRIMASK) : s_facility;
    size_t len = (size_t)sprintf(line, "syslog\t%d\t%d\t", facility, pri & LOG_PRIMASK);
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\\') {
            line[len++] = '\\';
            line[len++] = '\\';
        } else if (text[i] == '\n') {
            line[len++] = '\\';
            line[len++] = 'n';
        } else {
            line[len++] = text[i];
        }
    }
    line[len++] = '\n';
    record(line, len);
    free(line);
    free(text);
}

void openlog(const char *ident, int option, int facility)
{
    snprintf(s_ident, sizeof s_ident, "%s", ident ? ident : "");
    s_facility = facility;
    char line[400];
    int len = snprintf(line, sizeof line, "openlog\t%s\t%d\t%d\n", s_ident, option, facility);
    if (len > 0)
        record(line, (size_t)len < sizeof line ? (size_t)len : sizeof line - 1);
}

void closelog(void)
{
    record("closelog\n", 9);
}

void vsyslog(int pri, const char *fmt, va_list ap)
{
    capture(pri, fmt, ap);
}

void syslog(int pri, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    capture(pri, fmt, ap);
    va_end(ap);
}

void __vsyslog_chk(int pri, int flag, const char *fmt, va_list ap)
{
    (void)flag;
    capture(pri, fmt, ap);
}

void __syslog_chk(int pri, int flag, const char *fmt, ...)
{
    (void)flag;
    va_list ap;
    va_start(ap, fmt);
    capture(pri, fmt, ap);
    va_end(ap);
}
