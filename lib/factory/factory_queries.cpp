// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

#include "factory/factory_queries.h"

#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "factory/document_text.h"
#include "factory/factory_image.h"
#include "zelkio.h"

namespace zelkio {
namespace {

// The evaluation step's name, in front of each of its messages. A message
// that cannot be written has nowhere else to go, so write errors are ignored.
constexpr const char kStep[] = "getnodeset";

bool selects_nothing(const xmlXPathObject *result) noexcept {
    const xmlNodeSet *nodes = result->nodesetval;
    return nodes == nullptr || nodes->nodeNr <= 0 || nodes->nodeTab == nullptr;
}

// The evaluation step: the non-empty node set that `expression` selects in
// `doc`, or -ENOENT with the failing step's message.
int getnodeset(xmlDoc *doc, const char *expression, xmlXPathObject **result_out) noexcept {
    xmlXPathContext *context = xmlXPathNewContext(doc);
    if (context == nullptr) {
        static_cast<void>(std::fprintf(stderr, "%s: error: in xmlXPathNewContext\n", kStep));
        return -ENOENT;
    }
    xmlXPathObject *result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression), context);
    xmlXPathFreeContext(context);
    if (result == nullptr) {
        static_cast<void>(
            std::fprintf(stderr, "%s: error: %s: invalid xpath\n", kStep, expression));
        return -ENOENT;
    }
    // A number, a string or a truth value has no node set and lands here too.
    if (selects_nothing(result)) {
        xmlXPathFreeObject(result);
        static_cast<void>(std::fprintf(stderr, "%s: error: %s: not found\n", kStep, expression));
        return -ENOENT;
    }
    *result_out = result;
    return 0;
}

// The C face of a query. errno is ENOENT on success too: callers tell
// success by a non-null answer.
char *answer_query(const char *expression) noexcept {
    char *answer = nullptr;
    const int result = query_factory_string(expression, &answer);
    errno = result < 0 ? -result : ENOENT;
    return answer;
}

}  // namespace

int query_factory_string(const char *expression, char **answer) noexcept {
    if (const int loaded = load_factory_document(); loaded < 0) {
        return loaded;
    }
    return query_document(factory_document(), expression, answer);
}

int query_document(xmlDoc *doc, const char *expression, char **answer) noexcept {
    xmlXPathObject *result = nullptr;
    if (const int found = getnodeset(doc, expression, &result); found < 0) {
        return found;
    }
    // The first node in document order; entity references are replaced by
    // their content. An element without text content answers "".
    const xmlNode *node = result->nodesetval->nodeTab[0];
    // A namespace node is an xmlNs in disguise and has no children to read.
    const xmlNode *children = node->type == XML_NAMESPACE_DECL ? nullptr : node->children;
    char *copy = node_list_text(doc, children);
    xmlXPathFreeObject(result);
    if (copy == nullptr) {
        return -ENOMEM;
    }
    *answer = copy;
    return 0;
}

}  // namespace zelkio

extern "C" {

ZELKIO_API char *GetPowerPCBRevision(void) {
    return zelkio::answer_query(zelkio::kPowerRevisionPath);
}
ZELKIO_API char *GetIOPCBRevision(void) {
    return zelkio::answer_query(zelkio::kIoRevisionPath);
}
ZELKIO_API char *GetSystemPCBRevision(void) {
    return zelkio::answer_query(zelkio::kSystemRevisionPath);
}
ZELKIO_API char *GetSerialNumber(void) {
    return zelkio::answer_query(zelkio::kSerialNumberPath);
}
ZELKIO_API char *GetFactoryMAC(void) {
    return zelkio::answer_query(zelkio::kMacPath);
}

}  // extern "C"
