// Queries on the factory document: the text of the first node that a fixed
// XPath expression selects.
#ifndef ZELKIO_FACTORY_FACTORY_QUERIES_H
#define ZELKIO_FACTORY_FACTORY_QUERIES_H

namespace zelkio {

// Loads the factory document if no load was tried yet, then stores a
// malloc'ed copy of the text of the first node that `expression` selects in
// `answer` (the caller frees it; an element without text gives ""). Returns 0
// on success; otherwise stores nothing and returns the load's negated errno,
// -ENOENT when the expression cannot be evaluated or selects nothing (with a
// message on standard error), or -ENOMEM.
int query_factory_string(const char *expression, char **answer) noexcept;

}  // namespace zelkio

#endif
