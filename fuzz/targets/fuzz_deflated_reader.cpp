// The deflated reader: a deflated explicit VR little endian data set, as a
// message received on a context accepted with that syntax (ParseRawVRIntoDCM)
// or as the data set of a file behind a meta group that names it
// (LoadDICOMFile). The first byte chooses: bit 0 the file form, bit 1 that
// the rest is deflated here first, so that the decoder behind the inflation
// sees arbitrary data sets and not only the streams zlib refuses.
#include <zlib.h>

#include <vector>

#include "fuzz/fuzz_support.h"

using namespace dimsekit;

namespace {

const char DeflatedUID[] = "1.2.840.10008.1.2.1.99";

std::vector<uint8_t> RawDeflate(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(size)) + 64);
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

// "DICM" behind the preamble, then (0002,0010) naming the deflated syntax.
std::vector<uint8_t> FileHead() {
  std::vector<uint8_t> head(128, 0);
  const char magic[] = "DICM";
  head.insert(head.end(), magic, magic + 4);
  const uint8_t element[] = {0x02, 0x00, 0x10, 0x00, 'U', 'I', 0x16, 0x00};
  head.insert(head.end(), element, element + sizeof element);
  head.insert(head.end(), DeflatedUID, DeflatedUID + sizeof DeflatedUID - 1);
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool file = data[0] & 1;
  const bool deflateHere = data[0] & 2;
  std::vector<uint8_t> body = deflateHere ? RawDeflate(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  if (!file) return fuzz::DecodeMessageIn(body.data(), body.size(), DeflatedUID, LittleEndian);
  fuzz::Start(size);
  std::vector<uint8_t> content = FileHead();
  content.insert(content.end(), body.begin(), body.end());
  std::string path = fuzz::WriteInputFile(content.data(), content.size());
  PDU_Service service;
  DICOMDataObject* object = service.LoadDICOMFile(path.c_str());
  delete object;
  return 0;
}
