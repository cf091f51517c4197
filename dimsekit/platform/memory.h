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

// For a program that moves one message after another: the heap keeps up to
// 64 MiB of freed memory for the next message instead of giving it back and
// faulting it in again each time, and only blocks of 32 MiB or more are taken
// from the system one by one (large objects, whose memory still goes back
// when freed). Call once at start, before any thread.
void PlatformKeepFreedMemory();

}  // namespace dimsekit
