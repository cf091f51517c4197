/*
 * Storage class whose UID is set at run time, directly or from a data set, and reported by both
 * getters.
 */
#include "toolkit/dimse/run_time_class_storage.h"

#include "toolkit/dimse/uid_elements.h"
#include "toolkit/model/common_tags.h"

namespace {
}

int RunTimeClassStorage::GetUID(UID& uid) {
  uid = ClassUID;
  return 1;
}

int RunTimeClassStorage::GetClassUID(UID& uid) { return GetUID(uid); }

void RunTimeClassStorage::SetUID(const UID& uid) { ClassUID = uid; }

void RunTimeClassStorage::SetUID(DICOMDataObject* dataSet) {
  UID found;
  // A null data set leaves found default-constructed, and that replaces any earlier UID.
  if (dataSet) UIDFromVR(found, dataSet->GetVR(SOPClassUIDGroup, SOPClassUIDElement));
  ClassUID = found;
}
