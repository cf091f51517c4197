// FileCodec: the toolkit's codecs without a link, for reading the archive's
// files (reads of the link find its end, sends go nowhere).
#pragma once

#include <dimsekit/coding/codec_service.h>

namespace dimsekit {

class FileCodec : public CodecService {
 public:
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char*, uint32_t) override { return 1; }
};

}  // namespace dimsekit
