// RunTimeClassStorage: a storage class whose SOP class UID is chosen at run
// time, typically from the data set about to be sent.
#pragma once

#include <dimsekit/dimse/standard_storage.h>

namespace dimsekit {

class RunTimeClassStorage : public StandardStorage {
 public:
  UID ClassUID;  // the SOP class UID; empty after construction, so nothing can be sent until set

  // A copy of ClassUID; succeeds also when it is empty (no context then matches).
  int GetUID(UID& uid) override;
  int GetClassUID(UID& uid) override;

  void SetUID(const UID& uid);
  // From dataSet's SOP Class UID (0008,0016), its pad byte removed. A data
  // set without a usable one (absent, empty, longer than 64) leaves ClassUID empty.
  void SetUID(DICOMDataObject* dataSet);
};

}  // namespace dimsekit
