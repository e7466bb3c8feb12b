// The controller's fixed paths and names, defined once for the library.
#ifndef ZELKIO_CORE_PATHS_H
#define ZELKIO_CORE_PATHS_H

namespace zelkio {

inline constexpr const char kControlPath[] = "/proc/zelk-io";
inline constexpr const char kMemoryPath[] = "/dev/mem";
inline constexpr const char kMtdTablePath[] = "/proc/mtd";
inline constexpr const char kDeviceDir[] = "/dev/";
inline constexpr const char kFactoryPartition[] = "factory";

// Line buffers and command buffers of the text protocols.
inline constexpr int kLineBufferSize = 1024;
inline constexpr int kLineReadLimit = 1023;

}  // namespace zelkio

#endif
