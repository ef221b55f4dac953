#include "foundation/qevLayout.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qev {
namespace {

// The current layout. Replaced only by tests while no thread of the system runs; every layout a
// test installed is kept until the process ends, so that a reference handed out before a
// replacement stays readable.
std::atomic<const Layout*> current{nullptr};

const Layout& builtIn() {
  static const Layout* l = new Layout;  // never destroyed: read until the process ends
  return *l;
}

// Owner of the layouts tests installed (reachable, so no leak is reported).
std::vector<std::unique_ptr<Layout>>& installed() {
  static auto* all = new std::vector<std::unique_ptr<Layout>>;
  return *all;
}
std::mutex installedLock;

}  // namespace

const Layout& layout() {
  const Layout* l = current.load(std::memory_order_acquire);
  return l ? *l : builtIn();
}

namespace testing {

Layout setLayout(const Layout& l) {
  Layout prev = layout();
  std::lock_guard<std::mutex> g(installedLock);
  installed().push_back(std::make_unique<Layout>(l));
  current.store(installed().back().get(), std::memory_order_release);
  return prev;
}

void resetLayout() {
  current.store(nullptr, std::memory_order_release);
}

}  // namespace testing
}  // namespace qev
