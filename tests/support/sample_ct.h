// The sample CT image, built in memory: 16-bit pixels (64 x 64 unless asked
// otherwise), patient name and ID, study, series and instance UIDs, SOP
// class CT Image Storage. make_samples writes the default one in three
// transfer syntaxes into tests/data (a test checks that the committed files
// are what the writer makes today); other tests and the benchmarks ask for
// other sizes, pixels or instance UIDs.
#pragma once

#include <cstring>
#include <vector>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace sample_ct {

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

// 16-bit values, little endian in memory.
inline void PushUInt16s(DICOMObject* object, uint16_t group, uint16_t element, uint16_t typeCode,
                        const std::vector<uint16_t>& values) {
  VR* vr = new VR(group, element, static_cast<uint32_t>(2 * values.size()), 1);
  uint8_t* bytes = static_cast<uint8_t*>(vr->Data);
  for (size_t i = 0; i < values.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(values[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
  }
  vr->TypeCode = typeCode;
  object->Push(vr);
}

inline void PushUInt16(DICOMObject* object, uint16_t group, uint16_t element, uint16_t value) {
  PushUInt16s(object, group, element, TypeUS, {value});
}

// A diagonal ramp of 12-bit values.
inline std::vector<uint16_t> Ramp(uint16_t rows, uint16_t columns) {
  std::vector<uint16_t> values(static_cast<size_t>(rows) * columns);
  uint32_t span = rows + columns > 2 ? rows + columns - 2u : 1u;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) values[r * columns + c] = static_cast<uint16_t>(((r + c) * 4095u) / span);
  return values;
}

struct Shape {
  const char* TransferSyntax = "1.2.840.10008.1.2";
  uint16_t Rows = 64;
  uint16_t Columns = 64;
  std::vector<uint16_t> Pixels;  // rows x columns values; empty: Ramp
  const char* InstanceUID = "1.2.999.7.4112.2.58.6093.17.1.3.1";
};

inline DICOMObject* Build(const Shape& shape) {
  DICOMObject* object = new DICOMDataObject;
  PushText(object, 0x0002, 0x0010, TypeUI, shape.TransferSyntax);
  PushText(object, 0x0008, 0x0005, TypeCS, "ISO_IR 100");
  PushText(object, 0x0008, 0x0008, TypeCS, "ORIGINAL\\PRIMARY\\AXIAL");
  PushText(object, 0x0008, 0x0016, TypeUI, "1.2.840.10008.5.1.4.1.1.2");
  PushText(object, 0x0008, 0x0018, TypeUI, shape.InstanceUID);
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
  PushUInt16(object, 0x0028, 0x0010, shape.Rows);
  PushUInt16(object, 0x0028, 0x0011, shape.Columns);
  PushText(object, 0x0028, 0x0030, TypeDS, "0.5\\0.5");
  PushUInt16(object, 0x0028, 0x0100, 16);
  PushUInt16(object, 0x0028, 0x0101, 12);
  PushUInt16(object, 0x0028, 0x0102, 11);
  PushUInt16(object, 0x0028, 0x0103, 0);
  PushText(object, 0x0028, 0x1050, TypeDS, "40");
  PushText(object, 0x0028, 0x1051, TypeDS, "400");
  PushText(object, 0x0028, 0x1052, TypeDS, "-1024");
  PushText(object, 0x0028, 0x1053, TypeDS, "1");
  PushUInt16s(object, 0x7FE0, 0x0010, TypeOW, shape.Pixels.empty() ? Ramp(shape.Rows, shape.Columns) : shape.Pixels);
  return object;
}

// The committed sample in transferSyntax.
inline DICOMObject* SmallCT(const char* transferSyntax) {
  Shape shape;
  shape.TransferSyntax = transferSyntax;
  return Build(shape);
}

}  // namespace sample_ct

}  // namespace dimsekit
