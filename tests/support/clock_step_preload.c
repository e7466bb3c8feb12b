// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// An LD_PRELOAD for tests: the time of day steps back an hour after every
// kReadingsPerStep readings of it, as NTP or an operator may step it during
// a run, so that steps land in every phase of a program's work. The
// monotonic clocks are left alone. Loaded after the simulator's preload, it
// wraps the process's gettimeofday, time and clock_gettime.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <sys/time.h>
#include <time.h>

// A 32-bit build with a 64-bit time_t calls the C library's 64-bit entry
// points; the declarations in <time.h> give these definitions those names.
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
#define TIME_SYMBOL(name) "__" name "64"
#else
#define TIME_SYMBOL(name) name
#endif

enum { kReadingsPerStep = 200 };
static const time_t kStepSeconds = -3600;

static atomic_int readings;

// The steps so far, applied to this reading: none for the first few.
static time_t step(void) {
    return atomic_fetch_add(&readings, 1) / kReadingsPerStep * kStepSeconds;
}

// The C library's definition of `symbol`, as the function it is; dlsym
// returns an object pointer, which ISO C does not convert.
union Next {
    void *object;
    int (*clock_gettime)(clockid_t, struct timespec *);
    int (*gettimeofday)(struct timeval *restrict, void *restrict);
    time_t (*time)(time_t *);
};

static union Next next_function(const char *symbol) {
    union Next next;
    next.object = dlsym(RTLD_NEXT, symbol);
    return next;
}

static int is_time_of_day(clockid_t clock) {
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI;
}

int clock_gettime(clockid_t clock, struct timespec *now) {
    static int (*next)(clockid_t, struct timespec *);
    if (next == NULL) {
        next = next_function(TIME_SYMBOL("clock_gettime")).clock_gettime;
    }
    const int result = next(clock, now);
    if (result == 0 && is_time_of_day(clock)) {
        now->tv_sec += step();
    }
    return result;
}

int gettimeofday(struct timeval *restrict now, void *restrict zone) {
    static int (*next)(struct timeval *restrict, void *restrict);
    if (next == NULL) {
        next = next_function(TIME_SYMBOL("gettimeofday")).gettimeofday;
    }
    const int result = next(now, zone);
    if (result == 0) {
        now->tv_sec += step();
    }
    return result;
}

time_t time(time_t *now) {
    static time_t (*next)(time_t *);
    if (next == NULL) {
        next = next_function(TIME_SYMBOL("time")).time;
    }
    time_t seconds = next(NULL);
    if (seconds != (time_t)-1) {
        seconds += step();
    }
    if (now != NULL) {
        *now = seconds;
    }
    return seconds;
}
