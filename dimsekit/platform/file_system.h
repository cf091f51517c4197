// Files and folders over POSIX, for writers that must never leave half a
// file under a name a reader trusts: exclusive creation, writes and flushes
// to the disk itself (fsync), renames that may or may not replace, and the
// flush of a folder's entries. It is not a file stream: it moves bytes and
// names, and knows nothing of what they hold.
// Every call returns 0 on success or the error code (an errno value).
#pragma once

#include <cstddef>

namespace dimsekit {

// Creates the folder path and any missing parents (mode 0755 before the
// umask), flushing each parent that gained an entry. 0 when path is a
// folder afterwards; ENOTDIR when it, or a parent, is something else.
int PlatformMakeFolder(const char* path);

// Creates the file path, which must not exist yet (no name of an existing
// file or link is ever followed or reused), for writing, mode 0644 before
// the umask. *handle receives the open handle, which holds an exclusive
// lock on the file until it is closed: PlatformRemoveUnlockedFiles leaves
// the file alone while its writer lives. EEXIST when the name is taken.
int PlatformCreateExclusive(const char* path, int* handle);
// Writes all count bytes, retrying partial and interrupted writes.
int PlatformWriteAll(int handle, const void* data, size_t count);
// Flushes the file's bytes and size to the disk (fsync).
int PlatformSyncFile(int handle);
// Closes a handle of PlatformCreateExclusive; an error the system reports
// only at the close (a late write-back) is returned.
int PlatformCloseFile(int handle);

// Flushes the entries of folder (names added, renamed or removed) to the
// disk. File systems that cannot flush a folder (EINVAL) count as flushed.
int PlatformSyncFolder(const char* folder);
// Gives the file from the name to, in the same file system, in one step:
// a reader sees either the old state or the new. replace: an existing file
// named to is replaced. Otherwise EEXIST when to exists, and from keeps its
// name; this holds against another writer placing the same name at the same
// moment (no test-then-rename).
int PlatformRenameFile(const char* from, const char* to, bool replace);
// Removes the name path (a file, never a folder).
int PlatformRemoveFile(const char* path);

// Removes every plain file in folder whose name begins with prefix and
// whose lock no open handle holds: what writers that ended before they
// finished left behind. *removed (when given) receives the count.
int PlatformRemoveUnlockedFiles(const char* folder, const char* prefix, unsigned* removed);

// 1 when a folder of that path exists.
int PlatformIsFolder(const char* path);
// 1 for the codes of a full file system or an exhausted quota.
int PlatformIsOutOfSpace(int error);
// A short text for an error code ("No space left on device").
const char* PlatformErrorText(int error);
// This process's identifier, for names no other process draws.
unsigned long PlatformProcessID();

}  // namespace dimsekit
