// Whole-page memory blocks taken straight from the system. Unlike the heap,
// a block given back is returned to the system at once, so a process that
// drains a large buffer while it fills another does not hold both.
#pragma once

#include <cstdint>

// A block of at least size bytes, or null.
void* PlatformMapBlock(uint32_t size);
// Gives back a block of PlatformMapBlock with the size it was asked for.
void PlatformUnmapBlock(void* block, uint32_t size);

// The whole of a regular file as a private, writable copy-on-write mapping;
// its size in *size. Null for anything else (not a regular
// file, empty, 4 GiB or more, failure).
void* PlatformMapFile(const char* name, uint32_t* size);
// Gives back a mapping of PlatformMapFile.
void PlatformUnmapFile(void* block, uint32_t size);
