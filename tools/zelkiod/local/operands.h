// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The operands of the local protocol, read as the zelkio tool reads them
// (common/operand.h), and what a snapshot shows of each.
#ifndef ZELKIOD_LOCAL_OPERANDS_H
#define ZELKIOD_LOCAL_OPERANDS_H

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/front_end.h"
#include "local/request_line.h"
#include "zelkio.h"

namespace zelkio::daemon {

// A refused request: the errno to name in the reply and why.
class RequestError : public std::runtime_error {
  public:
    RequestError(int error, const std::string &message)
        : std::runtime_error(message), error_(error) {}
    int error() const { return error_; }

  private:
    int error_;
};

// Throws RequestError(EINVAL) when `text` holds a NUL: the library reads
// names as C strings, which would end there and read another name.
void refuse_nul(const std::string &text, const std::string &what);

// A module, or one line of it.
struct Target {
    std::string text;  // as given
    uint32_t module = 0;
    ModuleKind kind = ModuleKind::kAnalogInput;
    std::optional<uint32_t> bit;

    uint32_t mask() const { return bit ? 1U << *bit : ~uint32_t{0}; }
    LineChange lines(uint32_t bits = 0) const { return {module, mask(), bits & mask()}; }
};

class OperandReader {
  public:
    explicit OperandReader(const std::vector<ModuleInfo> &modules);

    // Throws RequestError(EINVAL) for an operand that names no module or
    // line, or a line of an analog output.
    Target read(const std::string &text) const;
    // A JSON list of operand texts.
    std::vector<Target> read_list(const Json &texts) const;

  private:
    const std::vector<ModuleInfo> &modules_;
    std::map<const ModuleDescriptor *, uint32_t> index_;
};

// What `get` and the events show of a target in `snapshot`: a line's
// level (an output's readback, and its commanded level), a module's words.
Json shown(const Target &target, const Snapshot &snapshot);

// Whether `shown` would differ between the two snapshots.
bool changed(const Target &target, const Snapshot &before, const Snapshot &after);

}  // namespace zelkio::daemon

#endif
