// Large gathers: past the first MiB queued, a buffer keeps incoming bytes in
// whole system blocks filled by successive raw reads, and large reads go
// straight into the caller's memory. The bytes, their order, the pending
// count and what a failed read leaves queued must be what small chunks give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <dimsekit/coding/buffer.h>

namespace dimsekit {

namespace {

// A source of a fixed byte pattern, handed out in raw reads of at most Step
// bytes; it ends after Total bytes.
class PatternSource : public Buffer {
 public:
  uint32_t Total = 0, Served = 0, Step = 3000;
  std::vector<uint32_t> Asked;
  // Not periodic at any block size, so a byte from a wrong place shows.
  static uint8_t At(uint32_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 24); }
  int ReadRaw(unsigned char* data, uint32_t max) override {
    Asked.push_back(max);
    if (Served >= Total) return -1;
    uint32_t n = max < Step ? max : Step;
    if (n > Total - Served) n = Total - Served;
    for (uint32_t i = 0; i < n; ++i) data[i] = At(Served + i);
    Served += n;
    return static_cast<int>(n);
  }
  int SendRaw(const unsigned char*, uint32_t count) override { return static_cast<int>(count); }
};

TEST(BufferGatherTest, FillPastAMebibyteReadsBackTheSameBytes) {
  PatternSource in;
  in.Total = 3u << 20;
  // Fills of odd sizes, as P-DATA fragments arrive.
  uint32_t filled = 0;
  while (filled < in.Total) {
    uint32_t step = in.Total - filled < 16372 ? in.Total - filled : 16372;
    ASSERT_TRUE(in.Fill(step));
    filled += step;
  }
  EXPECT_EQ(in.Total, in.PendingIn);
  for (uint32_t asked : in.Asked) EXPECT_LE(asked, MaxRawRead);
  // Past the first MiB the raw reads fill shared blocks, not a chunk each.
  EXPECT_LT(in.Incoming.GetSize(), in.Asked.size() / 2);
  std::vector<uint8_t> out(in.Total);
  uint32_t done = 0;
  for (uint32_t step : {7u, 100000u, 1u, 2000000u}) {
    ASSERT_TRUE(in.Read(out.data() + done, step));
    done += step;
  }
  ASSERT_TRUE(in.Read(out.data() + done, in.Total - done));
  EXPECT_EQ(0u, in.PendingIn);
  for (uint32_t i = 0; i < in.Total; ++i) ASSERT_EQ(PatternSource::At(i), out[i]) << i;
  uint8_t extra;
  EXPECT_FALSE(in.Read(&extra, 1));
}

// FillFrom takes what the source holds, then asks the source for all that
// is missing in each raw read (not 10240 bytes at most), into heap chunks
// and past a MiB into system blocks; nothing beyond the count is taken, and
// a source that ends first leaves what came queued.
TEST(BufferGatherTest, FillFromMovesExactlyTheCountInLargeReads) {
  for (uint32_t step : {3000u, 200000u, 1u << 22}) {
    SCOPED_TRACE(step);
    PatternSource source;
    source.Total = (3u << 20) + 100;
    source.Step = step;
    ASSERT_TRUE(source.Fill(10));  // queued in the source beforehand
    PatternSource target;          // only its queue is used
    const uint32_t count = (3u << 20) + 5;
    ASSERT_TRUE(target.FillFrom(source, count));
    EXPECT_EQ(count, target.PendingIn);
    EXPECT_EQ(0u, source.PendingIn);
    EXPECT_EQ(count, source.Served) << "a byte beyond the count was taken";
    for (uint32_t asked : source.Asked) EXPECT_LE(asked, count - 10);
    if (step > MaxRawRead) {
      EXPECT_GT(*std::max_element(source.Asked.begin(), source.Asked.end()), MaxRawRead);
      EXPECT_LT(source.Asked.size(), 40u) << "reads of 10240 bytes would be over 300";
    }
    std::vector<uint8_t> out(count);
    ASSERT_TRUE(target.Read(out.data(), count));
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(PatternSource::At(i), out[i]) << i;
    // What follows stays with the source.
    uint8_t next = 0;
    ASSERT_TRUE(source.Read(&next, 1));
    EXPECT_EQ(PatternSource::At(count), next);
  }
  PatternSource shortSource;
  shortSource.Total = 70000;
  PatternSource target;
  EXPECT_FALSE(target.FillFrom(shortSource, 80000));
  EXPECT_EQ(70000u, target.PendingIn);
  std::vector<uint8_t> out(70000);
  ASSERT_TRUE(target.Read(out.data(), 70000));
  for (uint32_t i = 0; i < 70000; ++i) ASSERT_EQ(PatternSource::At(i), out[i]) << i;
}

TEST(BufferGatherTest, LargeReadGoesStraightThroughAndAFailureKeepsWhatCame) {
  PatternSource in;
  in.Total = 50000;
  ASSERT_TRUE(in.Fill(10));  // some bytes queued first
  std::vector<uint8_t> out(40000);
  ASSERT_TRUE(in.Read(out.data(), 40000));
  for (uint32_t i = 0; i < 40000; ++i) ASSERT_EQ(PatternSource::At(i), out[i]) << i;
  EXPECT_EQ(0u, in.PendingIn);
  // Only 10000 bytes are left: the read fails and queues them, in order.
  std::vector<uint8_t> more(20000);
  EXPECT_FALSE(in.Read(more.data(), 20000));
  EXPECT_EQ(10000u, in.PendingIn);
  ASSERT_TRUE(in.Read(more.data(), 10000));
  for (uint32_t i = 0; i < 10000; ++i) ASSERT_EQ(PatternSource::At(40000 + i), more[i]) << i;
}

// A long read drained from system blocks has the drained blocks' memory
// moved in ahead of the copy: every byte must still be the source's, and the
// memory around the destination (guard bytes on both sides, mid-page
// offsets) must be left alone, also when the destination ends just short of
// a whole block past the last one drained.
TEST(BufferGatherTest, LongReadOfGatheredBlocksKeepsTheBytesAndTheMemoryAround) {
  // Raw reads of 10240 bytes: the first MiB is 103 of them (1054720 bytes),
  // then whole 1 MiB blocks follow, and the last holds tail bytes.
  for (uint32_t tail : {12345u, (1u << 20) - 5000u}) {
    PatternSource in;
    in.Total = 1054720u + (20u << 20) + tail;
    in.Step = 10240;
    ASSERT_TRUE(in.Fill(in.Total));
    const uint32_t head = 3, guard = 3 * 4096 + 77, count = in.Total - head;
    uint8_t skipped[head];
    ASSERT_TRUE(in.Read(skipped, head));
    uint8_t* block = static_cast<uint8_t*>(std::malloc(count + 2 * guard));
    ASSERT_NE(nullptr, block);
    for (uint32_t i = 0; i < count + 2 * guard; ++i) block[i] = 0xA5;
    ASSERT_TRUE(in.Read(block + guard, count));
    EXPECT_EQ(0u, in.PendingIn);
    for (uint32_t i = 0; i < guard; ++i) {
      ASSERT_EQ(0xA5, block[i]) << tail << " " << i;
      ASSERT_EQ(0xA5, block[guard + count + i]) << tail << " " << i;
    }
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(PatternSource::At(head + i), block[guard + i]) << tail << " " << i;
    std::free(block);
  }
}

}  // namespace

}  // namespace dimsekit
