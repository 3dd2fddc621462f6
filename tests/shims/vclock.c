/* Preloaded virtual clock: sleep() and usleep() return at once and move a
 * per-process clock forward instead, so tests get through the product's
 * long waits in moments while the product keeps its own waits.
 *
 *   VNLX_VCLOCK_START  fixed epoch the clock starts from (else the real time)
 *   VNLX_VCLOCK_MS     real milliseconds spent per virtual second (default 0),
 *                      so that other processes still get time to act
 *   VNLX_VCLOCK_LOG    file that receives one line per wait: "sleep N" or
 *                      "usleep N"
 *
 * time() returns the virtual clock. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long s_offset_us;

static void note(const char *what, unsigned long long amount)
{
    const char *path = getenv("VNLX_VCLOCK_LOG");
    if (!path || !*path)
        return;
    char line[64];
    int len = snprintf(line, sizeof line, "%s %llu\n", what, amount);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, (size_t)len);
    (void)ignored;
    close(fd);
}

static void spend(unsigned long long us)
{
    s_offset_us += (long long)us;
    const char *ms = getenv("VNLX_VCLOCK_MS");
    long per_second = ms ? atol(ms) : 0;
    if (per_second > 0) {
        unsigned long long real_us = us * (unsigned long long)per_second / 1000ULL;
        struct timespec ts = { (time_t)(real_us / 1000000ULL), (long)(real_us % 1000000ULL) * 1000L };
        while (nanosleep(&ts, &ts) != 0) {
        }
    }
}

unsigned int sleep(unsigned int seconds)
{
    note("sleep", seconds);
    spend((unsigned long long)seconds * 1000000ULL);
    return 0;
}

int usleep(useconds_t us)
{
    note("usleep", us);
    spend(us);
    return 0;
}

time_t time(time_t *out)
{
    const char *start = getenv("VNLX_VCLOCK_START");
    time_t base;
    if (start && *start) {
        base = (time_t)atoll(start);
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        base = ts.tv_sec;
    }
    time_t now = base + (time_t)(s_offset_us / 1000000LL);
    if (out)
        *out = now;
    return now;
}
