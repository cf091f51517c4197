// The sample CT image of tests/data, built in memory: 64 x 64 pixels of 16
// bits, patient name and ID, study, series and instance UIDs, SOP class CT
// Image Storage. make_samples writes it in three transfer syntaxes; a test
// checks that the committed files are what the writer makes today.
#pragma once

#include <cstring>

#include <dimsekit/coding/codec_service.h>

namespace dimsekit {

namespace sample_ct {

// A codec service without a link, enough for the file writer.
class FileWriter : public CodecService {
 public:
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char*, uint32_t) override { return 1; }
};

struct Sample {
  const char* Name;
  const char* TransferSyntax;
};
const Sample Samples[] = {
    {"ct_implicit.dcm", "1.2.840.10008.1.2"},
    {"ct_explicit_little.dcm", "1.2.840.10008.1.2.1"},
    {"ct_explicit_big.dcm", "1.2.840.10008.1.2.2"},
};

inline void PushText(DICOMObject* object, uint16_t group, uint16_t element, uint16_t typeCode, const char* text) {
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  VR* vr = new VR(group, element, length, 1);
  std::memcpy(vr->Data, text, length);
  // Texts are padded with a space, UIDs with 00H (the constructor's pad byte).
  if ((length & 1) && typeCode != TypeUI) static_cast<char*>(vr->Data)[length] = ' ';
  vr->TypeCode = typeCode;
  object->Push(vr);
}

inline void PushUInt16(DICOMObject* object, uint16_t group, uint16_t element, uint16_t value) {
  VR* vr = new VR(group, element, 2, 1);
  uint8_t* bytes = static_cast<uint8_t*>(vr->Data);
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  vr->TypeCode = TypeUS;
  object->Push(vr);
}

// A diagonal ramp of 12-bit values, little endian in memory.
inline void PushPixels(DICOMObject* object, uint16_t rows, uint16_t columns) {
  uint32_t length = 2u * rows * columns;
  VR* vr = new VR(0x7FE0, 0x0010, length, 1);
  uint8_t* bytes = static_cast<uint8_t*>(vr->Data);
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      uint16_t value = static_cast<uint16_t>(((r + c) * 4095u) / (rows + columns - 2));
      uint32_t at = 2 * (r * columns + c);
      bytes[at] = static_cast<uint8_t>(value);
      bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    }
  }
  vr->TypeCode = TypeOW;
  object->Push(vr);
}

inline DICOMObject* SmallCT(const char* transferSyntax) {
  DICOMObject* object = new DICOMDataObject;
  PushText(object, 0x0002, 0x0010, TypeUI, transferSyntax);
  PushText(object, 0x0008, 0x0005, TypeCS, "ISO_IR 100");
  PushText(object, 0x0008, 0x0008, TypeCS, "ORIGINAL\\PRIMARY\\AXIAL");
  PushText(object, 0x0008, 0x0016, TypeUI, "1.2.840.10008.5.1.4.1.1.2");
  PushText(object, 0x0008, 0x0018, TypeUI, "1.2.999.7.4112.2.58.6093.17.1.3.1");
  PushText(object, 0x0008, 0x0020, TypeDA, "20240101");
  PushText(object, 0x0008, 0x0030, TypeTM, "120000");
  PushText(object, 0x0008, 0x0050, TypeSH, "DK0001");
  PushText(object, 0x0008, 0x0060, TypeCS, "CT");
  PushText(object, 0x0008, 0x0070, TypeLO, "dimsekit");
  PushText(object, 0x0010, 0x0010, TypePN, "TEST^PATIENT");
  PushText(object, 0x0010, 0x0020, TypeLO, "DK0001");
  PushText(object, 0x0010, 0x0030, TypeDA, "19700101");
  PushText(object, 0x0010, 0x0040, TypeCS, "O");
  PushText(object, 0x0018, 0x0050, TypeDS, "1.0");
  PushText(object, 0x0020, 0x000D, TypeUI, "1.2.999.7.4112.2.58.6093.17.1.1");
  PushText(object, 0x0020, 0x000E, TypeUI, "1.2.999.7.4112.2.58.6093.17.1.2");
  PushText(object, 0x0020, 0x0010, TypeSH, "1");
  PushText(object, 0x0020, 0x0011, TypeIS, "1");
  PushText(object, 0x0020, 0x0013, TypeIS, "1");
  PushUInt16(object, 0x0028, 0x0002, 1);
  PushText(object, 0x0028, 0x0004, TypeCS, "MONOCHROME2");
  PushUInt16(object, 0x0028, 0x0010, 64);
  PushUInt16(object, 0x0028, 0x0011, 64);
  PushText(object, 0x0028, 0x0030, TypeDS, "0.5\\0.5");
  PushUInt16(object, 0x0028, 0x0100, 16);
  PushUInt16(object, 0x0028, 0x0101, 12);
  PushUInt16(object, 0x0028, 0x0102, 11);
  PushUInt16(object, 0x0028, 0x0103, 0);
  PushText(object, 0x0028, 0x1050, TypeDS, "40");
  PushText(object, 0x0028, 0x1051, TypeDS, "400");
  PushText(object, 0x0028, 0x1052, TypeDS, "-1024");
  PushText(object, 0x0028, 0x1053, TypeDS, "1");
  PushPixels(object, 64, 64);
  return object;
}

}  // namespace sample_ct

}  // namespace dimsekit
