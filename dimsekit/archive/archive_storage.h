// ArchiveStorage: the C-STORE provider of an archive, for every SOP class.
// Each object is kept as a durable file through the archive's
// FolderStorage (an object of an instance already kept replaces it), and
// only then is its row committed to the index; Success is answered once
// both are done. An object whose row could not be committed is answered
// A700H (the disk is full) or 0110H with the index's reason, and its file
// is removed again, so that folder and index agree; a file that replaced
// one the index lists stays (that instance was answered Success before).
// An object without a SOP Instance UID is answered 0110H and not kept.
// One object serves one association at a time; the folder and index are
// shared by all.
#pragma once

#include <cstdint>

#include <dimsekit/dimse/folder_storage.h>
#include <dimsekit/dimse/generic_storage.h>

namespace dimsekit {

class ArchiveIndex;

class ArchiveStorage : public GenericStorage {
 public:
  // files: opened on the index's folder, with ReplaceDuplicates set.
  ArchiveStorage(const FolderStorage& files, ArchiveIndex& index) : Files_(files), Index_(index) {}

  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) override;
  const char* GetErrorComment() override { return Last_.ErrorComment; }
  // What the last store came to.
  const StoreOutcome& Last() const { return Last_; }

 private:
  const FolderStorage& Files_;
  ArchiveIndex& Index_;
  // Removes the file just placed under name; true when it is gone.
  bool RemovePlaced(const char* name) const;
  StoreOutcome Last_;
};

}  // namespace dimsekit
