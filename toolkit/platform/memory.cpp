/*
 * Wraps mmap and munmap so that callers see null rather than MAP_FAILED; they must keep the size,
 * which unmapping needs again.
 */
#include "toolkit/platform/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

void* PlatformMapBlock(uint32_t size) {
  if (size == 0) return nullptr;
  // MAP_POPULATE faults the pages in now, so later first writes do not stop for it.
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void PlatformUnmapBlock(void* block, uint32_t size) {
  // munmap rounds the length up to whole pages, so the size first asked for frees the last page
  // too.
  if (block) munmap(block, size);
}

void* PlatformMapFile(const char* name, uint32_t* size) {
  *size = 0;
  int handle = open(name, O_RDONLY | O_CLOEXEC);
  if (handle < 0) return nullptr;
  struct stat info;
  void* block = MAP_FAILED;
  // The largest size passed is 4294967294, so the cast to uint32_t below cannot truncate.
  if (fstat(handle, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size < 0xFFFFFFFFll) {
    // Not populated: reading maps the cached file pages themselves; only a
    // page written to would be copied.
    block = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, handle, 0);
    if (block != MAP_FAILED) {
      *size = static_cast<uint32_t>(info.st_size);
      // Only hints for read-ahead: the mapping works even if they fail, so their results are
      // ignored.
      madvise(block, *size, MADV_SEQUENTIAL);
      madvise(block, *size, MADV_WILLNEED);
    }
  }
  // The mapping outlives its descriptor, so closing here is right on success and failure alike.
  close(handle);
  return block == MAP_FAILED ? nullptr : block;
}

void PlatformUnmapFile(void* block, uint32_t size) {
  if (block) munmap(block, size);
}
