// A codec service without a link: reads find the end of the stream, sends
// go nowhere. Enough for the file reader and writer and the encoders.
#pragma once

#include <cstdint>

#include <dimsekit/coding/codec_service.h>

namespace dimsekit {

class LinklessCodec : public CodecService {
 public:
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char*, uint32_t) override { return 1; }
};

}  // namespace dimsekit
