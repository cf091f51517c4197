#include "toolkit/platform/memory.h"

#include <sys/mman.h>

void* PlatformMapBlock(uint32_t size) {
  if (size == 0) return nullptr;
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void PlatformUnmapBlock(void* block, uint32_t size) {
  if (block) munmap(block, size);
}
