// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

#include "common/exec_arguments.h"
#include "launch.h"
#include "preload/sim_paths.h"
#include "sim_root.h"

namespace zelkio::test {
namespace {

using namespace std::chrono_literals;

// How long a server may take to print how to join it; under emulation, seconds.
constexpr auto kServeStartLimit = 10s;

// A file holding `text`, read from its start: standard input that never
// blocks the writer, whatever its length.
int input_file(const std::string &text) {
    // The descriptor is close-on-exec: the program gets its standard input from the dup2 copy in
    // the constructor, which does not carry that flag.
    const int fd = memfd_create("stdin", MFD_CLOEXEC);
    // A short write counts as failure. Empty text passes, 0 bytes written for 0 wanted, and the
    // program then meets end of file at once. The rewind matters because a dup2 copy shares this
    // offset: without it the program would start reading at the end.
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("cannot prepare standard input");
    }
    return fd;
}

}  // namespace

Process::Process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 const std::string &input, const std::string &output_path) {
    // Arguments and environment are built before the fork, so that the child has only to place its
    // descriptors and exec.
    Launch how = launch(argv, env);
    std::vector<std::string> vars = common::environment_with(how.env);
    std::vector<char *> arg_ptrs = common::exec_pointers(how.argv);
    std::vector<char *> env_ptrs = common::exec_pointers(vars);
    const int in_fd = input_file(input);
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    // Captures by reference, so it sees the descriptors as they are when called. If the second
    // pipe2 fails, err_pipe is still {-1, -1} and only the input and the first pipe are closed.
    const auto close_all = [&] {
        for (const int fd : {in_fd, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    };
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        close_all();
        throw std::runtime_error("pipe failed");
    }
    if (!output_path.empty()) {  // the file instead of the pipe, whose output then ends at once
        // The file must already exist and is not truncated: the open passes neither O_CREAT nor
        // O_TRUNC. A failed open leaves -1 here, which close_all skips.
        close(out_pipe[1]);
        out_pipe[1] = open(output_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (out_pipe[1] < 0) {
            close_all();
            throw std::runtime_error("cannot open " + output_path);
        }
    }
    pid_ = fork();
    if (pid_ < 0) {
        close_all();
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        dup2(in_fd, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        // A failed exec shows up as exit status 127, as in a shell. _exit leaves alone the stdio
        // buffers and exit handlers copied from the test process.
        execvpe(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report end of file and pump()
    // would never return false.
    close(in_fd);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

Process::~Process() {
    // A positive pid_ means a child not yet reaped; wait() sets it to -1, so a finished process is
    // not signalled again.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
    }
    if (err_fd_ >= 0) {
        close(err_fd_);
    }
}

// Reads what is ready within `slice`. False once both pipes are closed.
bool Process::pump(std::chrono::milliseconds slice) {
    // A closed pipe stays in the array as -1, which poll ignores.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) {
        return false;
    }
    // A timeout and an interrupted poll both count as "still open"; the callers keep their own
    // deadlines.
    if (poll(fds, 2, static_cast<int>(slice.count())) <= 0) {
        return true;
    }
    for (pollfd &p : fds) {
        // POLLHUP may come without POLLIN once the writers are gone; the read below then returns 0
        // and the pipe is closed.
        if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n <= 0) {
            close(p.fd);
            (p.fd == out_fd_ ? out_fd_ : err_fd_) = -1;
            continue;
        }
        const std::string text(buffer, static_cast<size_t>(n));
        if (p.fd == out_fd_) {
            result_.out += text;
            // Each chunk carries the time it was read. Its bounds are those of a read, so one
            // chunk may hold several of the program's writes, or part of one.
            result_.out_chunks.push_back({std::chrono::steady_clock::now(), text});
        } else {
            result_.err += text;
        }
    }
    // True even if this call closed the last pipe; the next call reports it.
    return true;
}

// The condition never holds, so this ends when the time is up, or earlier if both pipes close.
void Process::collect_for(std::chrono::milliseconds duration) {
    (void)collect_until([](const std::string &) { return false; }, duration);
}

bool Process::collect_until(const std::function<bool(const std::string &out)> &done,
                            std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition sees all output since the start, so text collected by an earlier call can
    // satisfy it without any reading.
    while (!done(result_.out)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return false;
        }
        // The cast truncates: 0.4 ms left becomes 0, which would make poll return at once and the
        // loop spin, hence the minimum of 1 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        if (!pump(std::max(left, 1ms))) {
            return done(result_.out);
        }
    }
    return true;
}

// Tells of the pipes, not of the process: a child may close its output and run on, or exit while a
// grandchild holds it open.
bool Process::closed_within(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pump(20ms)) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
    }
    return true;
}

namespace {

// Whether every thread of process `pid` has stopped (state T in its stat).
bool every_thread_stopped(pid_t pid) {
    std::error_code error;
    bool any = false;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        const std::string text{std::istreambuf_iterator<char>(stat), {}};
        // The state follows the parenthesised name, which may hold anything.
        const size_t name_end = text.rfind(')');
        // In "42 (a) b) T 1" the last ')' is followed by a space and then the state, two
        // characters on. 't' is a stop under a tracer.
        if (name_end == std::string::npos || name_end + 2 >= text.size() ||
            (text[name_end + 2] != 'T' && text[name_end + 2] != 't')) {
            return false;
        }
        any = true;
    }
    // A process whose task directory cannot be read, or lists no thread, does not count as
    // stopped.
    return any && !error;
}

}  // namespace

// Call this only before wait(), which sets pid_ to -1: kill takes -1 to mean every process the
// caller may signal.
void Process::send(int signal) const {
    kill(pid_, signal);
    // A stop reaches each thread on its own, after kill() has returned: a
    // thread still running could yet answer the client the caller starts.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Only SIGSTOP waits here; after ten seconds the call returns without reporting that a thread
    // still runs.
    while (signal == SIGSTOP && !every_thread_stopped(pid_) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Finished Process::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool reaped = false;
    while (true) {
        const bool open = pump(20ms);
        if (!reaped && waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped = true;
        }
        // Both are needed: an exited child may leave unread output in the pipes, and closed pipes
        // give no exit status.
        if (reaped && !open) {
            break;
        }
        // This also covers a child that exited in time while another process keeps its pipes open:
        // timed_out is set, yet its own status is kept.
        if (std::chrono::steady_clock::now() > end) {
            result_.timed_out = true;
            // Once reaped, the number may already be another process's: on
            // a busy machine the kernel hands it out again within seconds.
            if (!reaped) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            // A grandchild may still hold the pipes: read for a bounded time.
            const auto drain_end = std::chrono::steady_clock::now() + 2s;
            while (pump(20ms) && std::chrono::steady_clock::now() < drain_end) {
            }
            break;
        }
    }
    pid_ = -1;
    // Exit 3 gives exited true, status 3, signal 0; death by SIGTERM gives exited false, status
    // -1, signal 15.
    result_.exited = WIFEXITED(status);
    result_.status = result_.exited ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result_;
}

Finished run_process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     std::chrono::milliseconds limit) {
    Process process(argv, env);
    return process.wait(limit);
}

std::string build_setting(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::vector<std::string> sim_command(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {build_setting("ZELKIO_SIM_PATH")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::vector<std::string> in_sim(const std::vector<std::string> &argv, const std::string &model) {
    std::vector<std::string> args = {"run"};
    if (!model.empty()) {
        args.insert(args.end(), {"--model", model});
    }
    // Ends the simulator's own options, so that those in argv stay with the program: {"sh", "-c",
    // "x"} without a model becomes run -- sh -c x.
    args.push_back("--");
    args.insert(args.end(), argv.begin(), argv.end());
    return sim_command(args);
}

std::vector<std::string> on_root(const SimRoot &root) {
    return {std::string(sim::kRootVariable) + "=" + root.path().string(),
            "LD_PRELOAD=" + build_setting("ZELKIO_TEST_PRELOAD")};
}

ServedSim::ServedSim(const std::string &model, const std::vector<std::string> &options) {
    // mkdtemp writes the chosen name over the Xs in place, so the string is copied to root_ only
    // afterwards.
    std::string root = (std::filesystem::temp_directory_path() / "zelkio-serve-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = root;
    std::vector<std::string> args = {"serve", "--root", root_.string()};
    if (!model.empty()) {
        args.insert(args.end(), {"--model", model});
    }
    args.insert(args.end(), options.begin(), options.end());
    serve_ = std::make_unique<Process>(sim_command(args), std::vector<std::string>{});
    // A line export A='b' yields the entry A=b.
    const std::regex line(R"(export (\w+)='([^']*)')");
    (void)serve_->collect_until(
        [&](const std::string &out) {
            // The whole output is parsed again after each read, so entries from the last pass must
            // go first. If the limit passes, the constructor still returns, and the caller has to
            // check up().
            env_.clear();
            for (auto m = std::sregex_iterator(out.begin(), out.end(), line);
                 m != std::sregex_iterator(); ++m) {
                env_.push_back((*m)[1].str() + "=" + (*m)[2].str());
            }
            return up();
        },
        kServeStartLimit);
}

ServedSim::~ServedSim() {
    // SIGINT lets the server end by itself; one that has not within 10 s, for instance because it
    // is still stopped, is killed by wait(). The root is removed only after that, when the server
    // no longer uses it.
    serve_->send(SIGINT);
    (void)serve_->wait(10s);
    std::filesystem::remove_all(root_);
}

}  // namespace zelkio::test
