#include "factory/document_text.h"

#include <libxml/entities.h>

#include <cstdlib>
#include <cstring>

namespace zelkio {
namespace {

// What the expansion may still count.
class Budget {
  public:
    explicit Budget(size_t limit) noexcept : left_(limit) {}

    // False once more has been counted than the limit allows.
    bool charge(size_t units) noexcept {
        if (units > left_) {
            left_ = 0;
            return false;
        }
        left_ -= units;
        return true;
    }

  private:
    size_t left_;
};

size_t text_length(const xmlChar *content) noexcept {
    return content != nullptr ? std::strlen(reinterpret_cast<const char *>(content)) : 0;
}

const xmlNode *entity_content(const xmlDoc *doc, const xmlNode *reference) noexcept {
    const xmlEntity *entity = xmlGetDocEntity(doc, reference->name);
    return entity != nullptr ? entity->children : nullptr;
}

bool charge_list(const xmlDoc *doc, const xmlNode *first, Budget &budget, int depth) noexcept;

// One node, without its children.
bool charge_node(const xmlDoc *doc, const xmlNode *node, Budget &budget, int depth) noexcept {
    if (!budget.charge(1)) {
        return false;
    }
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
            return budget.charge(text_length(node->content));
        case XML_ENTITY_REF_NODE: {
            const xmlNode *content = entity_content(doc, node);
            if (content == nullptr) {
                return true;
            }
            return depth < kMaxEntityDepth && charge_list(doc, content, budget, depth + 1);
        }
        default:
            return true;
    }
}

// The list from `first` on and, depth first, every element's children. The
// element tree is walked without recursion (its depth is the document's);
// only entity references recurse, at most kMaxEntityDepth deep.
bool charge_list(const xmlDoc *doc, const xmlNode *first, Budget &budget, int depth) noexcept {
    const xmlNode *node = first;
    size_t level = 0;  // elements entered below `first`'s list
    while (node != nullptr) {
        if (node->type == XML_DTD_NODE) {
            // Declarations, not content; their entities count where referenced.
        } else if (!charge_node(doc, node, budget, depth)) {
            return false;
        } else if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            ++level;
            continue;
        }
        while (node->next == nullptr && level > 0) {
            node = node->parent;
            --level;
        }
        node = node->next;
    }
    return true;
}

// Copies the text of `list` to `out`, or only measures it when `out` is
// null; returns its length.
size_t list_text(const xmlDoc *doc, const xmlNode *list, char *out) noexcept {
    size_t length = 0;
    const auto append = [&](const xmlChar *content) noexcept {
        const size_t n = text_length(content);
        if (out != nullptr && n != 0) {
            std::memcpy(out + length, content, n);
        }
        length += n;
    };
    for (const xmlNode *node = list; node != nullptr; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            append(node->content);
        } else if (node->type == XML_ENTITY_REF_NODE) {
            if (xmlGetDocEntity(doc, node->name) == nullptr) {
                append(node->content);
            } else {
                length += list_text(doc, entity_content(doc, node),
                                    out != nullptr ? out + length : nullptr);
            }
        }
    }
    return length;
}

}  // namespace

bool expansion_within(const xmlDoc *doc, size_t limit) noexcept {
    Budget budget(limit);
    return charge_list(doc, doc->children, budget, 0);
}

char *node_list_text(const xmlDoc *doc, const xmlNode *list) noexcept {
    const size_t length = list_text(doc, list, nullptr);
    auto *text = static_cast<char *>(std::malloc(length + 1));
    if (text != nullptr) {
        static_cast<void>(list_text(doc, list, text));
        text[length] = '\0';
    }
    return text;
}

}  // namespace zelkio
