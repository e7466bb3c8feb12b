// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "library.h"

#include "failure.h"
#include "output.h"
#include "startup.h"
#include "zelkio.h"

namespace zelkio::tool {

// Gives the tool a constant table of module lookup functions and a readiness check, which captures
// the text that quorb::library_ready prints for the init result and throws it as a Failure unless
// it is empty.
const quorb::ModuleLookup &library_lookup() noexcept {
    static constexpr quorb::ModuleLookup kLookup{&GetModule, &GetModuleByName};
    return kLookup;
}

std::string init_problem(int32_t init_result) {
    return captured_text([&](FILE *out) { (void)quorb::library_ready(init_result, out); });
}

void require_modules() {
    const std::string problem = init_problem(zelkio_lib_init());
    if (!problem.empty()) {
        throw Failure(problem);
    }
}

}  // namespace zelkio::tool
