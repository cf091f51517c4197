// Deflate and inflate of whole data sets with zlib, raw streams (window
// bits -15). Inflated bytes go into system blocks of 1 MiB appended to the
// target's incoming queue, which the decoder drains and gives back block by
// block; deflated bytes leave through a block of the same size.
#include <dimsekit/coding/deflate.h>

#include <zlib.h>

#include <cstring>
#include <memory>

#include <dimsekit/model/error_report.h>
#include <dimsekit/platform/memory.h>

namespace dimsekit {

namespace {

const int RawWindowBits = -15;              // raw deflate: no zlib header or trailer
const uint32_t InflatedBlockBytes = 1u << 20;
const uint32_t DeflatedBlockBytes = 1u << 20;

// An empty incoming chunk over a new system block (a heap block when the
// system gives none), or null.
std::unique_ptr<BufferSpace> NewInflatedChunk() {
  if (void* block = PlatformMapBlock(InflatedBlockBytes)) {
    auto chunk = std::make_unique<BufferSpace>(0u);
    chunk->Data = static_cast<uint8_t*>(block);
    chunk->MappedBytes = InflatedBlockBytes;
    return chunk;
  }
  auto chunk = std::make_unique<BufferSpace>(InflatedBlockBytes);
  if (!chunk->Data) return nullptr;
  chunk->BlockSize = 0;
  return chunk;
}

// Hands a filled chunk to the incoming queue of target, which owns it then.
void Queue(Buffer& target, std::unique_ptr<BufferSpace>& chunk) {
  target.PendingIn += chunk->BlockSize;
  target.Incoming.Add(chunk.release());
}

// The room of a chunk made by NewInflatedChunk.
uint32_t RoomOf(const std::unique_ptr<BufferSpace>& chunk) { return InflatedBlockBytes - chunk->BlockSize; }

int Damaged(const char* message) {
  ReportError(ErrorEncoding, message, 0);
  return 0;
}

void DropIncoming(Buffer& source) {
  while (source.Incoming.GetSize()) {
    delete source.Incoming.Get(0);
    source.Incoming.RemoveAt(0);
  }
  source.PendingIn = 0;
}

}  // namespace

int InflateDataSet(Buffer& source, Buffer& target, uint64_t limit) {
  if (limit > MaxInflatedBytes) limit = MaxInflatedBytes;
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (inflateInit2(&stream, RawWindowBits) != Z_OK) {
    DropIncoming(source);
    return Damaged("Cannot inflate the deflated data set: out of memory\n");
  }
  const uint32_t inputs = source.Incoming.GetSize();
  uint32_t next = 0;             // the next input chunk to hand to zlib
  uint64_t total = 0;
  std::unique_ptr<BufferSpace> chunk;  // the block being filled, not yet queued
  int result = Z_OK;
  for (;;) {
    if (stream.avail_in == 0 && next < inputs) {
      BufferSpace* input = source.Incoming.Get(next++);
      stream.next_in = input->Data + input->Index;
      stream.avail_in = input->BlockSize - input->Index;
      continue;
    }
    if (!chunk && !(chunk = NewInflatedChunk())) {
      result = Z_MEM_ERROR;
      break;
    }
    stream.next_out = chunk->Data + chunk->BlockSize;
    stream.avail_out = RoomOf(chunk);
    result = inflate(&stream, Z_NO_FLUSH);
    const uint32_t produced = RoomOf(chunk) - stream.avail_out;
    chunk->BlockSize += produced;
    total += produced;
    if (total > limit) break;
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) break;
    if (RoomOf(chunk) == 0) {
      Queue(target, chunk);
      continue;  // zlib may hold more output without more input
    }
    // Room left and nothing more to give: the stream stopped short of its end.
    if (stream.avail_in == 0 && next >= inputs) break;
  }
  inflateEnd(&stream);
  DropIncoming(source);  // what follows the end of the stream is the pad
  // What was inflated stays readable in the target, after a failure too.
  if (chunk && chunk->BlockSize) Queue(target, chunk);
  if (total > limit)
    return Damaged(limit == MaxInflatedBytes ? "Deflated data set inflates past the largest data set\n"
                                             : "Deflated data set inflates past the data set limit\n");
  if (result == Z_STREAM_END) return 1;
  if (result == Z_MEM_ERROR) return Damaged("Cannot inflate the deflated data set: out of memory\n");
  if (result == Z_OK || result == Z_BUF_ERROR) return Damaged("Deflated data set ends before its deflate stream\n");
  return Damaged("Damaged deflate stream in the deflated data set\n");
}

struct DataSetDeflater::Stream {
  z_stream Z;
  int Started = 0;  // deflateInit2 succeeded
  uint8_t* Block = nullptr;

  Stream() { std::memset(&Z, 0, sizeof Z); }
  ~Stream() {
    if (Started) deflateEnd(&Z);
    if (Block) PlatformUnmapBlock(Block, DeflatedBlockBytes);
  }
};

// zlib's default level, as other writers of deflated files use it.
DataSetDeflater::DataSetDeflater(Buffer& target) : State(new Stream), Target(target) {
  State->Block = static_cast<uint8_t*>(PlatformMapBlock(DeflatedBlockBytes));
  State->Started = State->Block && deflateInit2(&State->Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, RawWindowBits, 8,
                                                Z_DEFAULT_STRATEGY) == Z_OK;
  if (!State->Started) {
    Failed = 1;
    ReportError(ErrorMemory, "Cannot deflate the data set: out of memory\n", 0);
  }
}

DataSetDeflater::~DataSetDeflater() = default;

// Deflates count bytes; with Z_FINISH, until the stream has ended.
int DataSetDeflater::Run(const uint8_t* data, uint32_t count, int flush) {
  z_stream& z = State->Z;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = count;
  for (;;) {
    z.next_out = State->Block;
    z.avail_out = DeflatedBlockBytes;
    int result = deflate(&z, flush);
    uint32_t produced = DeflatedBlockBytes - z.avail_out;
    if (produced && !Target.Write(State->Block, produced)) result = Z_MEM_ERROR;
    Written += produced;
    if (result == Z_STREAM_END) return 1;
    if (result != Z_OK && result != Z_BUF_ERROR) {
      Failed = 1;
      ReportError(ErrorMemory, "Cannot deflate the data set: out of memory\n", 0);
      return 0;
    }
    // Without Z_FINISH, deflate is done once it has taken all the input and
    // left room in the block.
    if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) return 1;
  }
}

int DataSetDeflater::Take(Buffer& plain) {
  int ok = !Failed;
  while (plain.Outgoing.GetSize()) {
    BufferSpace* chunk = plain.Outgoing.Get(0);
    if (ok && chunk->Index) ok = Run(chunk->Data, chunk->Index, Z_NO_FLUSH);
    delete chunk;
    plain.Outgoing.RemoveAt(0);
  }
  plain.PendingOut = 0;
  return ok;
}

int DataSetDeflater::Finish() {
  if (Failed || !Run(nullptr, 0, Z_FINISH)) return 0;
  if (Written & 1) Target << static_cast<uint8_t>(0);
  return 1;
}

}  // namespace dimsekit
