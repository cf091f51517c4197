// Buffer: two queues of chunks (incoming, oldest first; outgoing, oldest
// first) and the integer coding shared by every concrete buffer. Integers go
// out low byte first with byte order 1 and high byte first otherwise:
// 1234H -> [34 12] or [12 34]; 12345678H -> [78 56 34 12] or [12 34 56 78].
#include <dimsekit/coding/buffer.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <dimsekit/model/error_report.h>
#include <dimsekit/platform/memory.h>

namespace dimsekit {

static const char* const OutOfMemoryMessage = "Bufferspace: out of memory allocating %d bytes\n";

BufferSpace::BufferSpace(uint32_t size) : BlockSize(size), Index(0), Borrowed(0), Data(nullptr) {
  if (size == 0) return;
  Data = static_cast<uint8_t*>(std::malloc(size));
  if (!Data) {
    ReportError(ErrorMemory, OutOfMemoryMessage, static_cast<int>(size));
    BlockSize = 0;
  }
}

BufferSpace::BufferSpace(uint8_t* borrowed, uint32_t size)
    : BlockSize(borrowed ? size : 0), Index(0), Borrowed(1), Data(borrowed) {}

BufferSpace::~BufferSpace() {
  if (Borrowed) return;
  if (MappedBytes) PlatformUnmapBlock(Data, MappedBytes);
  else std::free(Data);
}

// Once this much has queued up in one buffer (a large message or file being
// gathered), further incoming chunks are taken from the system instead of
// the heap: as the decoder drains them into the value buffers, their memory
// goes back at once, so the gathered bytes and the decoded values are not
// both held at their full size.
static const uint32_t MappedChunkThreshold = 1u << 20;
// Such chunks are blocks of this size, filled by successive raw reads.
static const uint32_t MappedBlockBytes = 1u << 20;

// An empty chunk over a new system block of size bytes, or null.
static std::unique_ptr<BufferSpace> NewMappedChunk(uint32_t size) {
  void* block = PlatformMapBlock(size);
  if (!block) return nullptr;
  auto chunk = std::make_unique<BufferSpace>(0u);
  chunk->Data = static_cast<uint8_t*>(block);
  chunk->MappedBytes = size;
  return chunk;
}

Buffer::Buffer()
    : ChunkSize(DefaultChunkSize), ReadOrder(LittleEndian), WriteOrder(LittleEndian), PendingIn(0), PendingOut(0),
      ReadFailed(0), WriteFailed(0) {}

static void DestroyChunks(Array<BufferSpace*>& queue) {
  while (queue.GetSize()) {
    delete queue.Get(0);
    queue.RemoveAt(0);
  }
}

Buffer::~Buffer() {
  DestroyChunks(Incoming);
  DestroyChunks(Outgoing);
}

// The raw read goes straight into the new chunk (no scratch block and no
// second copy); a short read leaves the chunk holding exactly what came, its
// block cut down to that size.
bool Buffer::ReadBlock() {
  uint32_t request = ChunkSize < MaxRawRead ? ChunkSize : MaxRawRead;
  if (request == 0) request = 1;
  if (PendingIn >= MappedChunkThreshold) {
    // Large gathers: raw reads go on filling the last system block.
    BufferSpace* last = Incoming.GetSize() ? Incoming.Get(Incoming.GetSize() - 1) : nullptr;
    std::unique_ptr<BufferSpace> fresh;  // a new block, queued once it holds bytes
    if (!last || !last->MappedBytes || last->BlockSize >= last->MappedBytes) {
      fresh = NewMappedChunk(MappedBlockBytes);  // none: a heap chunk as usual
      last = fresh.get();
    }
    if (last) {
      uint32_t room = last->MappedBytes - last->BlockSize;
      uint32_t ask = request < room ? request : room;
      int got;
      do {
        got = ReadRaw(last->Data + last->BlockSize, ask);
      } while (got == 0);
      if (got < 0) return false;
      uint32_t n = static_cast<uint32_t>(got) > ask ? ask : static_cast<uint32_t>(got);
      last->BlockSize += n;
      if (fresh) Incoming.Add(fresh.release());
      PendingIn += n;
      return true;
    }
  }
  auto chunk = std::make_unique<BufferSpace>(request);
  if (!chunk->Data) return false;
  int got;
  do {
    got = ReadRaw(chunk->Data, request);
  } while (got == 0);
  if (got < 0) return false;
  // A source never gets to hand back more than it was asked for.
  uint32_t n = static_cast<uint32_t>(got) > request ? request : static_cast<uint32_t>(got);
  if (n < request) {
    void* smaller = std::realloc(chunk->Data, n);
    if (smaller) chunk->Data = static_cast<uint8_t*>(smaller);
    chunk->BlockSize = n;
  }
  Incoming.Add(chunk.release());
  PendingIn += n;
  return true;
}

// Takes count buffered bytes off the front of the incoming queue, copying
// them to data unless data is null. The caller made sure they are there.
//
// A long copy (a large value) into fresh memory would fault in and zero
// every page of it while the drained system blocks are given back and
// zeroed again: instead each drained block's pages are moved in place of
// the destination pages just ahead of the copy, which then overwrites them.
static const uint32_t ReuseBlocksFrom = 8u << 20;

static void TakeIncoming(Array<BufferSpace*>& incoming, uint8_t* data, uint32_t count) {
  uint8_t* const end = data && count >= ReuseBlocksFrom ? data + count : nullptr;
  while (count && incoming.GetSize()) {
    BufferSpace* chunk = incoming.Get(0);
    uint32_t left = chunk->BlockSize - chunk->Index;
    if (left == 0) {
      if (end && chunk->MappedBytes && !chunk->Borrowed &&
          PlatformReuseBlock(chunk->Data, chunk->MappedBytes, data, end)) {
        chunk->MappedBytes = 0;
        chunk->Data = nullptr;
      }
      delete chunk;
      incoming.RemoveAt(0);
      continue;
    }
    uint32_t step = left < count ? left : count;
    if (data) {
      std::memcpy(data, chunk->Data + chunk->Index, step);
      data += step;
    }
    chunk->Index += step;
    count -= step;
  }
}

// A read of at least a raw block beyond what is queued takes the queued
// bytes and then reads the rest from the source straight into data, in raw
// reads of the usual size, instead of through chunks. When the source ends
// first, the bytes fetched are queued again, as the chunked way leaves them.
bool Buffer::Read(void* data, uint32_t count) {
  uint32_t request = ChunkSize < MaxRawRead ? ChunkSize : MaxRawRead;
  if (request == 0) request = 1;
  if (data && count > PendingIn && count - PendingIn >= MaxRawRead) {
    uint8_t* to = static_cast<uint8_t*>(data);
    const uint32_t queued = PendingIn;
    TakeIncoming(Incoming, to, queued);
    PendingIn = 0;
    uint32_t done = queued;
    while (done < count) {
      uint32_t ask = count - done < request ? count - done : request;
      int got;
      do {
        got = ReadRaw(to + done, ask);
      } while (got == 0);
      if (got < 0) {
        if (done) {
          auto chunk = std::make_unique<BufferSpace>(done);
          if (!chunk->Data) return false;
          std::memcpy(chunk->Data, to, done);
          Incoming.Add(chunk.release());
        }
        PendingIn = done;
        return false;
      }
      done += static_cast<uint32_t>(got) > ask ? ask : static_cast<uint32_t>(got);
    }
    return true;
  }
  while (PendingIn < count) {
    if (!ReadBlock()) return false;
  }
  TakeIncoming(Incoming, static_cast<uint8_t*>(data), count);
  PendingIn -= count;
  return true;
}

bool Buffer::Write(const void* data, uint32_t count) {
  const uint8_t* from = static_cast<const uint8_t*>(data);
  uint32_t capacity = ChunkSize ? ChunkSize : DefaultChunkSize;
  uint32_t left = count;
  if (Outgoing.GetSize() == 0) {
    auto chunk = std::make_unique<BufferSpace>(capacity);
    if (!chunk->Data) return false;
    Outgoing.Add(chunk.release());
  }
  while (left) {
    BufferSpace* last = Outgoing.Get(Outgoing.GetSize() - 1);
    uint32_t room = last->BlockSize - last->Index;
    uint32_t step = room < left ? room : left;
    if (step) {
      std::memcpy(last->Data + last->Index, from, step);
      last->Index += step;
      from += step;
      left -= step;
      PendingOut += step;
    }
    if (!left) break;
    auto chunk = std::make_unique<BufferSpace>(capacity);
    if (!chunk->Data) return false;
    Outgoing.Add(chunk.release());
  }
  return true;
}

bool Buffer::Flush() {
  bool sent = true;
  while (Outgoing.GetSize()) {
    BufferSpace* chunk = Outgoing.Get(0);
    if (chunk->Index && SendRaw(chunk->Data, chunk->Index) <= 0) sent = false;
    delete chunk;
    Outgoing.RemoveAt(0);
  }
  PendingOut = 0;
  if (!sent) WriteFailed = 1;
  return sent;
}

bool Buffer::Flush(uint32_t count) {
  if (count > PendingOut) return Flush();
  PendingOut -= count;
  while (count > 0) {
    if (Outgoing.GetSize() == 0) {
      PendingOut = 0;
      return false;
    }
    BufferSpace* chunk = Outgoing.Get(0);
    if (count < chunk->Index) break;
    if (chunk->Index && SendRaw(chunk->Data, chunk->Index) <= 0) WriteFailed = 1;
    count -= chunk->Index;
    delete chunk;
    Outgoing.RemoveAt(0);
  }
  if (count > 0) {
    BufferSpace* chunk = Outgoing.Get(0);
    if (SendRaw(chunk->Data, count) <= 0) WriteFailed = 1;
    std::memmove(chunk->Data, chunk->Data + count, chunk->Index - count);
    chunk->Index -= count;
  }
  return !WriteFailed;
}

bool Buffer::Fill(uint32_t count) {
  uint32_t saved = ChunkSize;
  // A target beyond what 32 bits can count could never be reached.
  if (count > UINT32_MAX - PendingIn) return false;
  uint32_t target = PendingIn + count;
  while (PendingIn < target) {
    ChunkSize = target - PendingIn;
    if (!ReadBlock()) {
      ChunkSize = saved;
      return false;
    }
  }
  ChunkSize = saved;
  return true;
}

bool Buffer::FillFrom(Buffer& source, uint32_t count) {
  if (count > UINT32_MAX - PendingIn) return false;
  uint32_t left = count;
  while (left) {
    // Where the bytes go: a heap chunk of what is missing while the queue is
    // short, then system blocks as ReadBlock takes them for large gathers.
    BufferSpace* target = nullptr;
    std::unique_ptr<BufferSpace> fresh;
    uint32_t room;
    if (PendingIn >= MappedChunkThreshold) {
      BufferSpace* last = Incoming.GetSize() ? Incoming.Get(Incoming.GetSize() - 1) : nullptr;
      if (last && last->MappedBytes && last->BlockSize < last->MappedBytes) target = last;
      if (!target) {
        fresh = NewMappedChunk(MappedBlockBytes);
        target = fresh.get();
      }
    }
    if (target) {
      room = target->MappedBytes - target->BlockSize;
    } else {
      const uint32_t heapRoom = PendingIn < MappedChunkThreshold ? MappedChunkThreshold - PendingIn : MaxRawRead;
      room = left < heapRoom ? left : heapRoom;
      fresh = std::make_unique<BufferSpace>(room);
      if (!fresh->Data) return false;
      fresh->BlockSize = 0;
      target = fresh.get();
    }
    if (room > left) room = left;
    // The target is filled before the next is made (a heap chunk holds
    // exactly what it was made for): first from what source holds, then by
    // its raw reads.
    bool failed = false;
    uint32_t filled = 0;
    while (filled < room) {
      uint8_t* to = target->Data + target->BlockSize;
      uint32_t want = room - filled, n;
      if (source.PendingIn) {
        n = source.PendingIn < want ? source.PendingIn : want;
        if (!source.Read(to, n)) {
          failed = true;
          break;
        }
      } else {
        int got = source.ReadRaw(to, want);
        if (got == 0) continue;
        if (got < 0) {
          failed = true;
          break;
        }
        n = static_cast<uint32_t>(got) > want ? want : static_cast<uint32_t>(got);
      }
      target->BlockSize += n;
      filled += n;
    }
    if (fresh && filled) Incoming.Add(fresh.release());
    PendingIn += filled;
    left -= filled;
    if (failed) return false;
  }
  return true;
}

// Discards in place instead of reading into a scratch block of count bytes,
// so a large skip costs no allocation.
bool Buffer::SkipBytes(uint32_t count) {
  while (PendingIn < count) {
    if (!ReadBlock()) return false;
  }
  TakeIncoming(Incoming, nullptr, count);
  PendingIn -= count;
  return true;
}

Buffer& Buffer::operator<<(uint8_t value) {
  Write(&value, 1);
  return *this;
}

Buffer& Buffer::operator<<(uint16_t value) {
  uint8_t bytes[2];
  if (WriteOrder == LittleEndian) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
  } else {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
  }
  Write(bytes, 2);
  return *this;
}

Buffer& Buffer::operator<<(uint32_t value) {
  uint16_t low = static_cast<uint16_t>(value), high = static_cast<uint16_t>(value >> 16);
  if (WriteOrder == LittleEndian) return *this << low << high;
  return *this << high << low;
}

// A read that meets the end of the source yields 0 and sets ReadFailed, so a
// caller can test once after a run of reads.
Buffer& Buffer::operator>>(uint8_t& value) {
  if (!Read(&value, 1)) {
    value = 0;
    ReadFailed = 1;
  }
  return *this;
}

Buffer& Buffer::operator>>(uint16_t& value) {
  uint8_t bytes[2];
  if (!Read(bytes, 2)) {
    value = 0;
    ReadFailed = 1;
    return *this;
  }
  if (ReadOrder == LittleEndian)
    value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  else
    value = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  return *this;
}

Buffer& Buffer::operator>>(uint32_t& value) {
  uint16_t first = 0, second = 0;
  *this >> first >> second;
  if (ReadOrder == LittleEndian)
    value = first | (static_cast<uint32_t>(second) << 16);
  else
    value = (static_cast<uint32_t>(first) << 16) | second;
  return *this;
}

}  // namespace dimsekit
