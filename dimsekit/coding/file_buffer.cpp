// FileBuffer: a Buffer over a standard file stream. Reading is binary and
// read-only (POSIX has no deny-write sharing; a read-only open is the
// nearest form); writing truncates.
#include <filesystem>
#include <system_error>

#include <dimsekit/coding/buffer.h>

namespace dimsekit {

FileBuffer::FileBuffer() : File(nullptr) {}

FileBuffer::~FileBuffer() { Close(); }

// A directory opens as a stream on POSIX but holds no bytes to read.
bool FileBuffer::Open(const char* name) {
  Close();
  std::error_code error;
  if (!name || std::filesystem::is_directory(name, error)) return false;
  File = std::fopen(name, "rb");
  // Raw reads ask for 10240 bytes at most; a large stream buffer turns them
  // into a few large reads of the file instead of two small ones each.
  if (File) std::setvbuf(File, nullptr, _IOFBF, 1u << 20);
  return File != nullptr;
}

bool FileBuffer::Create(const char* name) {
  Close();
  File = name ? std::fopen(name, "wb") : nullptr;
  return File != nullptr;
}

// Bytes still held by the stream go out at the close; a write of them that
// fails, or an earlier error of the stream, makes the close false.
bool FileBuffer::Close() {
  if (!File) return true;
  bool written = std::fflush(File) == 0 && !std::ferror(File);
  written = std::fclose(File) == 0 && written;
  File = nullptr;
  return written;
}

// A read error ends the stream as the end of the file would, so the raw read
// step never spins on a stream that keeps delivering nothing.
int FileBuffer::ReadRaw(unsigned char* data, uint32_t max) {
  if (!File || std::feof(File) || std::ferror(File)) return -1;
  return static_cast<int>(std::fread(data, 1, max, File));
}

int FileBuffer::SendRaw(const unsigned char* data, uint32_t count) {
  if (!File) return 0;
  return std::fwrite(data, 1, count, File) == count ? 1 : 0;
}

}  // namespace dimsekit
