// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include <cerrno>

#include "core/driver_params.h"
#include "core/provider.h"
#include "zelkio.h"

namespace zelkio {
namespace {

// Last ModulesInit result of the load-time initialisation: the module count,
// a negative errno, or 0 for "parameters unreadable or no modules".
int32_t init_result = 0;
int32_t mode_value = 0;

constexpr const char kVersionText[] = "zelkio-lib 2.0.9";

void initialise() noexcept {
    if (read_driver_params() == 0) {
        errno = EIO;
        return;
    }
    init_result = ModulesInit();
}

__attribute__((constructor)) void library_constructor() {
    initialise();
}

__attribute__((destructor)) void library_destructor() {
    unmap_modules();
}

}  // namespace
}  // namespace zelkio

extern "C" {

ZELKIO_API int32_t zelkio_lib_init(void) {
    using zelkio::init_result;
    if (init_result != 0) {
        errno = 0;
        return init_result;
    }
    zelkio::initialise();
    if (init_result == 0) {
        errno = EIO;
    }
    return init_result;
}

ZELKIO_API void zelkio_lib_shutdown(void) {
    zelkio::unmap_modules();
}

ZELKIO_API const char *zelkio_lib_version(void) {
    return zelkio::kVersionText;
}

ZELKIO_API void pr_set_mode(int32_t mode) {
    zelkio::mode_value = mode;
}

}  // extern "C"
