// Whole-page memory blocks taken straight from the system. Unlike the heap,
// a block given back is returned to the system at once, so a process that
// drains a large buffer while it fills another does not hold both.
#pragma once

#include <cstdint>

namespace dimsekit {

// A block of at least size bytes, or null.
void* PlatformMapBlock(uint32_t size);
// Gives back a block of PlatformMapBlock with the size it was asked for.
void PlatformUnmapBlock(void* block, uint32_t size);

// Reuses a block of PlatformMapBlock (size bytes, a multiple of the page
// size) as memory about to be overwritten: its pages replace those of the
// first whole pages from 'from' on, provided they all lie before 'end'.
// True when moved: the block is gone and that range holds its old bytes,
// so the caller must write all of it. False: nothing changed. The range must
// be ordinary private memory of this process (a heap value being filled).
bool PlatformReuseBlock(void* block, uint32_t size, uint8_t* from, uint8_t* end);

}  // namespace dimsekit
