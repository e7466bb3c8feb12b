// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// loopback: the tester's checks run to an end, then summarised and judged.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "library.h"
#include "loopback_run.h"
#include "output.h"
#include "report.h"
#include "run_clock.h"
#include "signals.h"
#include "startup.h"
#include "summary.h"
#include "svg.h"

namespace zelkio::tool {
namespace {

// Carries a loop-back command from its options to an exit status. Before measuring, it binds the
// descriptors to checks, rejects pairs that share a line and opens the histogram file. run_checks
// then steps a LoopbackRun until its end or a stop signal, returning the summary and passing the
// drawing out through a string. The summary is printed before the drawing is written, and its
// verdict picks the status.
constexpr int64_t kDefaultDurationUs = 10 * quorb::kMicrosPerSecond;

// The result of closing is dropped, so write_histogram flushes and checks beforehand. A null File
// never reaches fclose.
struct FileCloser {
    void operator()(FILE *file) const noexcept { (void)std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

RunEnd run_end(const LoopbackOptions &options) {
    // A count wins over a duration. Without one, count stays 0, which LoopbackRun::finished takes
    // as a run by time.
    RunEnd end;
    if (options.count) {
        end.count = *options.count;
    } else {
        end.duration_us = options.duration_us.value_or(kDefaultDurationUs);
    }
    return end;
}

// The tester's binding, with its messages as zelkio's usage errors.
std::vector<quorb::LoopbackCheck> bind_checks(const std::vector<std::string> &descriptors) {
    std::vector<std::string> texts = descriptors;
    // build_checks takes mutable char pointers, so these point into the copies in texts, which
    // must not change or go away before the call.
    std::vector<char *> arguments;
    arguments.reserve(texts.size());
    for (std::string &text : texts) {
        arguments.push_back(text.data());
    }
    std::vector<quorb::LoopbackCheck> checks;
    bool bound = true;
    const std::string problem = captured_text(
        [&](FILE *err) { bound = quorb::build_checks(arguments, library_lookup(), err, checks); });
    if (!bound) {
        throw UsageError(problem);
    }
    return checks;
}

bool same_output(const quorb::LoopbackCheck &a, const quorb::LoopbackCheck &b) {
    // Both parts must match: different bits of one module are separate lines.
    return a.out_module == b.out_module && a.out_mask == b.out_mask;
}

bool same_input(const quorb::LoopbackCheck &a, const quorb::LoopbackCheck &b) {
    return a.in_module == b.in_module && a.in_mask == b.in_mask;
}

// Two checks toggling one output line would each see the other's edges;
// two on one input line would each take the other's edges for their own.
void refuse_shared_lines(const std::vector<quorb::LoopbackCheck> &checks,
                         const std::vector<std::string> &descriptors) {
    for (size_t i = 0; i < checks.size(); ++i) {
        // With j below i, each pair is compared once and no check with itself: three checks give
        // 1-0, 2-0 and 2-1.
        for (size_t j = 0; j < i; ++j) {
            const std::string pair = "checks " + descriptors[j] + " and " + descriptors[i];
            if (same_output(checks[i], checks[j])) {
                throw UsageError(pair + " drive the same output line");
            }
            if (same_input(checks[i], checks[j])) {
                throw UsageError(pair + " watch the same input line");
            }
        }
    }
}

File open_histogram(const std::optional<std::string> &path) {
    if (!path) {
        return nullptr;
    }
    File file(std::fopen(path->c_str(), "w"));
    if (!file) {
        throw Failure(with_reason("cannot write " + *path, errno));
    }
    return file;
}

void write_histogram(FILE *file, const std::string &path, const std::string &svg) {
    // fputs may only fill the buffer, so the flush brings out errors such as a full disk while
    // they can still be thrown.
    if (std::fputs(svg.c_str(), file) < 0 || std::fflush(file) != 0) {
        throw Failure(with_reason("cannot write " + path, errno));
    }
}

RunSummary run_checks(std::vector<quorb::LoopbackCheck> &checks, const LoopbackOptions &options,
                      const RunEnd &end, std::string &svg) {
    // The 100 us sleep between passes sets the resolution; the default
    // 50 us timer slack would stretch it by half.
    (void)prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    stop_on_signals();
    LoopbackRun run(checks, monotonic_clock());
    ProgressGate gate;
    ProgressLine progress(stderr, isatty(STDERR_FILENO) == 1);
    const RunHooks hooks{
        [](unsigned us) { (void)usleep(us); },
        [] { return stop_requested(); },
        [&](const LoopbackRun &r) {
            if (!options.quiet && gate.due(monotonic_clock().now_us())) {
                progress.show(progress_text(r));
            }
        },
    };
    run_to_end(run, end, hooks);
    progress.finish();
    // A signal that comes once the end is reached does not mark the run as interrupted, hence both
    // tests.
    RunSummary summary =
        summarise_run(run, options.checks, options.limits, !run.finished(end) && stop_requested());
    // The records belong to the local run, so the drawing has to be made before this function
    // returns.
    if (options.histogram) {
        svg = loopback_svg(summary, run.records());
    }
    return summary;
}

}  // namespace

int loopback_command(const LoopbackOptions &options) {
    const RunEnd end = run_end(options);
    require_modules();
    std::vector<quorb::LoopbackCheck> checks = bind_checks(options.checks);
    refuse_shared_lines(checks, options.checks);
    // Opened ahead of the run, so that a path that cannot be written fails before any time is
    // spent measuring.
    const File histogram = open_histogram(options.histogram);

    std::string svg;
    const RunSummary summary = run_checks(checks, options, end, svg);
    if (options.json) {
        print_json_line(summary_json(summary));
    } else {
        (void)std::fputs(summary_text(summary).c_str(), stdout);
    }
    if (histogram) {
        write_histogram(histogram.get(), *options.histogram, svg);
    }
    return summary.passed() ? kExitSuccess : kExitTestFailed;
}

}  // namespace zelkio::tool
