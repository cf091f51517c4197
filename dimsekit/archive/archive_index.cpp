/*
 * Keeps an SQLite index of the DICOM files in one folder, as linked patient, study, series and
 * instance rows. Open prepares the connection and the write statements. After that, records come
 * in ready made through Add or are read from files by AddFile, Reconcile and Rebuild, and all of
 * them end in AddLocked. Each of these writers runs in one transaction, and FailLocked undoes it
 * on an error. The public methods take Lock_ and the helpers named Locked expect it held; the
 * mutex is not recursive, so a helper must not call a public method.
 */
#include <dimsekit/archive/archive_index.h>

#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include <dimsekit/archive/index_attributes.h>
#include <dimsekit/archive/index_schema.h>
#include <dimsekit/archive/file_codec.h>
#include <dimsekit/model/dicom_object.h>

namespace dimsekit {

const char* const IndexFileName = "index.sqlite";

namespace {

// Indexed by IndexLevel: the column that holds the id of the row one level up. A patient has no
// parent.
const char* const ParentColumns[] = {"", "patient_ref", "study_ref", "series_ref"};

// The upsert of one level's row, from the table: its stored columns (and
// the parent's id, and for an instance its file) bound in that order; a
// second object of the same unique key updates the row, keeping a value
// that the newer object leaves empty. Returns the row's id.
std::string UpsertStatement(IndexLevel level) {
  std::string unique;
  std::vector<std::string> others;
  for (unsigned i = 0; i < IndexAttributeCount; ++i) {
    const IndexAttribute& attribute = IndexAttributes[i];
    if (attribute.Level != level || attribute.Derived) continue;
    if (attribute.Key == UniqueKey)
      unique = attribute.Column;
    else
      others.push_back(attribute.Column);
  }
  // The first placeholder stands for the unique key, which each level has; every further column
  // adds its own.
  std::string columns, values = "?", updates;
  if (level != PatientLevel) {
    columns = std::string(ParentColumns[level]) + ", ";
    values += ", ?";
    // The parent is replaced without a test, so a study that arrives again under another patient
    // moves to that patient.
    updates = std::string(ParentColumns[level]) + " = excluded." + ParentColumns[level] + ", ";
  }
  columns += unique;
  for (const std::string& column : others) {
    columns += ", " + column;
    values += ", ?";
    // NULLIF turns an empty new value into NULL, and COALESCE then falls back to the value already
    // in the row.
    updates += column + " = COALESCE(NULLIF(excluded." + column + ", ''), " + column + "), ";
  }
  if (level == InstanceLevel) {
    columns += ", file, transfer_syntax";
    values += ", ?, ?";
    updates += "file = excluded.file, transfer_syntax = excluded.transfer_syntax, ";
  }
  // Cuts the ", " that each update clause leaves at its end.
  updates.resize(updates.size() - 2);
  return std::string("INSERT INTO ") + LevelTable(level) + "(" + columns + ") VALUES(" + values + ") ON CONFLICT(" +
         unique + ") DO UPDATE SET " + updates + " RETURNING id";
}


// SQLite keeps its side files next to the database, in the archive folder itself; without this
// test they would be listed as archived objects.
bool IsIndexFile(const std::string& name) {
  const std::string base = IndexFileName;
  return name == base || name == base + "-wal" || name == base + "-shm" || name == base + "-journal";
}

}  // namespace

// The write statements, prepared once per Open and used again for each record. They belong to the
// connection, so they must be gone before it is closed or opened again.
struct ArchiveIndex::Statements {
  explicit Statements(SqliteDatabase& db)
      : Patient(db, UpsertStatement(PatientLevel)),
        Study(db, UpsertStatement(StudyLevel)),
        Series(db, UpsertStatement(SeriesLevel)),
        Instance(db, UpsertStatement(InstanceLevel)),
        RemoveFile(db, "DELETE FROM instances WHERE file = ?") {}
  bool Ready() const {
    return Patient.Ready() && Study.Ready() && Series.Ready() && Instance.Ready() && RemoveFile.Ready();
  }
  SqliteStatement Patient, Study, Series, Instance, RemoveFile;
};

// Returns bare names, not paths, and does not descend into subfolders. Names with a leading dot
// are left out.
std::vector<std::string> ArchiveFileNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.' || IsIndexFile(name)) continue;
    // A separate error code, so that an entry whose type cannot be read is skipped without ending
    // the walk.
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    names.push_back(name);
  }
  return names;
}

ArchiveIndex::ArchiveIndex() = default;

ArchiveIndex::~ArchiveIndex() {
  Statements_.reset();  // statements go before their connection
  Db_.Close();
}

int ArchiveIndex::Open(const char* folder) {
  std::lock_guard<std::mutex> hold(Lock_);
  Statements_.reset();
  Folder_ = folder;
  std::string path = Folder_ + "/" + IndexFileName;
  if (!Db_.Open(path.c_str())) return 0;
  // WAL: readers beside the writer; NORMAL: a commit is not flushed, which
  // costs nothing here since the files, flushed before their rows, are the
  // truth and Reconcile puts back a lost commit.
  if (!Db_.Execute("PRAGMA journal_mode = WAL") || !Db_.Execute("PRAGMA synchronous = NORMAL") ||
      !Db_.Execute("PRAGMA foreign_keys = ON"))
    return 0;
  // Must come before the statements are prepared, since they name the tables and columns of the
  // schema.
  if (!UpgradeIndexSchema(Db_)) return 0;
  Statements_ = std::make_unique<Statements>(Db_);
  if (!Statements_->Ready()) {
    Statements_.reset();
    return 0;
  }
  return 1;
}

std::string ArchiveIndex::FailureReason() {
  std::lock_guard<std::mutex> hold(Lock_);
  return Db_.LastError();
}

bool ArchiveIndex::OutOfSpace() {
  std::lock_guard<std::mutex> hold(Lock_);
  return Db_.LastWasFull();
}

// Ends the open transaction after a failure, its reason kept. A COMMIT that
// failed (a full disk) may leave the transaction open, and then every later
// BEGIN would fail too; a ROLLBACK after SQLite rolled back itself only fails.
int ArchiveIndex::FailLocked() {
  const std::string reason = Db_.LastError();
  const bool full = Db_.LastWasFull();
  Db_.Execute("ROLLBACK");
  // The ROLLBACK ran through the same connection and may have replaced the error, so the first one
  // is put back for FailureReason and OutOfSpace.
  Db_.SetError(reason.c_str(), full);
  return 0;
}

// Writes one object's rows from patient down to instance, passing each returned id on as the next
// level's parent: if the patient row has id 3, the study is bound with patient_ref 3. Values run
// parallel to IndexAttributes, hence the size check. The caller holds the open transaction, so a
// failure halfway leaves nothing behind once it is rolled back.
int ArchiveIndex::AddLocked(const IndexRecord& record) {
  if (!Statements_ || record.Values.size() != IndexAttributeCount) return 0;
  int64_t parent = 0;
  SqliteStatement* statements[] = {&Statements_->Patient, &Statements_->Study, &Statements_->Series,
                                   &Statements_->Instance};
  for (int level = PatientLevel; level <= InstanceLevel; ++level) {
    SqliteStatement& upsert = *statements[level];
    int index = 1;
    if (level != PatientLevel) upsert.Bind(index++, parent);
    // Bound in the order UpsertStatement lists them: the unique key first.
    for (unsigned i = 0; i < IndexAttributeCount; ++i)
      if (IndexAttributes[i].Level == level && !IndexAttributes[i].Derived && IndexAttributes[i].Key == UniqueKey)
        upsert.Bind(index++, record.Values[i]);
    for (unsigned i = 0; i < IndexAttributeCount; ++i)
      if (IndexAttributes[i].Level == level && !IndexAttributes[i].Derived && IndexAttributes[i].Key != UniqueKey)
        upsert.Bind(index++, record.Values[i]);
    if (level == InstanceLevel) {
      upsert.Bind(index++, record.File);
      upsert.Bind(index++, record.TransferSyntax);
    }
    int stepped = upsert.Step();
    if (stepped == 1) parent = upsert.Number(0);
    // The RETURNING row read, the statement is run to its end before the next.
    while (stepped == 1) stepped = upsert.Step();
    // Reset comes before the error check, so the shared statement can be used again after a
    // failure too.
    upsert.Reset();
    if (stepped < 0) return 0;
  }
  return 1;
}

int ArchiveIndex::Add(const IndexRecord& record) {
  std::lock_guard<std::mutex> hold(Lock_);
  // IMMEDIATE takes the write lock at once, so another writer shows up here and not halfway
  // through. No transaction is open if this fails, so there is nothing to roll back.
  if (!Db_.Execute("BEGIN IMMEDIATE")) return 0;
  if (!AddLocked(record) || !Db_.Execute("COMMIT")) return FailLocked();
  return 1;
}

// Returns 1 if a row names the file, 0 if none does and -1 if the query failed.
int ArchiveIndex::ListsFile(const std::string& name) {
  std::lock_guard<std::mutex> hold(Lock_);
  SqliteStatement row(Db_, "SELECT 1 FROM instances WHERE file = ? LIMIT 1");
  if (!row.Bind(1, name)) return -1;
  const int stepped = row.Step();
  return stepped < 0 ? -1 : stepped;
}

// A file that cannot be loaded or lacks what a record needs is counted and passed over; only a
// database error returns 0.
int ArchiveIndex::IndexFilesLocked(const std::vector<std::string>& names, ReconcileCounts& counts) {
  for (const std::string& name : names) {
    std::string path = Folder_ + "/" + name;
    FileCodec codec;
    DICOMDataObject object;
    IndexRecord record;
    if (!codec.LoadDICOMFile(path.c_str(), &object) || !ReadIndexRecord(object, record)) {
      ++counts.NotIndexable;
      continue;
    }
    // Stored without the folder, in the form ArchiveFileNames returns, because Reconcile compares
    // the two as strings.
    record.File = name;
    if (!AddLocked(record)) return 0;
    ++counts.FilesIndexed;
  }
  return 1;
}

int ArchiveIndex::AddFile(const std::string& name) {
  std::lock_guard<std::mutex> hold(Lock_);
  ReconcileCounts counts;
  if (!Db_.Execute("BEGIN IMMEDIATE")) return 0;
  // IndexFilesLocked succeeds even when it skips the file, so the count is what tells whether a
  // row was written.
  if (!IndexFilesLocked({name}, counts) || !counts.FilesIndexed || !Db_.Execute("COMMIT")) return FailLocked();
  return 1;
}

// Uses Statements_ unchecked, so the caller must have tested it. Parent rows stay until
// DropEmptyParentsLocked.
int ArchiveIndex::RemoveFileLocked(const std::string& name) {
  Statements_->RemoveFile.Bind(1, name);
  return Statements_->RemoveFile.Run();
}

// Works from the bottom up, so one pass is enough: a series that lost its last instance goes
// first, which can empty its study, and that in turn its patient.
int ArchiveIndex::DropEmptyParentsLocked() {
  return Db_.Execute(
      "DELETE FROM series WHERE NOT EXISTS (SELECT 1 FROM instances WHERE series_ref = series.id);"
      "DELETE FROM studies WHERE NOT EXISTS (SELECT 1 FROM series WHERE study_ref = studies.id);"
      "DELETE FROM patients WHERE NOT EXISTS (SELECT 1 FROM studies WHERE patient_ref = patients.id);");
}

// A failed query also gives 0, the same as an empty index.
uint64_t ArchiveIndex::CountLocked() {
  SqliteStatement count(Db_, "SELECT COUNT(*) FROM instances");
  return count.Step() == 1 ? static_cast<uint64_t>(count.Number(0)) : 0;
}

// Compares names only: with a and b on disk and rows for b and c, it removes c, reads a and leaves
// b unread. The counts hold only when 1 is returned, since a rollback does not reset them.
int ArchiveIndex::Reconcile(ReconcileCounts& counts) {
  std::lock_guard<std::mutex> hold(Lock_);
  counts = ReconcileCounts();
  if (!Statements_) return 0;
  std::vector<std::string> names = ArchiveFileNames(Folder_);
  std::set<std::string> onDisk(names.begin(), names.end()), filed;
  if (!Db_.Execute("BEGIN IMMEDIATE")) return 0;
  {
    // All names are gathered and the SELECT is closed by this block before rows of the same table
    // are deleted.
    SqliteStatement rows(Db_, "SELECT file FROM instances");
    int stepped;
    while ((stepped = rows.Step()) == 1) filed.insert(rows.Text(0));
    if (stepped < 0) return FailLocked();
  }
  for (const std::string& file : filed) {
    if (onDisk.count(file)) continue;
    if (!RemoveFileLocked(file)) return FailLocked();
    ++counts.RowsRemoved;
  }
  std::vector<std::string> unfiled;
  for (const std::string& name : names)
    if (!filed.count(name)) unfiled.push_back(name);
  // Parents are dropped after the new files are indexed, so a series that just gained an instance
  // keeps its row, and one whose instance moved elsewhere is cleared.
  if (!IndexFilesLocked(unfiled, counts) || !DropEmptyParentsLocked()) return FailLocked();
  if (!Db_.Execute("COMMIT")) return FailLocked();
  counts.Instances = CountLocked();
  return 1;
}

int ArchiveIndex::Rebuild(ReconcileCounts& counts) {
  std::lock_guard<std::mutex> hold(Lock_);
  counts = ReconcileCounts();
  if (!Statements_) return 0;
  if (!Db_.Execute("BEGIN IMMEDIATE")) return 0;
  std::vector<std::string> names = ArchiveFileNames(Folder_);
  // Children are deleted before their parents because foreign keys are enforced. If any step
  // fails, the rollback brings the old rows back.
  if (!Db_.Execute("DELETE FROM instances; DELETE FROM series; DELETE FROM studies; DELETE FROM patients;") ||
      !IndexFilesLocked(names, counts) || !Db_.Execute("COMMIT"))
    return FailLocked();
  counts.Instances = CountLocked();
  return 1;
}

// Appends to names without clearing it; after a failure it may hold part of the list.
int ArchiveIndex::Files(std::vector<std::string>& names) {
  std::lock_guard<std::mutex> hold(Lock_);
  SqliteStatement rows(Db_, "SELECT file FROM instances ORDER BY id");
  int stepped;
  while ((stepped = rows.Step()) == 1) names.push_back(rows.Text(0));
  return stepped == 0;
}

uint64_t ArchiveIndex::InstanceCount() {
  std::lock_guard<std::mutex> hold(Lock_);
  return CountLocked();
}

// Runs a prepared query and appends its rows as text. No match still returns 1; on 0, rows read
// before the error remain in the list.
int ArchiveIndex::Select(const IndexQuery& query, std::vector<std::vector<std::string>>& rows) {
  std::lock_guard<std::mutex> hold(Lock_);
  SqliteStatement select(Db_, query.Sql);
  if (!select.Ready() || !select.BindAll(query.Binds)) return 0;
  int columns = 0;
  int stepped;
  while ((stepped = select.Step()) == 1) {
    if (!columns) columns = select.Columns();
    std::vector<std::string> row;
    for (int c = 0; c < columns; ++c) row.push_back(select.Text(c));
    rows.push_back(std::move(row));
  }
  return stepped == 0;
}

}  // namespace dimsekit
