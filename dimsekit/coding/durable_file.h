// DurableFile: a Part-10 file that appears under its name in a folder only
// whole and on the disk. It is written under a temporary name in the same
// folder and flushed to the disk (fsync); only then is it renamed to its
// name, and the folder flushed, so that the name survives a power cut too.
//   folder/.dimsekit-incoming-4242-7  write, fsync
//     -> rename -> folder/NAME          fsync folder
// A writer that ends before it placed its file (a crash, kill -9, a failed
// write) leaves at most a temporary, never a partial file under a name;
// RemoveLeftoverTemporaries clears those. It chooses no names itself.
#pragma once

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/model/dicom_object.h>

namespace dimsekit {

const unsigned FilePathCapacity = 4096;  // bytes of a folder or file path, its NUL included
// Every temporary name begins so; a name a reader trusts never does.
extern const char* const TemporaryFilePrefix;  // ".dimsekit-incoming-"

class DurableFile {
 public:
  // What Place did.
  enum PlaceResult {
    PlaceFailed = 0,  // the temporary is removed; Error and FailedStep say why
    Placed = 1,       // the file is under its name and the folder flushed
    NameTaken = 2,    // not replacing, and the name exists: the temporary stays, ready for another name
  };

  int Error = 0;                // the system's code (errno) of the step that failed, 0 when none
  const char* FailedStep = "";  // that step: "create", "write", "sync", "rename", "sync folder"

  DurableFile() = default;
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;
  // Removes a temporary that was written but never placed.
  ~DurableFile();

  // Writes object (drained, also on failure) as a Part-10 file in
  // transferSyntaxUID, with sourceAETitle in (0002,0016) when given, into a
  // new temporary file in folder, and flushes it to the disk. True when
  // written; false when the folder path is too long, the file could not be
  // created, the encoder stopped (Error 0, step "encode") or a write or the
  // flush failed: nothing is left in the folder then.
  bool Write(CodecService& codec, const char* folder, DICOMObject* object, const char* transferSyntaxUID,
             const char* sourceAETitle);
  // Gives the written temporary the name name (no '/') in its folder, then
  // flushes the folder. replace: a file of that name is replaced in one step.
  // When the folder cannot be flushed, the file is removed again, so a name
  // is never reported placed without being durable.
  PlaceResult Place(const char* name, bool replace);
  // Removes the temporary, when there is one.
  void Discard();

  const char* Path() const { return Path_; }  // the placed file's path, else the temporary's; empty before Write

 private:
  char Folder_[FilePathCapacity] = {0};
  char Path_[FilePathCapacity] = {0};
  int Handle_ = -1;  // open on the temporary, holding its lock, until placed or discarded

  bool Fail(const char* step, int error);
};

// Removes the temporaries in folder that no living writer holds. 0 on
// success, else the system's code; *removed (when given) gets the count.
int RemoveLeftoverTemporaries(const char* folder, unsigned* removed);

// Makes folder ready for durable files: creates it (and missing parents)
// when missing, removes leftover temporaries, and proves that a file can
// be created in it (and removes that again). 0 when ready, else the
// system's code (ENAMETOOLONG for a path past FilePathCapacity, ENOTDIR for
// a name that is no folder, EACCES, EROFS, ...).
int PrepareFolder(const char* folder, unsigned* removed);

}  // namespace dimsekit
