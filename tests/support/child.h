// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Process-level test helpers: behaviour that happens once per process (the
// library's load-time initialiser, flags that are never cleared) is tested
// in a forked child that loads the library itself.
#ifndef ZELKIO_TESTS_SUPPORT_CHILD_H
#define ZELKIO_TESTS_SUPPORT_CHILD_H

#include <functional>
#include <string>

namespace zelkio::test {

// Runs `body` in a forked child and fails the current test when the child
// fails an assertion, crashes or exits non-zero. The child's messages appear
// in the test output.
void run_in_child(const std::function<void()> &body);

// The same for a child beside threads of this process (a simulated
// controller, a control-file server): the child is forked first, `start`
// then brings the threads up here, and `body` runs in the child once `start`
// has returned, under the simulator root it activated. A child forked while
// threads run may inherit a lock one of them held (ASan's allocator takes
// none at fork) and hang at its first allocation.
void run_in_child_after(const std::function<void()> &start, const std::function<void()> &body);

// libZelkIo loaded with dlopen from $ZELKIO_LIB_PATH (set by the build for
// every test). Loading runs the library's initialiser in this process, so do
// it inside run_in_child, after the root is active.
class LoadedLibrary {
  public:
    LoadedLibrary();
    ~LoadedLibrary();
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;

    void *symbol(const char *name) const;
    // Unloads the library now (runs its finaliser).
    void unload();

  private:
    void *handle_ = nullptr;
};

}  // namespace zelkio::test

// The exported function `name` of a LoadedLibrary, typed from zelkio.h.
#define ZELKIO_SYM(lib, name) reinterpret_cast<decltype(&::name)>((lib).symbol(#name))

#endif
