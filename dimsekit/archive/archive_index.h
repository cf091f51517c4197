// ArchiveIndex: the SQLite index of an archive's folder, in that folder as
// "index.sqlite" (with SQLite's "-wal" and "-shm" beside it while open).
// It is written ahead (WAL): a reader never waits for a writer, and a
// commit needs no flush of the database itself. The files are the truth:
// a file is kept (durably) before its row is committed, so a crash leaves
// at worst a file without a row, and Open's Reconcile indexes such files
// and drops rows whose file is gone. A commit that a crash of the machine
// loses is therefore put back at the next start.
//
// One connection serves every thread of the process, one statement at a
// time (a lock); it is not a cache of the files and holds no data set.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dimsekit/archive/index_record.h>
#include <dimsekit/archive/query_match.h>
#include <dimsekit/archive/sqlite_statement.h>

namespace dimsekit {

extern const char* const IndexFileName;  // "index.sqlite"

// What a Reconcile or Rebuild did.
struct ReconcileCounts {
  unsigned FilesIndexed = 0;   // files that had no row and got one
  unsigned RowsRemoved = 0;    // rows whose file was gone
  unsigned NotIndexable = 0;   // files that are not DICOM objects (or have no SOP Instance UID); left alone
  uint64_t Instances = 0;      // rows afterwards
};

class ArchiveIndex {
 public:
  ArchiveIndex();
  ~ArchiveIndex();
  ArchiveIndex(const ArchiveIndex&) = delete;
  ArchiveIndex& operator=(const ArchiveIndex&) = delete;

  // Opens (creating when missing) the index of folder, an existing folder,
  // and brings its schema up to date. 1 when ready; 0 with FailureReason.
  int Open(const char* folder);
  const std::string& Folder() const { return Folder_; }
  // Why the last failing call failed, and whether for want of disk space.
  std::string FailureReason();
  bool OutOfSpace();

  // Files and rows made to agree, as above. 1 on success.
  int Reconcile(ReconcileCounts& counts);
  // Every row dropped and every file of the folder indexed anew. 1 on success.
  int Rebuild(ReconcileCounts& counts);

  // Files record (its File set) in one transaction: its patient, study and
  // series are created or updated, and an instance of the same SOP
  // Instance UID is replaced. 1 once committed.
  int Add(const IndexRecord& record);
  // Indexes the file name of the folder. 1 when indexed; 0 when it is not
  // an object that can be filed, or the commit failed.
  int AddFile(const std::string& name);
  // 1 when a row names the file name, 0 when none does, -1 when the index cannot say.
  int ListsFile(const std::string& name);
  // The file names of every row.
  int Files(std::vector<std::string>& names);
  uint64_t InstanceCount();

  // Runs query; each row's columns as text. 1 on success.
  int Select(const IndexQuery& query, std::vector<std::vector<std::string>>& rows);

 private:
  int AddLocked(const IndexRecord& record);
  int FailLocked();
  int RemoveFileLocked(const std::string& name);
  int DropEmptyParentsLocked();
  int IndexFilesLocked(const std::vector<std::string>& names, ReconcileCounts& counts);
  uint64_t CountLocked();

  std::mutex Lock_;
  SqliteDatabase Db_;
  std::string Folder_;
  struct Statements;
  std::unique_ptr<Statements> Statements_;
};

// The names of the folder's files that may be stored objects: regular
// files, neither hidden (a writer's temporary) nor the index's own.
std::vector<std::string> ArchiveFileNames(const std::string& folder);

}  // namespace dimsekit
