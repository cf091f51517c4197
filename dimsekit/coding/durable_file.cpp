#include <dimsekit/coding/durable_file.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include <errno.h>

#include <dimsekit/coding/part10_writer.h>
#include <dimsekit/platform/file_system.h>

namespace dimsekit {

const char* const TemporaryFilePrefix = ".dimsekit-incoming-";

namespace {

const int TemporaryNameAttempts = 100;  // names taken by other writers before giving up
// A folder path leaves this much of FilePathCapacity for '/' and a name.
const unsigned NameRoom = 128;

// Draws of this process: with the process ID, a temporary name no other
// living writer uses (a reused ID meets a name taken, and draws again).
std::atomic<unsigned> TemporaryCount{0};

// A Buffer whose raw side is an open file handle; it keeps the system's
// code of the first write that failed.
class HandleBuffer : public Buffer {
 public:
  explicit HandleBuffer(int handle) : Handle(handle) {}
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char* data, uint32_t count) override {
    if (Error) return 0;
    Error = PlatformWriteAll(Handle, data, count);
    return Error ? 0 : 1;
  }
  int Handle;
  int Error = 0;
};

// folder + '/' + name into out; false when it does not fit.
bool JoinPath(char (&out)[FilePathCapacity], const char* folder, const char* name) {
  int length = std::snprintf(out, sizeof out, "%s/%s", folder, name);
  return length > 0 && static_cast<unsigned>(length) < sizeof out;
}

}  // namespace

DurableFile::~DurableFile() { Discard(); }

bool DurableFile::Fail(const char* step, int error) {
  FailedStep = step;
  Error = error;
  Discard();
  return false;
}

bool DurableFile::Write(CodecService& codec, const char* folder, DICOMObject* object, const char* transferSyntaxUID,
                        const char* sourceAETitle) {
  Discard();
  Error = 0;
  FailedStep = "";
  if (!folder || std::strlen(folder) >= sizeof Folder_) {
    if (object) object->Reset();
    return Fail("create", ENAMETOOLONG);
  }
  std::strcpy(Folder_, folder);
  int error = EEXIST;
  for (int attempt = 0; attempt < TemporaryNameAttempts && error == EEXIST; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%lu-%u", TemporaryFilePrefix, PlatformProcessID(), ++TemporaryCount);
    if (!JoinPath(Path_, Folder_, name)) {
      error = ENAMETOOLONG;
      break;
    }
    error = PlatformCreateExclusive(Path_, &Handle_);
  }
  if (error) {
    Path_[0] = '\0';
    if (object) object->Reset();
    return Fail("create", error);
  }
  HandleBuffer file(Handle_);
  const bool encoded = EncodePart10File(codec, object, file, transferSyntaxUID, sourceAETitle);
  if (object) object->Reset();
  if (!encoded && !file.Error) return Fail("encode", 0);
  if (!file.Flush() || file.Error) return Fail("write", file.Error ? file.Error : EIO);
  if (int failed = PlatformSyncFile(Handle_)) return Fail("sync", failed);
  return true;
}

DurableFile::PlaceResult DurableFile::Place(const char* name, bool replace) {
  if (Handle_ < 0) {
    FailedStep = "rename";
    Error = ENOENT;
    return PlaceFailed;
  }
  char target[FilePathCapacity];
  if (!name || !*name || std::strchr(name, '/') || !JoinPath(target, Folder_, name)) {
    Fail("rename", EINVAL);
    return PlaceFailed;
  }
  int error = PlatformRenameFile(Path_, target, replace);
  if (error == EEXIST && !replace) return NameTaken;
  if (error) {
    Fail("rename", error);
    return PlaceFailed;
  }
  // Its name is not the temporary's any more: no cleaner looks at it, and
  // the lock can go.
  PlatformCloseFile(Handle_);
  Handle_ = -1;
  std::strcpy(Path_, target);
  if (int failed = PlatformSyncFolder(Folder_)) {
    PlatformRemoveFile(Path_);
    Path_[0] = '\0';
    FailedStep = "sync folder";
    Error = failed;
    return PlaceFailed;
  }
  return Placed;
}

void DurableFile::Discard() {
  if (Handle_ < 0) return;
  PlatformRemoveFile(Path_);
  PlatformCloseFile(Handle_);
  Handle_ = -1;
  Path_[0] = '\0';
}

int RemoveLeftoverTemporaries(const char* folder, unsigned* removed) {
  return PlatformRemoveUnlockedFiles(folder, TemporaryFilePrefix, removed);
}

int PrepareFolder(const char* folder, unsigned* removed) {
  if (removed) *removed = 0;
  if (!folder || !*folder) return ENOENT;
  if (std::strlen(folder) >= FilePathCapacity - NameRoom) return ENAMETOOLONG;
  if (int error = PlatformMakeFolder(folder)) return error;
  if (int error = RemoveLeftoverTemporaries(folder, removed)) return error;
  char probe[FilePathCapacity];
  std::snprintf(probe, sizeof probe, "%s/%s%lu-probe-%u", folder, TemporaryFilePrefix, PlatformProcessID(),
                ++TemporaryCount);
  int handle = -1;
  if (int error = PlatformCreateExclusive(probe, &handle)) return error;
  int error = PlatformRemoveFile(probe);
  PlatformCloseFile(handle);
  return error;
}

}  // namespace dimsekit
