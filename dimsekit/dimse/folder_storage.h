// FolderStorage: a C-STORE provider that keeps each object it receives as a
// Part-10 file in one folder, and answers Success only for an object that
// is on the disk, whole, under its final name (DurableFile). Its file meta
// group names the SOP class and instance of the data set, the transfer
// syntax of the presentation context the object arrived on (so a
// compressed object stays as it came), this toolkit's implementation class
// UID and version, and the calling AE title as (0002,0016).
// A failed write is answered A700H (no space: a full disk, a quota) or
// 0110H (any other cause) with an Error Comment naming the cause, and
// leaves nothing in the folder.
//
// File names: the SOP Instance UID when it is a valid UID (1 to 64 digits
// and dots, no empty component; components with leading zeros, which some
// equipment sends, are taken as they are), else "unnamed-" and a number
// drawn here: no value a peer sends ever names a path outside the folder.
// A second object of one UID goes beside the first as UID_2, UID_3, ...
// (no UID holds '_'), or replaces it when ReplaceDuplicates is set.
// It is not an archive: it keeps no index and never reads the files back.
#pragma once

#include <cstdint>

#include <dimsekit/coding/durable_file.h>
#include <dimsekit/dimse/standard_storage.h>

namespace dimsekit {

class PDU_Service;

const unsigned StoredNameCapacity = 96;    // bytes of a file name given here, NUL included
const unsigned ErrorCommentCapacity = 65;  // an Error Comment of 64 characters and its NUL

// What one store came to.
struct StoreOutcome {
  uint16_t Status = 0;                   // 0000H, StoreOutOfResourcesStatus or ProcessingFailureStatus
  char FileName[StoredNameCapacity] = {0};        // name in the folder of the kept file; empty when none
  char ErrorComment[ErrorCommentCapacity] = {0};  // why it failed; empty on success
};

class FolderStorage : public StandardStorage {
 public:
  UID ClassUID;               // the one SOP class served; empty (the default): every class
  int ReplaceDuplicates = 0;  // 1: an object of a SOP Instance UID already kept replaces that file

  // Uses folder from now on: created with its parents when missing,
  // temporaries left by writers that ended removed, and proved writable.
  // 1 when ready; 0 when it cannot be used (FailureReason says why).
  int Open(const char* folder);
  const char* Folder() const { return Folder_; }
  // Why the last Open failed: the system's text ("Permission denied").
  const char* FailureReason() const;
  // Temporaries the last Open removed.
  unsigned LeftoversRemoved() const { return Removed_; }

  // Keeps dataSet (drained, kept or not) as one file. pdu (optional) is the
  // association it came on: it gives the transfer syntax of the context
  // of its last message read, the calling AE title and the codecs; without
  // one the data set's own (0002,0010), else implicit VR little endian, is
  // written. Several threads may keep objects at once, each with its own pdu.
  uint16_t Keep(DICOMDataObject* dataSet, PDU_Service* pdu, StoreOutcome& outcome) const;

  // The provider hooks: HandleStore keeps (Keep) and remembers the outcome
  // for GetErrorComment and Last, so one object serves one association at
  // a time.
  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) override;
  const char* GetErrorComment() override;
  const StoreOutcome& Last() const { return Last_; }

  int GetClassUID(UID& uid) override;  // a copy of ClassUID; succeeds also when empty
  // As StandardStorage::Read; with ClassUID empty a C-STORE of any class is taken.
  int Read(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet);

 private:
  char Folder_[FilePathCapacity] = {0};
  int Failure_ = 0;
  unsigned Removed_ = 0;
  StoreOutcome Last_;
};

// The file name an object gets from its SOP Instance UID element: true with
// name filled when the value, without trailing NUL and space pads, is a
// valid UID (see above); false otherwise (absent, empty, too long, a byte
// other than a digit or a dot, an empty component).
bool InstanceFileName(const VR* instance, char (&name)[StoredNameCapacity]);

}  // namespace dimsekit
