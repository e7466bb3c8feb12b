#include "failure.h"

#include <cstring>

namespace zelkio::tool {

std::string with_reason(const std::string &what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace zelkio::tool
