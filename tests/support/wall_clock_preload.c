/* Preloaded into a program under test (LD_PRELOAD) to give it the kernel's
 * clocks as the test wants them:
 *
 *   KR_WALL_CLOCK_OFFSET_FILE=<file>  the wall clock (CLOCK_REALTIME and its
 *       coarse form, gettimeofday, time) runs ahead by the whole seconds
 *       written in <file> ("+960" or "960"), read afresh at every call, so a
 *       test moves the program's wall clock by rewriting the file.
 *       CLOCK_MONOTONIC, CLOCK_BOOTTIME and every timer stay untouched: a
 *       program's timers keep their pace whatever the offset, and an offset
 *       larger than the machine's uptime cannot push a deadline below zero.
 *   KR_FAIL_TIMERS_FILE=<file>  once <file> exists, arming a timerfd fails
 *       with EINVAL, as the kernel answers a deadline it cannot take.
 *
 * Only system calls are used here (no stdio, no locks), so it is safe in
 * any thread and before the program's own start-up has run. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

static long long offset_seconds(void) {
  const char* path = getenv("KR_WALL_CLOCK_OFFSET_FILE");
  if (!path || !*path) return 0;
  const int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  const long n = (long)syscall(SYS_read, fd, text, sizeof text - 1);
  syscall(SYS_close, fd);
  if (n <= 0) return 0;
  long long value = 0;
  int negative = 0;
  long i = 0;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

static int is_wall_clock(clockid_t clock) {
  return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE;
}

int clock_gettime(clockid_t clock, struct timespec* ts) {
  const long r = (long)syscall(SYS_clock_gettime, clock, ts);
  if (r == 0 && is_wall_clock(clock)) ts->tv_sec += (time_t)offset_seconds();
  return (int)r;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
  (void)tz;
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  return 0;
}

time_t time(time_t* out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}

int timerfd_settime(int fd, int flags, const struct itimerspec* value, struct itimerspec* old) {
  const char* trigger = getenv("KR_FAIL_TIMERS_FILE");
  if (trigger && *trigger && syscall(SYS_faccessat, AT_FDCWD, trigger, F_OK, 0) == 0) {
    errno = EINVAL;
    return -1;
  }
  return (int)syscall(SYS_timerfd_settime, fd, flags, value, old);
}
