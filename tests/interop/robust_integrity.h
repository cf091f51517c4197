// Element-for-element comparison for the integrity and load tests: an
// object is reduced to its canonical bytes (implicit VR little endian,
// without the file meta group and without group lengths, items included),
// so two objects are equal exactly when their canonical bytes are.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace robust {

class CollectingBuffer : public Buffer {
 public:
  std::string Sent;
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char* data, uint32_t count) override {
    Sent.append(reinterpret_cast<const char*>(data), count);
    return 1;
  }
};

class CanonicalCodec : public CodecService {
 public:
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char*, uint32_t) override { return 1; }
};

// Drains object; the elements outside group 0002 (group lengths aside),
// encoded in implicit VR little endian. withoutPadding also leaves out
// (FFFC,FFFC) data set trailing padding, which storescp drops as it stores.
inline std::string CanonicalBytes(DICOMObject* object, bool withoutPadding = false) {
  DICOMDataObject kept;
  while (VR* vr = object->Pop()) {
    if (vr->Group == 0x0002 || vr->Element == 0x0000 || (withoutPadding && vr->Group == 0xFFFC && vr->Element == 0xFFFC)) {
      delete vr;
      continue;
    }
    kept.Push(vr);
  }
  CanonicalCodec codec;
  CollectingBuffer out;
  codec.ImplicitLittleEndian_Encode(&kept, out);
  out.Flush();
  return out.Sent;
}

inline std::string Hash(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
}

}  // namespace robust

}  // namespace dimsekit
