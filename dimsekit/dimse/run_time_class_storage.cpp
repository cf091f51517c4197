/*
 * Answers both UID questions from one settable member, so a change of ClassUID holds for the next
 * call.
 */
#include <dimsekit/dimse/run_time_class_storage.h>

#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/common_tags.h>

namespace dimsekit {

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
  if (dataSet) UIDFromVR(found, dataSet->GetVR(SOPClassUIDGroup, SOPClassUIDElement));
  // Assigned even when nothing was found, so an earlier class does not linger.
  ClassUID = found;
}

}  // namespace dimsekit
