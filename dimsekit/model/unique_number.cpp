/*
 * Draws numbers from one atomic counter, which wraps to 0 after FFFFFFFFH.
 */
#include <dimsekit/model/unique_number.h>

#include <atomic>

namespace dimsekit {

namespace {
std::atomic<uint32_t> Counter{1};
}

uint32_t DrawUniqueNumber() { return Counter.fetch_add(1); }

uint32_t DrawOddUniqueNumber() {
  uint32_t value = Counter.load();
  for (;;) {
    uint32_t odd = (value & 1) ? value : value + 1;
    // A failed exchange reloads value, so odd is worked out afresh: 4 returns 5, leaving 6.
    if (Counter.compare_exchange_weak(value, odd + 1)) return odd;
  }
}

uint32_t PeekUniqueNumber() { return Counter.load(); }

void SetUniqueNumber(uint32_t value) { Counter.store(value); }

}  // namespace dimsekit
