// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A program for the simulator's command-line tests, built for the same
// machine as the simulator (so that it takes the preload, emulated or not).
// It carries out its arguments in order:
//   echo WORD    prints WORD and a line feed
//   env NAME     prints $NAME (empty when unset) and a line feed
//   cat PATH     copies the file to standard output
//   exit N       exits with status N
//   kill         ends itself with SIGTERM
//   ready        prints "ready" and a line feed
//   int-exits N  from now on SIGINT exits with status N
//   sleep S      sleeps S seconds (signals end it as they would)
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t interrupt_status = 0;

void exit_on_interrupt(int) {
    _exit(interrupt_status);
}

bool copy_file(const char *path) {
    FILE *in = std::fopen(path, "r");
    if (in == nullptr) {
        std::perror(path);
        return false;
    }
    char buffer[4096];
    for (size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        (void)std::fwrite(buffer, 1, got, stdout);
    }
    (void)std::fclose(in);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string verb = argv[i];
        const char *arg = i + 1 < argc ? argv[i + 1] : "";
        if (verb == "echo") {
            (void)std::printf("%s\n", arg);
            ++i;
        } else if (verb == "env") {
            const char *value = std::getenv(arg);
            (void)std::printf("%s\n", value != nullptr ? value : "");
            ++i;
        } else if (verb == "cat") {
            if (!copy_file(arg)) {
                return 1;
            }
            ++i;
        } else if (verb == "exit") {
            return std::atoi(arg);
        } else if (verb == "kill") {
            (void)std::fflush(stdout);
            (void)raise(SIGTERM);
        } else if (verb == "ready") {
            (void)std::printf("ready\n");
        } else if (verb == "int-exits") {
            interrupt_status = std::atoi(arg);
            (void)signal(SIGINT, exit_on_interrupt);
            ++i;
        } else if (verb == "sleep") {
            (void)std::fflush(stdout);
            for (int left = std::atoi(arg); left > 0;) {
                left = static_cast<int>(sleep(static_cast<unsigned>(left)));
            }
            ++i;
        } else {
            (void)std::fprintf(stderr, "probe: unknown verb %s\n", verb.c_str());
            return 2;
        }
        (void)std::fflush(stdout);
    }
    return 0;
}
