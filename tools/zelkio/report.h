// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// How a loop-back run is shown: the live progress line while it runs, then
// its summary as text or as one JSON object.
#ifndef ZELKIO_TOOL_REPORT_H
#define ZELKIO_TOOL_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "loopback_run.h"
#include "summary.h"

namespace zelkio::tool {

// Lets a progress update through at most once per interval; the first
// always. Readings are the run clock's microseconds.
class ProgressGate {
  public:
    bool due(int64_t now_us) noexcept;

  private:
    bool shown_ = false;
    int64_t last_ = 0;
};

// "elapsed 1.2 s, samples 38, worst output 1302 us, input 812 us"
std::string progress_text(const LoopbackRun &run);

// The live line: rewritten in place on a terminal, one line per update
// otherwise. finish() ends it before the summary follows.
class ProgressLine {
  public:
    ProgressLine(FILE *out, bool in_place) noexcept : out_(out), in_place_(in_place) {}
    void show(const std::string &text) noexcept;
    void finish() noexcept;

  private:
    FILE *out_;
    bool in_place_;
    bool open_ = false;
};

std::string summary_text(const RunSummary &summary);
nlohmann::ordered_json summary_json(const RunSummary &summary);

}  // namespace zelkio::tool

#endif
