// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// Queries on the factory document: the text of the first node that a fixed
// XPath expression selects.
#ifndef ZELKIO_FACTORY_FACTORY_QUERIES_H
#define ZELKIO_FACTORY_FACTORY_QUERIES_H

#include <libxml/tree.h>

namespace zelkio {

// The five exported queries' expressions. Product names are compared without regard to ASCII letter
// case; every other character, spaces included, must match.
inline constexpr char kPowerRevisionPath[] =
    "/info/product[translate(name,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz')"
    "='power pcb']/revision";
inline constexpr char kIoRevisionPath[] =
    "/info/product[translate(name,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz')"
    "='io pcb']/revision";
inline constexpr char kSystemRevisionPath[] =
    "/info/product[translate(name,'ABCDEFGHIJKLMNOPQRSTUVWXYZ','abcdefghijklmnopqrstuvwxyz')"
    "='system pcb']/revision";
inline constexpr char kSerialNumberPath[] = "/info/product/serial_number";
inline constexpr char kMacPath[] = "/info/product/MAC";

// Loads the factory document if no load was tried yet, then stores a
// malloc'ed copy of the text of the first node that `expression` selects in
// `answer` (the caller frees it; an element without text gives ""). Returns 0
// on success; otherwise stores nothing and returns the load's negated errno,
// -ENOENT when the expression cannot be evaluated or selects nothing (with a
// message on standard error), or -ENOMEM.
int query_factory_string(const char *expression, char **answer) noexcept;

// The query step alone, on `doc`: as query_factory_string once the document
// is loaded.
int query_document(xmlDoc *doc, const char *expression, char **answer) noexcept;

}  // namespace zelkio

#endif
