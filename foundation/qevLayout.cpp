#include "foundation/qevLayout.h"

#include <atomic>

namespace qev {
namespace {

// The current layout. Replaced only by tests while no thread of the system runs; the old object
// is kept (never freed) so that a reference handed out before a replacement stays readable.
std::atomic<const Layout*> current{nullptr};

const Layout& builtIn() {
  static const Layout* l = new Layout;  // never destroyed: read until the process ends
  return *l;
}

}  // namespace

const Layout& layout() {
  const Layout* l = current.load(std::memory_order_acquire);
  return l ? *l : builtIn();
}

namespace testing {

Layout setLayout(const Layout& l) {
  Layout prev = layout();
  current.store(new Layout(l), std::memory_order_release);  // tests only: a few small leaks
  return prev;
}

void resetLayout() { current.store(nullptr, std::memory_order_release); }

}  // namespace testing
}  // namespace qev
