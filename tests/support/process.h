// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// How a test starts a program of this build and watches it: standard input
// from a text, standard output and error captured (output with the time each
// piece arrived), every wait bounded, and the program killed when the bound
// passes. Programs start as the build must start them (launch.h): through
// the emulator on a cross build.
#ifndef ZELKIO_TESTS_SUPPORT_PROCESS_H
#define ZELKIO_TESTS_SUPPORT_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelkio::test {

class SimRoot;

struct Chunk {
    std::chrono::steady_clock::time_point at;  // when it was read
    std::string text;
};

struct Finished {
    bool exited = false;  // by exit(), with `status`
    int status = -1;
    int signal = 0;  // the signal that ended it, if any
    bool timed_out = false;
    std::string out;
    std::vector<Chunk> out_chunks;
    std::string err;

    // The status as a shell shows it: 128 + the signal for a killed program.
    int shell_status() const { return exited ? status : 128 + signal; }
};

class Process {
  public:
    // Starts argv[0] (a path) with the current environment plus `env`
    // ("NAME=value", replacing a variable of the same name), reading `input`
    // and then end of file on its standard input. Its standard output is
    // captured, or goes to the file `output_path` (opened for writing, such
    // as "/dev/full") when one is given.
    Process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &input = {}, const std::string &output_path = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Collects output for `duration` while the program runs.
    void collect_for(std::chrono::milliseconds duration);
    // Collects until `done` holds for the standard output so far; false if
    // it does not within `limit` or the output ends before.
    bool collect_until(const std::function<bool(const std::string &out)> &done,
                       std::chrono::milliseconds limit);
    // Collects output for at most `limit`: whether the program closed its
    // output meanwhile (it ended).
    bool closed_within(std::chrono::milliseconds limit);
    // Sends `signal`; SIGSTOP returns once every thread of the program has
    // stopped.
    void send(int signal) const;
    // Standard output collected so far.
    const std::string &output_so_far() const { return result_.out; }
    // Standard error collected so far.
    const std::string &errors_so_far() const { return result_.err; }
    pid_t pid() const { return pid_; }
    // Collects until the program has ended and closed its output; kills it
    // after `limit`.
    Finished wait(std::chrono::milliseconds limit);

  private:
    bool pump(std::chrono::milliseconds slice);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    Finished result_;
};

// Runs to the end within `limit`.
Finished run_process(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));

// The value of an environment variable the build sets for the test, or "".
std::string build_setting(const char *name);

// zelkio-sim (ZELKIO_SIM_PATH) with `args`.
std::vector<std::string> sim_command(const std::vector<std::string> &args);
// `argv` in a fresh simulated controller of `model` (the simulator's
// default model when empty): zelkio-sim run [--model MODEL] -- ARGV.
std::vector<std::string> in_sim(const std::vector<std::string> &argv,
                                const std::string &model = {});
// The environment that puts a program under the simulator's preload
// (ZELKIO_TEST_PRELOAD) on `root`.
std::vector<std::string> on_root(const SimRoot &root);

// One controller for a sequence of programs: zelkio-sim serve on `model`
// (the simulator's default model when empty) in a root directory of its
// own, joined through the environment it prints. `options` go to serve as
// well (--http 0).
class ServedSim {
  public:
    explicit ServedSim(const std::string &model, const std::vector<std::string> &options = {});
    // Interrupts the server and removes the root.
    ~ServedSim();
    ServedSim(const ServedSim &) = delete;
    ServedSim &operator=(const ServedSim &) = delete;

    // Whether the server printed how to join it.
    bool up() const { return env_.size() == 2; }
    // LD_PRELOAD and ZELKIO_SIM_ROOT as the server printed them.
    const std::vector<std::string> &env() const { return env_; }
    const std::filesystem::path &root() const { return root_; }
    // The server itself, to read what else it prints.
    Process &server() { return *serve_; }
    // Sends `signal` to the server (SIGSTOP, SIGCONT: a server stopped from
    // its shell).
    void send(int signal) const { serve_->send(signal); }

  private:
    std::filesystem::path root_;
    std::unique_ptr<Process> serve_;
    std::vector<std::string> env_;
};

}  // namespace zelkio::test

#endif
