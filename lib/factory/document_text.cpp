// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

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

// The entity a reference names. The parser links each reference node to its
// entity, found by the same lookup, which saves a hash lookup per reference.
const xmlEntity *referenced_entity(const xmlDoc *doc, const xmlNode *reference) noexcept {
    const xmlNode *linked = reference->children;
    if (linked != nullptr && linked->type == XML_ENTITY_DECL) {
        return reinterpret_cast<const xmlEntity *>(linked);
    }
    return xmlGetDocEntity(doc, reference->name);
}

const xmlNode *entity_content(const xmlDoc *doc, const xmlNode *reference) noexcept {
    const xmlEntity *entity = referenced_entity(doc, reference);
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

// A text grown by doubling: one walk over the pieces, in amortised linear
// time.
class TextBuffer {
  public:
    TextBuffer() = default;
    ~TextBuffer() { std::free(data_); }
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;

    void append(const xmlChar *content) noexcept {
        const size_t n = text_length(content);
        if (n == 0 || !reserve(n)) {
            return;
        }
        std::memcpy(data_ + length_, content, n);
        length_ += n;
    }

    // The terminated text, handed over; null when memory ran out.
    char *release() noexcept {
        if (failed_ || !reserve(0)) {
            return nullptr;
        }
        data_[length_] = '\0';
        char *text = data_;
        data_ = nullptr;
        return text;
    }

  private:
    // Room for `n` more bytes and the terminator.
    bool reserve(size_t n) noexcept {
        if (failed_) {
            return false;
        }
        if (length_ + n < capacity_) {
            return true;
        }
        size_t capacity = capacity_ != 0 ? capacity_ : 64;
        while (capacity <= length_ + n) {
            capacity *= 2;
        }
        void *grown = std::realloc(data_, capacity);
        if (grown == nullptr) {
            failed_ = true;
            return false;
        }
        data_ = static_cast<char *>(grown);
        capacity_ = capacity;
        return true;
    }

    char *data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    bool failed_ = false;
};

void append_list_text(const xmlDoc *doc, const xmlNode *list, TextBuffer &text) noexcept {
    for (const xmlNode *node = list; node != nullptr; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            text.append(node->content);
        } else if (node->type == XML_ENTITY_REF_NODE) {
            const xmlEntity *entity = referenced_entity(doc, node);
            if (entity == nullptr) {
                text.append(node->content);
            } else {
                append_list_text(doc, entity->children, text);
            }
        }
    }
}

}  // namespace

bool expansion_within(const xmlDoc *doc, size_t limit) noexcept {
    Budget budget(limit);
    return charge_list(doc, doc->children, budget, 0);
}

char *node_list_text(const xmlDoc *doc, const xmlNode *list) noexcept {
    TextBuffer text;
    append_list_text(doc, list, text);
    return text.release();
}

}  // namespace zelkio
