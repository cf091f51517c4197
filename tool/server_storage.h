// The store servers' folder: with -d: the store and combined servers keep
// every object they receive there (the toolkit's FolderStorage) before they
// answer it, and answer a failure when it could not be kept. Without it they
// keep nothing.
#pragma once

#include <cstdint>

#include <dimsekit/dimse/folder_storage.h>

namespace dimsekit {
class PDU_Service;
class DICOMDataObject;
}  // namespace dimsekit

namespace dimsekit::tool {

// Keeps received objects in folder from now on: created when missing,
// leftovers of an earlier run removed, proved writable. False, after
// "dicom: cannot use folder FOLDER: REASON" on standard error, when it
// cannot be used.
bool KeepObjectsIn(const char* folder);
// True once KeepObjectsIn succeeded.
bool KeepingObjects();
// Keeps dataSet (drained) as it arrived on pdu; the status of its answer,
// and outcome's Error Comment for a failure.
uint16_t KeepReceived(PDU_Service& pdu, DICOMDataObject* dataSet, StoreOutcome& outcome);

}  // namespace dimsekit::tool
