// Whole-file reads: each block of the queue is filled by one read of the
// whole block from the stream, which the C library passes straight to the
// file when it exceeds the stream's own buffer. The blocks of a large file
// are taken from the system, as the Buffer does for large gathers: their
// memory goes back as soon as the decoder has drained each one, instead of
// the whole file being held beside the decoded values, and a very large
// value takes over their pages instead of faulting in fresh ones.
#include <dimsekit/coding/file_content.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include <dimsekit/platform/memory.h>

namespace dimsekit {

static const uint32_t SystemBlockBytes = 1u << 20;  // a full block of this size comes from the system
static const uint32_t HeapBlockBytes = 64u << 10;    // the blocks of what is left below that

// The size of a regular file from its open stream, left at its start; -1
// when it is not one or cannot be positioned, 0 when it tells no size.
static long RegularFileSize(std::FILE* file, const char* name) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(name, error)) return -1;
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(file);
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

// An empty incoming chunk with room for size bytes, or null (the heap
// allocation reports its failure itself).
static std::unique_ptr<BufferSpace> NewChunk(uint32_t size) {
  if (size == SystemBlockBytes) {
    if (void* block = PlatformMapBlock(size)) {
      auto chunk = std::make_unique<BufferSpace>(0u);
      chunk->Data = static_cast<uint8_t*>(block);
      chunk->MappedBytes = size;
      return chunk;
    }
  }
  auto chunk = std::make_unique<BufferSpace>(size);
  if (!chunk->Data) return nullptr;
  return chunk;
}

// fread returns short only at the end of the stream or on an error, so one
// call per block suffices, and a stream is read no further than asked.
// limit: the bytes to read at most; sized: the stream holds no more than
// that, so blocks are cut to what is left of it.
static bool ReadBlocks(FileBuffer& file, uint64_t limit, bool sized) {
  uint64_t total = 0;
  while (total < limit) {
    uint64_t left = limit - total;
    uint32_t size = SystemBlockBytes;
    if (sized && left < SystemBlockBytes) size = left < HeapBlockBytes ? static_cast<uint32_t>(left) : HeapBlockBytes;
    std::unique_ptr<BufferSpace> chunk = NewChunk(size);
    if (!chunk) return false;
    size_t got = std::fread(chunk->Data, 1, size, file.File);
    if (got == 0) return true;
    chunk->BlockSize = static_cast<uint32_t>(got);
    file.PendingIn += chunk->BlockSize;
    file.Incoming.Add(chunk.release());
    total += got;
    if (got < size) return true;
  }
  return sized || std::fgetc(file.File) == EOF;
}

bool ReadWholeFile(FileBuffer& file, const char* name) {
  if (!file.File) return false;
  long size = RegularFileSize(file.File, name);
  bool read;
  if (size > 0)  // the queue counts its bytes in 32 bits
    read = static_cast<unsigned long>(size) < 0xFFFFFFFFul && ReadBlocks(file, static_cast<uint64_t>(size), true);
  else
    read = ReadBlocks(file, MaxStreamBytes, false);
  file.Close();
  return read;
}

}  // namespace dimsekit
