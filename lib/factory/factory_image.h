// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The factory record: an XML document at the start of the "factory" flash
// partition, followed by the CRC-32 of its bytes, least significant byte
// first. It is read and parsed once per process, on the first factory query,
// and kept, success or failure, until the process ends.
#ifndef ZELKIO_FACTORY_FACTORY_IMAGE_H
#define ZELKIO_FACTORY_FACTORY_IMAGE_H

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>

namespace zelkio {

// Bytes read from the device per step.
inline constexpr size_t kImageWindowSize = 1024;

// Reads `path` from its start up to the first point where the four bytes
// that follow equal the CRC-32 of all bytes before; without such a point the
// whole device counts. On success returns 0 and stores a malloc'ed buffer of
// exactly those bytes (no terminator; the caller frees it) and their count.
// Otherwise returns a negated errno and stores nothing: that of the failed
// open, read or allocation, -ENODATA for a device without bytes, -EOVERFLOW
// for a document beyond INT32_MAX bytes.
int read_crc_image(const char *path, unsigned char **image_out, int32_t *length_out) noexcept;

// The parse step of the load, without its message: the document in `bytes`,
// or null when they are no well-formed document or one whose entity
// references expand beyond expansion_limit(length) (see document_text.h).
// libxml2 neither prints nor reaches the network; no external entity is
// loaded.
xmlDoc *parse_factory_document(const unsigned char *bytes, int32_t length) noexcept;

// Makes sure the load has been tried, then returns 0 when the document is
// loaded or the load's negated errno. The outcome is final: a later call
// opens nothing. Callers from several threads share one load: those that
// arrive while it runs wait for it, and all see its outcome.
int load_factory_document() noexcept;

// The loaded document; only valid after load_factory_document returned 0.
xmlDoc *factory_document() noexcept;

}  // namespace zelkio

#endif
