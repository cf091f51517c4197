// Pieces of the tests of the store servers' folder (-d:): CT images with a
// chosen SOP Instance UID, a marker that tells each store apart and a pixel
// size; the names in a folder; what a kept file holds; and a C-STORE through
// the toolkit that returns the whole answer.
#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/linkless_codec.h"
#include "tests/support/sample_ct.h"
#include "tests/tool/robust_peer.h"
#include <dimsekit/coding/durable_file.h>

namespace dimsekit {

namespace storefolder {

const char* const CTImageStorage = "1.2.840.10008.5.1.4.1.1.2";

inline void Replace(DICOMObject* object, VR* vr) {
  VR probe;
  probe.Group = vr->Group;
  probe.Element = vr->Element;
  object->DeleteVR(&probe);
  object->Push(vr);
}

// The sample CT with instance as its SOP Instance UID, marker as its
// Patient ID and rows x columns 16-bit pixels.
inline DICOMDataObject* CT(const std::string& instance, const std::string& marker, uint16_t rows = 64,
                           uint16_t columns = 64) {
  sample_ct::Shape shape;
  shape.TransferSyntax = "1.2.840.10008.1.2.1";
  shape.Rows = rows;
  shape.Columns = columns;
  shape.InstanceUID = instance.c_str();
  DICOMDataObject* object = static_cast<DICOMDataObject*>(sample_ct::Build(shape));
  std::string id = marker.size() % 2 ? marker + " " : marker;
  VR* patient = new VR(0x0010, 0x0020, static_cast<uint32_t>(id.size()), 1);
  std::memcpy(patient->Data, id.data(), id.size());
  patient->TypeCode = TypeLO;
  Replace(object, patient);
  return object;
}

// Writes CT(...) as an explicit VR little endian file. True when written.
inline bool WriteCT(const std::string& path, const std::string& instance, const std::string& marker,
                    uint16_t rows = 64, uint16_t columns = 64) {
  std::unique_ptr<DICOMDataObject> object(CT(instance, marker, rows, columns));
  LinklessCodec writer;
  return writer.SaveDICOMFile(path.c_str(), Part10Format, object.get());
}

inline bool IsTemporary(const std::string& name) { return name.rfind(TemporaryFilePrefix, 0) == 0; }

// The names in dir, sorted; empty when it does not exist.
inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Text of an element without trailing spaces and NULs, "" when absent.
inline std::string Text(DICOMObject* object, uint16_t group, uint16_t element) {
  VR* vr = object->GetVR(group, element);
  if (!vr || !vr->Data) return "";
  std::string text(static_cast<const char*>(vr->Data), vr->Length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// A kept file, loaded; null when it does not load.
inline std::unique_ptr<DICOMDataObject> Load(const std::string& path) {
  LinklessCodec codec;
  return std::unique_ptr<DICOMDataObject>(codec.LoadDICOMFile(path.c_str()));
}

// Whether the file at path is a whole CT as CT(instance?, marker, rows,
// columns) made it: it loads, carries the marker and all its pixels with
// the ramp's last value.
inline bool IsWholeCT(const std::string& path, const std::string& marker, uint16_t rows = 64,
                      uint16_t columns = 64) {
  std::unique_ptr<DICOMDataObject> kept = Load(path);
  if (!kept || Text(kept.get(), 0x0010, 0x0020) != marker) return false;
  VR* pixels = kept->GetVR(0x7FE0, 0x0010);
  std::unique_ptr<DICOMDataObject> made(CT("1", marker, rows, columns));
  VR* expected = made->GetVR(0x7FE0, 0x0010);
  return pixels && pixels->Data && pixels->Length == expected->Length &&
         std::memcmp(pixels->Data, expected->Data, expected->Length) == 0;
}

// Sends image (drained) as a C-STORE-RQ of CT Image Storage on pdu and
// returns the answer, null when none came.
inline std::unique_ptr<DICOMCommandObject> StoreAnswer(PDU_Service& pdu, DICOMDataObject* image,
                                                       const std::string& instance, uint16_t messageID) {
  DICOMCommandObject request;
  request.Push(robust::TextElement(0x0000, 0x0002, CTImageStorage));
  PushCommandUS(&request, CommandFieldElement, CStoreRQCommand);
  PushCommandUS(&request, MessageIDElement, messageID);
  PushCommandUS(&request, PriorityElement, MediumPriority);
  PushCommandUS(&request, DataSetTypeElement, DataSetPresent);
  request.Push(robust::TextElement(0x0000, 0x1000, instance));
  std::unique_ptr<DICOMCommandObject> answer;
  if (pdu.Write(&request, UID(CTImageStorage)) != 1 || pdu.Write(image, UID(CTImageStorage)) != 1) return answer;
  answer.reset(new DICOMCommandObject);
  if (pdu.Read(answer.get()) != 1) answer.reset();
  return answer;
}

inline uint16_t StatusOf(const std::unique_ptr<DICOMCommandObject>& answer) {
  return answer ? answer->GetUInt16(0x0000, 0x0900) : 0xFFFF;
}

}  // namespace storefolder

}  // namespace dimsekit
