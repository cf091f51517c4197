#include <dimsekit/platform/memory.h>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace dimsekit {

void* PlatformMapBlock(uint32_t size) {
  if (size == 0) return nullptr;
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void PlatformUnmapBlock(void* block, uint32_t size) {
  if (block) munmap(block, size);
}

// Moving the pages costs page-table updates only: the target range is not
// zeroed and faulted in page by page, and the block's pages are not
// zeroed again for it after being given back.
bool PlatformReuseBlock(void* block, uint32_t size, uint8_t* from, uint8_t* end) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (!block || !size || !from || end <= from || page == 0 || (size % page) != 0) return false;
  uintptr_t target = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
  if (target < reinterpret_cast<uintptr_t>(from) || target + size < target ||
      target + size > reinterpret_cast<uintptr_t>(end))
    return false;
  void* moved = mremap(block, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(target));
  if (moved != MAP_FAILED) return true;
  // A failed move may already have dropped the target pages: fresh ones go
  // there again (nothing of that range was written yet), so the caller's
  // copy still finds its memory.
  mmap(reinterpret_cast<void*>(target), size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return false;
}

void PlatformKeepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace dimsekit
