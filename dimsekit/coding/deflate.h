// Deflate of a data set, as the deflated transfer syntaxes carry it (PS3.5
// A.5): the encoded data set (explicit VR little endian), after any file
// meta group, as one raw deflate stream (RFC 1951: no zlib or gzip wrapper),
// padded to even length with one 00H. Reading takes the stream up to its
// end and ignores what follows it (the pad). This is the data set's
// deflation only, never a pixel data codec.
//   data set bytes 08 00 16 00 55 49 1a 00 ... -> deflate stream ... [00]
#pragma once

#include <cstdint>
#include <memory>

#include <dimsekit/coding/buffer.h>

namespace dimsekit {

// Most bytes a deflated data set may inflate to: the buffers count their
// bytes in 32 bits. A stream that goes on past this is refused, so a small
// message cannot make the reader exhaust memory beyond it.
const uint64_t MaxInflatedBytes = 0xFFFFFFFFull - (1u << 20);

// Inflates every byte left in source's incoming queue (which is emptied)
// and appends the result to target's incoming queue. 1 on success; 0, with
// a report at level 2, when the stream is damaged, ends before its last
// block or inflates past limit bytes (at most MaxInflatedBytes), or memory
// runs out. A message's data set is held to the limit its association
// gathers data sets to, so a small deflated message cannot make the reader
// take more memory than the same data set sent plain would.
int InflateDataSet(Buffer& source, Buffer& target, uint64_t limit = MaxInflatedBytes);

// Encoded bytes are handed to the deflater in blocks of about this size.
const uint32_t DeflateFeedBytes = 1u << 20;

// Deflates a data set as it is encoded: Take moves the bytes queued in
// plain's outgoing side into target's outgoing side (plain is emptied),
// Finish ends the stream and pads it to even length. Each returns 1, 0 when
// zlib fails (memory); after a failure the others do nothing.
class DataSetDeflater {
 public:
  explicit DataSetDeflater(Buffer& target);
  ~DataSetDeflater();
  DataSetDeflater(const DataSetDeflater&) = delete;
  DataSetDeflater& operator=(const DataSetDeflater&) = delete;

  int Take(Buffer& plain);
  int Finish();

 private:
  struct Stream;
  std::unique_ptr<Stream> State;
  Buffer& Target;
  uint64_t Written = 0;  // deflated bytes handed to Target
  int Failed = 0;
  int Run(const uint8_t* data, uint32_t count, int flush);
};

}  // namespace dimsekit
