/*
 * SPDX-FileCopyrightText: 2026 The ZelkIo developers
 *
 * SPDX-License-Identifier: GPL-2.0-or-later
 */

/*
 * A small client of the controller, as a user would write one, for the
 * tests that run real programs under zelkio-sim. Each mode does one thing
 * and prints what it got, one line:
 *
 *   fprintf-close TEXT    fopen("/proc/zelk-io", "w"), fputs, fclose
 *   descriptors TEXT      one write each through dup, dup2, dup3, fcntl
 *                         F_DUPFD, writev and pwrite, then a fork
 *   read-variable NAME    ReadVariable(NAME)
 *   get-mux PAD           GetMuxPad(PAD)
 *   statx PATH            the file type statx reports
 *   openat2 PATH          the first line read through openat2
 *   freopen PATH          the first line read through freopen onto stdin
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zelkio.h"

static const char kControl[] = "/proc/zelk-io";

static int fprintf_close(const char *text) {
    FILE *stream = fopen(kControl, "w");
    if (stream == NULL) {
        printf("fopen: %s\n", strerror(errno));
        return 1;
    }
    fputs(text, stream);
    const int closed = fclose(stream);
    printf("fclose=%d%s%s\n", closed, closed != 0 ? " " : "", closed != 0 ? strerror(errno) : "");
    return 0;
}

static void show_write(const char *how, ssize_t result) {
    printf("%s=%zd ", how, result);
}

static int descriptors(const char *text) {
    const size_t length = strlen(text);
    const int fd = open(kControl, O_WRONLY);
    if (fd < 0) {
        printf("open: %s\n", strerror(errno));
        return 1;
    }
    const int copy = dup(fd);
    show_write("dup", write(copy, text, length));
    show_write("dup2", (dup2(fd, 7), write(7, text, length)));
    show_write("dup3", (dup3(fd, 8, O_CLOEXEC), write(8, text, length)));
    const int high = fcntl(fd, F_DUPFD, 20);
    show_write("fcntl", write(high, text, length));
    const struct iovec parts[2] = {{(void *)text, 2}, {(void *)(text + 2), length - 2}};
    show_write("writev", writev(fd, parts, 2));
    show_write("pwrite", pwrite(fd, text, length, 0));
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        show_write("fork", write(high, text, length));
        fflush(stdout);
        _exit(0);
    }
    waitpid(child, NULL, 0);
    printf("\n");
    return 0;
}

static int read_variable(const char *name) {
    uint32_t value = 0xdead;
    const int result = ReadVariable(name, &value);
    printf("result=%d value=0x%x%s%s\n", result, value, result == 0 ? " errno=" : "",
           result == 0 ? strerror(errno) : "");
    return 0;
}

static int get_mux(const char *pad) {
    char *setting = GetMuxPad(pad);
    printf("setting=%s errno=%s\n", setting != NULL ? setting : "(null)",
           setting != NULL ? "0" : strerror(errno));
    free(setting);
    return 0;
}

static int show_statx(const char *path) {
    struct statx status;
    if (statx(AT_FDCWD, path, 0, STATX_TYPE | STATX_SIZE, &status) != 0) {
        printf("statx: %s\n", strerror(errno));
        return 0;
    }
    printf("type=%s size=%llu\n",
           S_ISCHR(status.stx_mode)    ? "char"
           : S_ISREG(status.stx_mode)  ? "regular"
           : S_ISSOCK(status.stx_mode) ? "socket"
                                       : "other",
           (unsigned long long)status.stx_size);
    return 0;
}

static void print_first_line(FILE *stream) {
    char line[256];
    printf("%s", fgets(line, sizeof line, stream) != NULL ? line : "(nothing)\n");
}

static int open_with_openat2(const char *path) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_RDONLY;
    const long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd < 0) {
        printf("openat2: %s\n", strerror(errno));
        return 0;
    }
    FILE *stream = fdopen((int)fd, "r");
    print_first_line(stream);
    fclose(stream);
    return 0;
}

static int reopen(const char *path) {
    if (freopen(path, "r", stdin) == NULL) {
        printf("freopen: %s\n", strerror(errno));
        return 0;
    }
    print_first_line(stdin);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s MODE ARG\n", argv[0]);
        return 2;
    }
    const char *mode = argv[1];
    const char *arg = argv[2];
    if (strcmp(mode, "fprintf-close") == 0)
        return fprintf_close(arg);
    if (strcmp(mode, "descriptors") == 0)
        return descriptors(arg);
    if (strcmp(mode, "read-variable") == 0)
        return read_variable(arg);
    if (strcmp(mode, "get-mux") == 0)
        return get_mux(arg);
    if (strcmp(mode, "statx") == 0)
        return show_statx(arg);
    if (strcmp(mode, "openat2") == 0)
        return open_with_openat2(arg);
    if (strcmp(mode, "freopen") == 0)
        return reopen(arg);
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
