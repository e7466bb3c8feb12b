#include "control/split_line.h"
#include "zelkio.h"

extern "C" {

ZELKIO_API int split_eql(const char *line, char **key, char **value) {
    return zelkio::control::split_key_value(line, key, value, zelkio::control::kMallocAllocator);
}

}  // extern "C"
