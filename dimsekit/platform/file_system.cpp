#include <dimsekit/platform/file_system.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace dimsekit {

namespace {

// The folder that holds path: what comes before its last '/', "." without one.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int FolderOrError(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) return errno;
  return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

int PlatformMakeFolder(const char* path) {
  if (!path || !*path) return ENOENT;
  const std::string whole(path);
  // Each prefix ending before a '/', then the whole path.
  for (size_t end = whole.find('/', 1);; end = whole.find('/', end + 1)) {
    const std::string part = whole.substr(0, end);
    if (!part.empty() && part.back() != '/') {
      if (mkdir(part.c_str(), 0755) == 0) {
        // The new entry lasts only once its parent is on disk too.
        if (int error = PlatformSyncFolder(ParentOf(part).c_str())) return error;
      } else if (errno != EEXIST) {
        return errno;
      } else if (int error = FolderOrError(part.c_str())) {
        return error;
      }
    }
    if (end == std::string::npos) break;
  }
  return FolderOrError(path);
}

int PlatformCreateExclusive(const char* path, int* handle) {
  *handle = -1;
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // A cleaner that opened the new name first is about to remove it: the
  // caller takes another name, as for a name already taken.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return EEXIST;
  }
  *handle = fd;
  return 0;
}

int PlatformWriteAll(int handle, const void* data, size_t count) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t written = write(handle, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return EIO;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return 0;
}

int PlatformSyncFile(int handle) {
  while (fsync(handle) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int PlatformCloseFile(int handle) {
  if (close(handle) == 0) return 0;
  // Linux has closed the handle even when close is interrupted.
  return errno == EINTR ? 0 : errno;
}

int PlatformSyncFolder(const char* folder) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  while (fsync(fd) != 0) {
    if (errno == EINTR) continue;
    error = errno == EINVAL ? 0 : errno;
    break;
  }
  close(fd);
  return error;
}

int PlatformRenameFile(const char* from, const char* to, bool replace) {
  if (replace) return std::rename(from, to) == 0 ? 0 : errno;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // File systems without the flag answer EINVAL; a second name made by
  // link fails on a taken name just as atomically.
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (link(from, to) != 0) return errno;
  unlink(from);
  return 0;
}

int PlatformRemoveFile(const char* path) { return unlink(path) == 0 ? 0 : errno; }

int PlatformRemoveUnlockedFiles(const char* folder, const char* prefix, unsigned* removed) {
  if (removed) *removed = 0;
  DIR* dir = opendir(folder);
  if (!dir) return errno;
  const size_t prefixLength = std::strlen(prefix);
  unsigned count = 0;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix, prefixLength) != 0) continue;
    const std::string path = std::string(folder) + "/" + entry->d_name;
    struct stat status;
    // Only plain files are opened: opening a device can have effects of its own.
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A writer that still lives holds the lock; its file stays.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        unlink(path.c_str()) == 0)
      ++count;
    close(fd);
  }
  closedir(dir);
  if (removed) *removed = count;
  return count ? PlatformSyncFolder(folder) : 0;
}

int PlatformIsFolder(const char* path) { return path && FolderOrError(path) == 0; }

int PlatformIsOutOfSpace(int error) { return error == ENOSPC || error == EDQUOT; }

const char* PlatformErrorText(int error) { return std::strerror(error); }

unsigned long PlatformProcessID() { return static_cast<unsigned long>(getpid()); }

}  // namespace dimsekit
