// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Runs a program as a child process with its standard output and error
// captured, for the end-to-end tests of quorb.
#ifndef QUORB_TESTS_PROCESS_H
#define QUORB_TESTS_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorb::test {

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
};

class Process {
  public:
    // Starts argv[0] (a path) with the current environment plus `env`
    // ("NAME=value", replacing a variable of the same name).
    Process(const std::vector<std::string> &argv, const std::vector<std::string> &env);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Collects output for `duration` while the child runs.
    void collect_for(std::chrono::milliseconds duration);
    void send(int signal) const;
    // Standard output collected so far.
    const std::string &output_so_far() const { return result_.out; }
    // Collects until the child has ended and closed its output; kills it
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

}  // namespace quorb::test

#endif
