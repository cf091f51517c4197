// Buffer queues, integer coding in both byte orders, LinkedBuffer,
// MemoryBuffer, FileBuffer and SwapValue, checked against exact bytes.
#include <dimsekit/coding/buffer.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/process.h"
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace {

// A source that hands out its blocks one raw read at a time (each cut to the
// size asked) and records every SendRaw call.
class ScriptedBuffer : public Buffer {
 public:
  // A block longer than the size asked keeps its tail at the front for the next raw read, so one
  // block can take several reads.
  std::vector<Bytes> Blocks;
  std::vector<Bytes> Sent;
  // Holds the size asked in each raw read, including one answered with -1, so its length counts
  // attempts and not blocks served.
  std::vector<uint32_t> Asked;

  int ReadRaw(unsigned char* data, uint32_t max) override {
    Asked.push_back(max);
    if (Blocks.empty()) return -1;
    Bytes& front = Blocks.front();
    uint32_t n = front.size() < max ? static_cast<uint32_t>(front.size()) : max;
    std::memcpy(data, front.data(), n);
    front.erase(front.begin(), front.begin() + n);
    // front refers into Blocks, so the block may go only after the copy and the cut; n was taken
    // earlier and stays valid for the return.
    if (front.empty()) Blocks.erase(Blocks.begin());
    return static_cast<int>(n);
  }
  int SendRaw(const unsigned char* data, uint32_t count) override {
    Sent.push_back(Bytes(data, data + count));
    // The 1 means success and is no byte count: the flush tests expect the next call to carry the
    // next chunk, not the rest of this one.
    return 1;
  }
  Bytes AllSent() const {
    Bytes all;
    for (const Bytes& b : Sent) all.insert(all.end(), b.begin(), b.end());
    return all;
  }
};

// Values wrap past 255, so Sequence(30000) repeats every 256 bytes. With start, the expected tail
// of a longer run can be built: Sequence(3, 12) is 12, 13, 14.
Bytes Sequence(uint32_t count, uint8_t start = 0) {
  Bytes b(count);
  for (uint32_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

// One row drives both directions: order becomes WriteOrder and then ReadOrder, width picks the
// operator overload, and bytes is the exact coded form.
struct IntegerRow {
  const char* name;
  int order;
  uint32_t value;
  int width;
  Bytes bytes;
};

TEST(BufferTest, IntegersAreCodedInTheWriteOrderAndReadBackInTheReadOrder) {
  const IntegerRow rows[] = {
      {"16-bit little", LittleEndian, 0x1234, 16, {0x34, 0x12}},
      {"16-bit big", BigEndian, 0x1234, 16, {0x12, 0x34}},
      {"32-bit little", LittleEndian, 0x12345678, 32, {0x78, 0x56, 0x34, 0x12}},
      {"32-bit big", BigEndian, 0x12345678, 32, {0x12, 0x34, 0x56, 0x78}},
      {"8-bit", BigEndian, 0xAB, 8, {0xAB}},
      {"any order but 1 is big", 7, 0x1234, 16, {0x12, 0x34}},
  };
  for (const IntegerRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedBuffer out;
    out.WriteOrder = row.order;
    // The casts select the overload. Without them the 32-bit field would go out as four bytes even
    // in the 8 and 16-bit rows.
    if (row.width == 8) out << static_cast<uint8_t>(row.value);
    if (row.width == 16) out << static_cast<uint16_t>(row.value);
    if (row.width == 32) out << row.value;
    EXPECT_EQ(out.PendingOut, row.bytes.size());
    out.Flush();
    EXPECT_EQ(out.AllSent(), row.bytes);

    ScriptedBuffer in;
    in.ReadOrder = row.order;
    // One byte per raw read, so each value is assembled across chunks.
    for (uint8_t b : row.bytes) in.Blocks.push_back({b});
    // Starts at 0, which is no row's value, so a row whose width matches none of the branches
    // fails instead of passing unread.
    uint32_t got = 0;
    if (row.width == 8) { uint8_t v = 0; in >> v; got = v; }
    if (row.width == 16) { uint16_t v = 0; in >> v; got = v; }
    if (row.width == 32) in >> got;
    EXPECT_EQ(got, row.value);
    EXPECT_EQ(in.ReadFailed, 0);
  }
}

TEST(BufferTest, ReadOperatorAtTheEndOfTheSourceSetsReadFailed) {
  ScriptedBuffer in;
  in.Blocks = {{0x01}};
  // Preset to 99 so the check below proves that the failed read overwrote it with 0. Two bytes are
  // needed, one comes, and the second raw read answers -1.
  uint16_t v = 99;
  in >> v;
  EXPECT_EQ(in.ReadFailed, 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(in.PendingIn, 1u);  // the byte fetched stays queued
}

TEST(BufferTest, ReadSpanningThreeChunksKeepsOrderAndPendingCount) {
  ScriptedBuffer in;
  in.Blocks = {Sequence(4, 0), Sequence(5, 4), Sequence(6, 9)};
  // The source gives one block per raw read, so 4 + 5 + 6 bytes arrive as three chunks. Reading 12
  // then uses up the first two and 3 bytes of the third, leaving the values 12 to 14.
  ASSERT_TRUE(in.Fill(15));
  EXPECT_EQ(in.Incoming.GetSize(), 3u);
  Bytes got(12);
  ASSERT_TRUE(in.Read(got.data(), 12));
  EXPECT_EQ(got, Sequence(12));
  EXPECT_EQ(in.PendingIn, 3u);
  Bytes rest(3);
  ASSERT_TRUE(in.Read(rest.data(), 3));
  EXPECT_EQ(rest, Sequence(3, 12));
  EXPECT_FALSE(in.Read(rest.data(), 1));
}

TEST(BufferTest, RawReadsAskForAtMostChunkSizeAndNever10240Plus) {
  ScriptedBuffer in;
  in.Blocks = {Sequence(30000)};
  Bytes got(30000);
  ASSERT_TRUE(in.Read(got.data(), 30000));
  for (uint32_t asked : in.Asked) EXPECT_LE(asked, MaxRawRead);
  // Three requests for 30000 bytes show that the reads are large and that no further one is made
  // once the last byte has come.
  EXPECT_EQ(in.Asked.size(), 3u);
}

TEST(BufferTest, ReadFailsWhenSourceEndsAndKeepsWhatWasFetched) {
  ScriptedBuffer in;
  in.Blocks = {Sequence(5)};
  Bytes got(8);
  // The source ends after 5 of the 8 bytes. A failed read must not use up what it fetched, so the
  // same 5 bytes are read again from the start below.
  EXPECT_FALSE(in.Read(got.data(), 8));
  EXPECT_EQ(in.PendingIn, 5u);
  ASSERT_TRUE(in.Read(got.data(), 5));
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), Sequence(5));
}

TEST(BufferTest, SkipBytesDiscardsExactlyCount) {
  ScriptedBuffer in;
  in.Blocks = {Sequence(3), Sequence(4, 3)};
  // Skipping 5 takes the whole first block and 2 bytes of the second, so the next value is 5.
  // After that a single byte is left, too few for the second skip.
  ASSERT_TRUE(in.SkipBytes(5));
  uint8_t b = 0;
  in >> b;
  EXPECT_EQ(b, 5);
  EXPECT_FALSE(in.SkipBytes(2));
}

TEST(BufferTest, WriteSplitsIntoChunksOfChunkSize) {
  ScriptedBuffer out;
  out.ChunkSize = 4;
  // The temporary dies at the end of this statement while the bytes are sent later, so the test
  // relies on Write having copied them. Ten bytes split into 4 + 4 + 2.
  out.Write(Sequence(10).data(), 10);
  EXPECT_EQ(out.Outgoing.GetSize(), 3u);
  EXPECT_EQ(out.PendingOut, 10u);
  out.Flush();
  // Must stop the test on a mismatch, because Sent[2] is indexed below.
  ASSERT_EQ(out.Sent.size(), 3u);
  EXPECT_EQ(out.Sent[0], Sequence(4));
  EXPECT_EQ(out.Sent[2], Sequence(2, 8));
  EXPECT_EQ(out.PendingOut, 0u);
  EXPECT_EQ(out.Outgoing.GetSize(), 0u);
}

// sent lists the expected SendRaw calls one by one, not just the joined bytes; pendingAfter is 10
// less the bytes sent.
struct FlushRow {
  const char* name;
  uint32_t count;
  std::vector<Bytes> sent;
  uint32_t pendingAfter;
};

TEST(BufferTest, FlushCountSendsExactlyTheFirstCountBytes) {
  // 10 bytes queued in chunks of 4: [0..3] [4..7] [8 9]
  const FlushRow rows[] = {
      {"more than pending sends everything", 50, {Sequence(4), Sequence(4, 4), Sequence(2, 8)}, 0},
      {"exactly the first chunk", 4, {Sequence(4)}, 6},
      {"inside the first chunk", 3, {Sequence(3)}, 7},
      {"across a chunk border", 6, {Sequence(4), Sequence(2, 4)}, 4},
      {"all of it", 10, {Sequence(4), Sequence(4, 4), Sequence(2, 8)}, 0},
  };
  for (const FlushRow& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedBuffer out;
    out.ChunkSize = 4;
    out.Write(Sequence(10).data(), 10);
    EXPECT_TRUE(out.Flush(row.count));
    EXPECT_EQ(out.Sent, row.sent);
    EXPECT_EQ(out.PendingOut, row.pendingAfter);
    // Cleared so that the second Flush is seen alone: it must send the rest, with no byte repeated
    // or lost.
    out.Sent.clear();
    out.Flush();
    Bytes rest = out.AllSent();
    // The rest starts at the value 10 - pendingAfter. After a flush of 6, four bytes remain and
    // Sequence(4, 6) is 6, 7, 8, 9.
    EXPECT_EQ(rest, Sequence(row.pendingAfter, static_cast<uint8_t>(10 - row.pendingAfter)));
  }
}

TEST(LinkedBufferTest, FillTakesExactlyCountAndLeavesTheRestInTheSource) {
  ScriptedBuffer source;
  source.Blocks = {Sequence(25)};
  ASSERT_TRUE(source.Fill(25));
  LinkedBuffer linked;
  // The source holds all 25 bytes as one chunk, so taking 10 has to split it; the next value read
  // from the source must then be 10.
  ASSERT_TRUE(linked.Fill(source, 10));
  EXPECT_EQ(linked.PendingIn, 10u);
  EXPECT_EQ(source.PendingIn, 15u);
  Bytes got(10);
  ASSERT_TRUE(linked.Read(got.data(), 10));
  EXPECT_EQ(got, Sequence(10));
  uint8_t next = 0;
  source >> next;
  EXPECT_EQ(next, 10);
  // Fill must leave ChunkSize at its default, both on success here and on failure in the next
  // test.
  EXPECT_EQ(linked.ChunkSize, DefaultChunkSize);
}

TEST(LinkedBufferTest, FillFailsWhenTheSourceHasTooFew) {
  ScriptedBuffer source;
  source.Blocks = {Sequence(5)};
  LinkedBuffer linked;
  EXPECT_FALSE(linked.Fill(source, 10));
  EXPECT_EQ(linked.ChunkSize, DefaultChunkSize);
}

TEST(LinkedBufferTest, FlushToTargetMovesExactlyCountAndTargetSendsThem) {
  LinkedBuffer linked;
  linked.Write(Sequence(12).data(), 12);
  ScriptedBuffer target;
  // The 7 bytes must be handed to the target and sent by it within this one call, so no Flush of
  // the target follows.
  ASSERT_TRUE(linked.Flush(target, 7));
  EXPECT_EQ(target.AllSent(), Sequence(7));
  EXPECT_EQ(target.PendingOut, 0u);
  EXPECT_EQ(linked.PendingOut, 5u);
}

TEST(MemoryBufferTest, BlockIsReadableAtOnceAndReadingPastItFails) {
  // Taken from malloc and not freed here, because the third argument 1 gives the block to the
  // buffer.
  uint8_t* block = static_cast<uint8_t*>(std::malloc(8));
  std::memcpy(block, Sequence(8).data(), 8);
  MemoryBuffer memory(block, 8, 1, BigEndian);
  EXPECT_EQ(memory.PendingIn, 8u);
  EXPECT_EQ(memory.ReadOrder, BigEndian);
  uint32_t first = 0;
  memory >> first;
  EXPECT_EQ(first, 0x00010203u);
  Bytes rest(4);
  ASSERT_TRUE(memory.Read(rest.data(), 4));
  EXPECT_EQ(rest, Sequence(4, 4));
  uint8_t one = 0;
  EXPECT_FALSE(memory.Read(&one, 1));
}

TEST(MemoryBufferTest, BorrowedBlockIsNotFreed) {
  // A stack array must not be passed to free, so a buffer that released a borrowed block would do
  // so when the inner scope ends, before the last check.
  uint8_t block[4] = {1, 2, 3, 4};
  {
    MemoryBuffer memory(block, 4, 0, LittleEndian);
    uint16_t v = 0;
    memory >> v;
    EXPECT_EQ(v, 0x0201);
  }
  EXPECT_EQ(block[3], 4);
}

TEST(FileBufferTest, ReadPastTheEndFailsAfterTheLastBytes) {
  std::string dir = MakeTempDir();
  std::string path = dir + "/ten.bin";
  Bytes content = Sequence(10, 0x40);
  ASSERT_TRUE(WriteFile(path, std::string(content.begin(), content.end())));
  FileBuffer file;
  ASSERT_TRUE(file.Open(path.c_str()));
  Bytes got(10);
  ASSERT_TRUE(file.Read(got.data(), 10));
  EXPECT_EQ(got, content);
  uint8_t one = 0;
  EXPECT_FALSE(file.Read(&one, 1));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Open((dir + "/missing.bin").c_str()));
  EXPECT_FALSE(file.Open(dir.c_str())) << "a directory is not a file";
}

TEST(FileBufferTest, CreateTruncatesAndFlushWritesTheQueue) {
  std::string path = MakeTempDir() + "/out.bin";
  // The old text is longer than the four bytes written, so without truncation its tail would
  // follow them.
  ASSERT_TRUE(WriteFile(path, "old contents that are longer"));
  FileBuffer file;
  ASSERT_TRUE(file.Create(path.c_str()));
  file.WriteOrder = BigEndian;
  // In big endian order the bytes are 44 49 43 41, the letters DICA; little endian would give them
  // reversed.
  file << static_cast<uint32_t>(0x44494341);
  file.Flush();
  file.Close();
  EXPECT_EQ(ReadFile(path), "DICA");
}

struct SwapRow {
  const char* name;
  uint16_t typeCode;
  Bytes before;
  Bytes after;
};

TEST(SwapValueTest, ReversesEachUnitOfTheValueRepresentation) {
  const SwapRow rows[] = {
      {"US three pairs", TypeUS, {1, 2, 3, 4, 5, 6}, {2, 1, 4, 3, 6, 5}},
      {"OW", TypeOW, {1, 2}, {2, 1}},
      {"SS", TypeSS, {1, 2}, {2, 1}},
      {"FD all eight", TypeFD, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"LO unchanged", TypeLO, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"UL of 6 swaps four, keeps two", TypeUL, {1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 5, 6}},
      {"SL", TypeSL, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"FL", TypeFL, {1, 2, 3, 4}, {4, 3, 2, 1}},
      // A tag is two 16-bit numbers: (3004,000C) stands as 30 04 00 0C in big endian.
      {"AT group and element each", TypeAT, {0x30, 0x04, 0x00, 0x0C}, {0x04, 0x30, 0x0C, 0x00}},
      {"OF", TypeOF, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"OL", TypeOL, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"OD", TypeOD, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"OV", TypeOV, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"SV", TypeSV, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"UV", TypeUV, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"no type code", 0, {1, 2}, {1, 2}},
  };
  for (const SwapRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row uses the same tag, so the result can depend only on the TypeCode set below and on
    // the length.
    VR vr(0x0028, 0x0010, static_cast<uint32_t>(row.before.size()), 1);
    std::memcpy(vr.Data, row.before.data(), row.before.size());
    vr.TypeCode = row.typeCode;
    SwapValue(&vr);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(vr.Data), static_cast<uint8_t*>(vr.Data) + vr.Length), row.after);
  }
}

}  // namespace

}  // namespace dimsekit
