// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/supervise.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/exec_arguments.h"

namespace zelkio::sim {
namespace {

// These follow the shell's convention: a program ended by SIGTERM (15) gives 128 + 15 = 143.
constexpr int kSignalExitBase = 128;
constexpr int kExitNotFound = 127;
constexpr int kExitNotExecutable = 126;

// Blocking and waiting share this set, since sigwaitinfo can only reliably take signals that are
// already blocked.
sigset_t supervised_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGCHLD);
    return set;
}

// In the child, between fork and exec: async-signal-safe calls only. A
// failed exec reports its errno through the pipe.
[[noreturn]] void exec_child(char *const *argv, char *const *envp, int report_fd) {
    // The signal mask survives fork and exec, so without this the program would start with the
    // supervised signals blocked.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    // The signals this process passes on must reach the program, even when
    // it was itself started with them ignored (a background job of a shell).
    (void)signal(SIGINT, SIG_DFL);
    (void)signal(SIGTERM, SIG_DFL);
    // Returns only on failure. On success the close-on-exec pipe end closes, and the parent reads
    // end of file instead of an errno.
    execvpe(argv[0], argv, envp);
    const int error = errno;
    const ssize_t ignored = write(report_fd, &error, sizeof error);
    (void)ignored;
    // _exit skips the exit handlers and the stdio buffers copied from the parent, whose pending
    // output would otherwise appear twice.
    _exit(kExitNotFound);
}

int exit_status_of(int status) {
    if (WIFSIGNALED(status)) {
        return kSignalExitBase + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The errno a failed exec reported, or 0 once the exec has succeeded.
int exec_error(int report_fd) {
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report_fd, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

// ENOENT gives 127; any other error, such as EACCES, gives 126.
CannotRun::CannotRun(const std::string &program, int error)
    : std::runtime_error("cannot run " + program + ": " + std::strerror(error)),
      exit_status_(error == ENOENT ? kExitNotFound : kExitNotExecutable) {}

void block_supervised_signals() {
    const sigset_t set = supervised_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int run_supervised(const std::vector<std::string> &command,
                   const std::vector<std::string> &environment) {
    // The pointer arrays refer to the strings in these copies, which must therefore stay alive and
    // unchanged until the exec. They are built before the fork because a child of a threaded
    // process must not allocate memory.
    std::vector<std::string> args = command;
    std::vector<std::string> env = common::environment_with(environment);
    const std::vector<char *> argv = common::exec_pointers(args);
    const std::vector<char *> envp = common::exec_pointers(env);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    const pid_t child = fork();
    if (child < 0) {
        // The closes below may overwrite errno, so it is saved first.
        const int error = errno;
        close(report[0]);
        close(report[1]);
        throw std::runtime_error(std::string("cannot fork: ") + std::strerror(error));
    }
    if (child == 0) {
        close(report[0]);
        exec_child(argv.data(), envp.data(), report[1]);
    }
    // While the parent held its own write end, the read below would never see end of file.
    close(report[1]);
    const int error = exec_error(report[0]);
    close(report[0]);

    const sigset_t set = supervised_signals();
    int status = 0;
    for (;;) {
        // Polling before each wait catches a child that has already ended. One that ends after the
        // poll leaves SIGCHLD pending, since it is blocked, and so wakes sigwaitinfo.
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        siginfo_t info{};
        if (sigwaitinfo(&set, &info) < 0) {
            continue;
        }
        // SI_KERNEL marks a signal raised by the kernel, as for Ctrl-C at the terminal. SIGCHLD
        // matches neither name and just leads to the next poll.
        if ((info.si_signo == SIGINT || info.si_signo == SIGTERM) && info.si_code != SI_KERNEL) {
            kill(child, info.si_signo);
        }
    }
    // Thrown only after the loop has reaped the child, so a failed exec leaves no zombie behind.
    if (error != 0) {
        throw CannotRun(command.front(), error);
    }
    return exit_status_of(status);
}

// Needs block_supervised_signals first, or the default action would end the process. The loop
// retries when another signal's handler interrupts the wait.
void wait_for_termination() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    siginfo_t info{};
    while (sigwaitinfo(&set, &info) < 0) {
    }
}

}  // namespace zelkio::sim
