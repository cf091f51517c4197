// Reading a whole file into the incoming queue of its FileBuffer before
// anything decodes it: the decoder then works on the process's own copy, so
// a file that is cut or rewritten meanwhile cannot reach it (a mapping of
// the file would fault on the pages cut off).
#pragma once

#include <cstdint>

#include <dimsekit/coding/buffer.h>

namespace dimsekit {

// Most bytes taken from a stream that is not a regular file (a pipe, a FIFO,
// a device): such a stream tells no size, and the decoder takes a data set
// only whole, so one that does not end within this is refused.
const uint32_t MaxStreamBytes = 256u << 20;

// Reads the stream open in file (named name, at its start) into file's
// incoming queue and closes it. A regular file is read as far as the size
// it has when the read starts: bytes added later are not taken, and a read
// that ends early (the file was cut, or a read error) leaves the bytes read
// up to there. Any other stream, and a regular file that tells no size, is
// read until it ends. False when memory cannot be had, the file holds 4 GiB
// or more, or a stream goes on past MaxStreamBytes.
bool ReadWholeFile(FileBuffer& file, const char* name);

}  // namespace dimsekit
