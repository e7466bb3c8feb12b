// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// Entries kept for programs built against earlier interfaces: each answers
// every call with its fixed word and does nothing else.
#include <cerrno>

#include "zelkio.h"

namespace {

// Sets errno to EINVAL and passes the caller's word through, so an entry can refuse in a single
// return statement whatever its type. The Pru entries go through it, while the Mux entries return
// null directly and leave errno as it was.
template <typename T>
T refuse(T result) noexcept {
    errno = EINVAL;
    return result;
}

}  // namespace

extern "C" {

ZELKIO_API const void *GetMuxDescriptor(void) {
    return nullptr;
}
ZELKIO_API const char *GetMuxString(void) {
    return nullptr;
}
ZELKIO_API const char *const *GetMuxList(void) {
    return nullptr;
}

// The entries that return an index or a channel count give -1, which cannot be mistaken for a
// valid one.
ZELKIO_API int32_t PruGetParameterByName(void) {
    return refuse<int32_t>(-1);
}
ZELKIO_API const char *PruGetChannelParameterName(void) {
    return refuse<const char *>(nullptr);
}
ZELKIO_API const char *PruGetParameterName(void) {
    return refuse<const char *>(nullptr);
}
ZELKIO_API int32_t PruGetNumChannels(void) {
    return refuse<int32_t>(-1);
}
ZELKIO_API int32_t PruGetChannelParameterIndex(void) {
    return refuse<int32_t>(-1);
}
// Here the word is 0, so only errno shows the refusal; a caller that checks it should clear it
// before the call.
ZELKIO_API int32_t PruGetChannelParameter(void) {
    return refuse<int32_t>(0);
}
ZELKIO_API int32_t PruSetChannelParameter(void) {
    return refuse<int32_t>(0);
}
ZELKIO_API int32_t PruGetParameter(void) {
    return refuse<int32_t>(0);
}
ZELKIO_API int32_t PruSetParameter(void) {
    return refuse<int32_t>(0);
}
ZELKIO_API int32_t PruReset(void) {
    return refuse<int32_t>(0);
}
ZELKIO_API int32_t PruHalt(void) {
    return refuse<int32_t>(0);
}
ZELKIO_API int32_t PruRun(void) {
    return refuse<int32_t>(0);
}
// Null with errno set, unlike mmap, whose failure value is MAP_FAILED.
ZELKIO_API void *PruMappedAddr(void) {
    return refuse<void *>(nullptr);
}
ZELKIO_API int32_t PruLoad(void) {
    return refuse<int32_t>(0);
}
ZELKIO_API int32_t PruLoadDef(void) {
    return refuse<int32_t>(0);
}

}  // extern "C"
