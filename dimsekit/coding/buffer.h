// Buffer: a byte stream with an incoming and an outgoing queue of chunks
// (BufferSpace), per-direction byte order (1 little endian, anything else big
// endian) and 8/16/32-bit integer coding. Concrete buffers supply ReadRaw and
// SendRaw: PDU_Service (a socket), LinkedBuffer (another Buffer),
// MemoryBuffer (a memory block), FileBuffer (a file).
#pragma once

#include <cstdint>
#include <cstdio>

#include <dimsekit/model/array.h>

namespace dimsekit {

enum ByteOrder { LittleEndian = 1, BigEndian = 2 };

const uint32_t DefaultChunkSize = 32600;  // capacity of each new outgoing chunk
const uint32_t MaxRawRead = 10240;        // most bytes asked of one raw read

// One chunk. Incoming: BlockSize bytes held, Index consumed. Outgoing:
// BlockSize capacity, Index filled.
class BufferSpace {
 public:
  uint32_t BlockSize;
  uint32_t Index;
  int Borrowed;   // Data belongs to someone else and is not freed with the chunk
  uint8_t* Data;  // null when BlockSize is 0 (or the allocation failed)
  // Non-zero: Data is a block of that many bytes taken from the system
  // (PlatformMapBlock) rather than the heap, given back when the chunk goes.
  uint32_t MappedBytes = 0;

  explicit BufferSpace(uint32_t size);
  BufferSpace(uint8_t* borrowed, uint32_t size);  // lends a block: Borrowed set, BlockSize = size
  ~BufferSpace();
};

class Buffer {
 public:
  uint32_t ChunkSize;  // outgoing chunk capacity; also the size asked of one raw read (at most 10240)
  int ReadOrder;       // byte order of integer reads
  int WriteOrder;      // byte order of integer writes
  uint32_t PendingIn;  // unread bytes in Incoming
  uint32_t PendingOut; // unsent bytes in Outgoing
  Array<BufferSpace*> Incoming;  // oldest first; owned chunks
  Array<BufferSpace*> Outgoing;  // oldest first; owned chunks
  int ReadFailed;      // set when an integer read operator met the end of the source; the owner clears it
  int WriteFailed;     // set when a SendRaw of Flush said its bytes did not leave (0 or below); the owner clears it

  Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  // Destroys both queues; unsent output is lost.
  virtual ~Buffer();

  // Fetches up to max bytes: the count (1..max), 0 when nothing is there yet
  // (asked again), -1 when the source ended or failed.
  virtual int ReadRaw(unsigned char* data, uint32_t max) = 0;
  // Delivers count bytes: above 0 when they left, 0 or below when they did
  // not (Flush then sets WriteFailed).
  virtual int SendRaw(const unsigned char* data, uint32_t count) = 0;

  // The next count bytes; false when the source ends first (what was
  // buffered stays queued).
  bool Read(void* data, uint32_t count);
  // Appends to the outgoing queue; nothing is sent.
  bool Write(const void* data, uint32_t count);
  // Sends everything queued; the queue is emptied either way. False when a
  // send failed (WriteFailed is set).
  bool Flush();
  // Sends exactly the first count queued bytes and keeps the rest. False when
  // fewer were queued or a send failed (WriteFailed is set).
  bool Flush(uint32_t count);
  // Buffers exactly count more bytes, never asking the source for more.
  bool Fill(uint32_t count);
  // Moves exactly count bytes of source into this incoming queue: those
  // source holds already, then raw reads of source straight into this
  // buffer's chunks, each asking for all that is still missing rather than
  // 10240 bytes at most, so a long fragment costs few reads and one copy.
  // Nothing beyond count is taken. False when source ends first; what came
  // stays queued here.
  bool FillFrom(Buffer& source, uint32_t count);
  bool SkipBytes(uint32_t count);

  Buffer& operator<<(uint8_t value);
  Buffer& operator<<(uint16_t value);
  Buffer& operator<<(uint32_t value);
  Buffer& operator>>(uint8_t& value);
  Buffer& operator>>(uint16_t& value);
  Buffer& operator>>(uint32_t& value);

 protected:
  // One raw read of at most min(ChunkSize, 10240) bytes into a new chunk.
  bool ReadBlock();
};

// A Buffer whose raw side is another Buffer (Partner, not owned).
class LinkedBuffer : public Buffer {
 public:
  Buffer* Partner;

  LinkedBuffer();
  ~LinkedBuffer() override;
  int ReadRaw(unsigned char* data, uint32_t max) override;   // exactly max bytes from Partner, or -1
  int SendRaw(const unsigned char* data, uint32_t count) override;  // Write + Flush on Partner; 1, 0 when that Flush failed

  using Buffer::Fill;
  using Buffer::Flush;
  // Moves exactly count bytes from source's incoming side into this one.
  bool Fill(Buffer& source, uint32_t count);
  // Moves exactly count bytes of this outgoing queue to target, which sends them.
  bool Flush(Buffer& target, uint32_t count);
};

// Presents a memory block as input; readable at once, reading past it fails.
class MemoryBuffer : public LinkedBuffer {
 public:
  uint8_t* Data;
  uint32_t Length;
  uint32_t Position;
  int Owns;  // free Data (malloc'ed) on destruction

  MemoryBuffer(uint8_t* data, uint32_t length, int owns, int endian);
  ~MemoryBuffer() override;
  int ReadRaw(unsigned char* data, uint32_t max) override;
  int SendRaw(const unsigned char* data, uint32_t count) override;  // discards; 0
};

// A Buffer over a file stream.
class FileBuffer : public LinkedBuffer {
 public:
  std::FILE* File;  // may be opened by the owner and stored here

  FileBuffer();
  ~FileBuffer() override;  // closes an open File
  bool Open(const char* name);    // binary read
  bool Create(const char* name);  // binary write, truncating
  bool Close();  // false when the stream had an error or bytes it held could not be written
  int ReadRaw(unsigned char* data, uint32_t max) override;
  int SendRaw(const unsigned char* data, uint32_t count) override;  // 1 when every byte was written, else 0
};

class VR;
// Reverses the byte order of each unit of vr's value, the unit chosen by its
// TypeCode (OW SS US: 2; SL UL FL: 4; FD: 8; others unchanged).
void SwapValue(VR* vr);

}  // namespace dimsekit
