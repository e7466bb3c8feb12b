// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The text of the factory document's nodes with entity references replaced
// by their content, and the bound that keeps building it cheap.
//
// libxml2 keeps a reference to an internal entity as a node and expands it
// again wherever the text is asked for; its own amplification limits act at
// parse time only. A 40 KB record with one 10 000-character entity referenced
// 10 000 times parses, and its text is then 100 MB long.
#ifndef ZELKIO_FACTORY_DOCUMENT_TEXT_H
#define ZELKIO_FACTORY_DOCUMENT_TEXT_H

#include <libxml/tree.h>

#include <cstddef>

namespace zelkio {

// The smallest expansion every record may reach, whatever its size.
inline constexpr size_t kExpansionFloor = size_t{1} << 20;

// Entities nested deeper than this are refused; libxml2 itself stops at 40.
inline constexpr int kMaxEntityDepth = 64;

// The bound on a record of `document_bytes`: the larger of 1 MiB and the
// record's own size. A record without entity references stays within it,
// since its text and nodes never outnumber its bytes.
inline size_t expansion_limit(size_t document_bytes) noexcept {
    return document_bytes > kExpansionFloor ? document_bytes : kExpansionFloor;
}

// Whether the expansion of `doc` is at most `limit`. The expansion walks the
// document's content (elements and their children; not the DTD, not
// attributes) with every entity reference replaced by the entity's content,
// anew for each reference, and counts one for every node it meets plus the
// characters of every text and CDATA node. Entities nested more than
// kMaxEntityDepth deep exceed any limit. The walk stops as soon as the count
// passes `limit`, so it costs O(limit) whatever the document holds.
//
// A document beyond expansion_limit(its size) is refused as one that does
// not parse: every text a query builds, and every string value XPath takes,
// is then at most that long.
bool expansion_within(const xmlDoc *doc, size_t limit) noexcept;

// The text of the node list `list` as xmlNodeListGetString(doc, list, 1)
// gives it: text and CDATA content in order, each entity reference replaced
// by the text of the entity's node list (or the reference's own content when
// the entity is unknown), other nodes skipped. Built in one walk into a
// buffer grown by doubling, where the libxml2 call re-measures and
// reallocates its result for every piece, in time quadratic in their number.
// A malloc'ed text ("" for an empty list), or null when it cannot be
// allocated. Only for a document within its expansion limit.
char *node_list_text(const xmlDoc *doc, const xmlNode *list) noexcept;

}  // namespace zelkio

#endif
