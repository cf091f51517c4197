// PatientIDFixup (mode f): stored images leave the gateway with a Patient's
// Name and a Patient ID, and ten- or eight-character IDs with leading zeros
// are shortened to the form the receiving archive expects.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/gateway_parameters.h"
#include "tool/settings.h"
#include <dimsekit/model/dicom_object.h>

namespace dimsekit::tool {

namespace {

const uint16_t PatientGroup = 0x0010;
const uint16_t PatientNameElement = 0x0010;
const uint16_t PatientIDElement = 0x0020;

const char MissingName[8] = {'N', 'O', ' ', 'N', 'A', 'M', 'E', 0};
const char MissingID[] = "00000000";
const uint32_t FixedIDLength = 8;
const int StripThreshold = 1000000;  // only IDs above this value are shortened

void PrintSeparator() {
  std::printf("----------------------------------------------------------------\n");
}

VR* NewElement(uint16_t element, const char* value, uint32_t length) {
  VR* vr = new VR(PatientGroup, element, length, 1);
  if (vr->Data) std::memcpy(vr->Data, value, length);
  return vr;
}

// Gives vr the value text (NUL-padded to even length) and keeps the object's lengths true.
void Replace(DICOMDataObject* dataSet, VR* vr, const char* text) {
  uint32_t oldLength = vr->Length;
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  if (!vr->ReAlloc(length)) return;
  std::memset(vr->Data, 0, vr->Length);
  std::memcpy(vr->Data, text, length);
  dataSet->UpdateLength(vr, oldLength);
}

void ReportMissingID() {
  PrintSeparator();
  std::printf("Added missing patient ID: 00000000\n");
  PrintSeparator();
}

}  // namespace

int PatientIDFixup(DICOMDataObject* dataSet) {
  if (!dataSet->GetVR(PatientGroup, PatientNameElement))
    dataSet->Push(NewElement(PatientNameElement, MissingName, sizeof MissingName));

  VR* id = dataSet->GetVR(PatientGroup, PatientIDElement);
  if (!id) {
    dataSet->Push(NewElement(PatientIDElement, MissingID, FixedIDLength));
    ReportMissingID();
    std::fflush(stdout);
    return 1;
  }
  if (id->Length <= 1) {
    Replace(dataSet, id, MissingID);
    ReportMissingID();
    std::fflush(stdout);
    return 1;
  }
  if (!id->Data || (id->Length != 10 && id->Length != 8)) return 1;

  char old[11] = {};
  std::memcpy(old, id->Data, id->Length);
  int value = std::atoi(old);  // the leading digits
  const char* kept = nullptr;
  if (id->Length == 10 && old[0] == '0' && old[1] == '0' && value > StripThreshold)
    kept = old[2] == '0' ? old + 3 : old + 2;  // the last 7 or the last 8 characters
  else if (id->Length == 8 && old[0] == '0' && value > StripThreshold)
    kept = old + 1;  // the last 7 characters
  if (!kept) return 1;

  char shortened[9] = {};
  CopySetting(shortened, sizeof shortened, kept);
  PrintSeparator();
  std::printf("stripped leading zeros of patient ID: %s to %s\n", old, shortened);
  PrintSeparator();
  std::fflush(stdout);
  Replace(dataSet, id, shortened);  // an odd text gets a zero byte: length 8 either way
  return 1;
}

}  // namespace dimsekit::tool
