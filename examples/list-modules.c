/*
 * SPDX-FileCopyrightText: 2026 The ZelkIo developers
 *
 * SPDX-License-Identifier: MIT
 */

/*
 * Lists the controller's I/O modules with their kinds and current words, and
 * the factory's serial number. Under the simulator:
 *   zelkio-sim run -- ./list-modules
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelkio.h"

static const char *kind_name(ModuleType type) {
    switch (type) {
        case ZELKIO_DIGITAL_INPUT:
            return "digital input";
        case ZELKIO_DIGITAL_OUTPUT:
            return "digital output";
        default:
            return "other";
    }
}

/* zelkio_lib_init() gives the module count, or a negative errno when the
 * driver's table could not be mapped (errno is then 0), or 0 with errno EIO
 * when there is no driver or it reports no modules. A client reports the
 * outcome and stops unless there are modules. */
static int library_ready(void) {
    const int32_t result = zelkio_lib_init();
    const int error = errno;
    if (result < 0) {
        (void)fprintf(stderr, "list-modules: zelkio_lib_init() = %d (%s)\n", (int)result,
                      strerror(-result));
    } else if (result == 0) {
        (void)fprintf(stderr,
                      "list-modules: zelkio_lib_init() = 0, errno %d (%s): no driver, or it "
                      "reports no modules\n",
                      error, strerror(error));
    }
    return result > 0;
}

int main(void) {
    if (!library_ready()) {
        return 1;
    }
    const int32_t count = GetModulesCount();
    printf("%s, %d modules\n", zelkio_lib_version(), (int)count);
    for (int32_t i = 0; i < count; ++i) {
        ModuleType type = 0;
        const ModuleDescriptor *module = GetModule((uint32_t)i, &type);
        const char *name = GetModuleName((uint32_t)i);
        printf("%3d  %-12s %-15s value=0x%08x readback=0x%08x\n", (int)i, name ? name : "-",
               kind_name(type), (unsigned)module->value, (unsigned)module->readback);
    }
    char *serial = GetSerialNumber();
    if (serial != NULL) {
        printf("serial number: %s\n", serial);
        free(serial);
    }
    return 0;
}
