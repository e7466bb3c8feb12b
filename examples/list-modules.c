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

int main(void) {
    const int32_t count = zelkio_lib_init();
    if (count < 0) {
        (void)fprintf(stderr, "list-modules: %s\n", strerror(-count));
        return 1;
    }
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
