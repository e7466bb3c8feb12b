// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The factory document's text on any parsed record within its bound: for
// every element, the text the queries build equals libxml2's own
// xmlNodeListGetString, and the bound is decided for every document.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <libxml/parser.h>

#include "factory/document_text.h"
#include "factory/factory_image.h"

namespace {

void check_elements(const xmlDoc *doc, const xmlNode *node) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        xmlChar *expected = xmlNodeListGetString(const_cast<xmlDoc *>(doc), node->children, 1);
        char *text = zelkio::node_list_text(doc, node->children);
        const char *want = expected != nullptr ? reinterpret_cast<const char *>(expected) : "";
        if (text == nullptr || std::strcmp(text, want) != 0) {
            std::abort();
        }
        std::free(text);
        xmlFree(expected);
        check_elements(doc, node->children);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) {
        return 0;
    }
    xmlDoc *doc = zelkio::parse_factory_document(data, static_cast<int32_t>(size));
    if (doc != nullptr) {
        check_elements(doc, doc->children);
        xmlFreeDoc(doc);
    }
    return 0;
}
