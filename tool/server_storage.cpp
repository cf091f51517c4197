#include "tool/server_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool/settings.h"
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool {

namespace {
// Written once at start, before any association; Keep may then be called
// from any thread.
FolderStorage Folder;
bool Keeping = false;
}  // namespace

// A folder name longer than the Directory setting holds is refused: cut,
// it would name another folder.
bool KeepObjectsIn(const char* folder) {
  const char* reason = nullptr;
  if (std::strlen(folder) >= sizeof Directory)
    reason = std::strerror(ENAMETOOLONG);
  else if (!Folder.Open(folder))
    reason = Folder.FailureReason();
  Keeping = reason == nullptr;
  if (!Keeping) std::fprintf(stderr, "dicom: cannot use folder %s: %s\n", folder, reason);
  return Keeping;
}

bool KeepingObjects() { return Keeping; }

uint16_t KeepReceived(PDU_Service& pdu, DICOMDataObject* dataSet, StoreOutcome& outcome) {
  return Folder.Keep(dataSet, &pdu, outcome);
}

}  // namespace dimsekit::tool
