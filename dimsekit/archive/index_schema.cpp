/*
 * Creates the index's tables and carries an existing database forward, one step per version.
 * UpgradeIndexSchema takes the write lock first, then reads the version, runs the steps from there
 * and stores the new number, all in one transaction. A failure along the way rolls the whole
 * upgrade back and leaves its reason in the database's LastError.
 */
#include <dimsekit/archive/index_schema.h>

#include <string>

#include <dimsekit/archive/sqlite_statement.h>

namespace dimsekit {

namespace {
// Steps[v] leads from version v to v + 1. A database already past a step does not run it again, so
// a schema change belongs in a new step at the end, with IndexSchemaVersion raised. The column
// added in the second step needs its default because rows may already exist and it is NOT NULL.
const char* const Steps[] = {
    // 0 -> 1
    "CREATE TABLE patients(id INTEGER PRIMARY KEY, patient_id TEXT NOT NULL UNIQUE, patient_name TEXT NOT NULL,"
    " birth_date TEXT NOT NULL, sex TEXT NOT NULL);"
    "CREATE TABLE studies(id INTEGER PRIMARY KEY, patient_ref INTEGER NOT NULL REFERENCES patients(id),"
    " study_uid TEXT NOT NULL UNIQUE, study_date TEXT NOT NULL, study_time TEXT NOT NULL, accession TEXT NOT NULL,"
    " study_id TEXT NOT NULL, study_description TEXT NOT NULL, referring_physician TEXT NOT NULL);"
    "CREATE TABLE series(id INTEGER PRIMARY KEY, study_ref INTEGER NOT NULL REFERENCES studies(id),"
    " series_uid TEXT NOT NULL UNIQUE, modality TEXT NOT NULL, series_number TEXT NOT NULL,"
    " series_description TEXT NOT NULL, body_part TEXT NOT NULL, series_date TEXT NOT NULL);"
    "CREATE TABLE instances(id INTEGER PRIMARY KEY, series_ref INTEGER NOT NULL REFERENCES series(id),"
    " sop_uid TEXT NOT NULL UNIQUE, instance_number TEXT NOT NULL, sop_class TEXT NOT NULL,"
    " content_date TEXT NOT NULL, file TEXT NOT NULL);"
    "CREATE INDEX studies_patient ON studies(patient_ref);"
    "CREATE INDEX series_study ON series(study_ref);"
    "CREATE INDEX instances_series ON instances(series_ref);",
    // 1 -> 2
    "CREATE INDEX patients_name ON patients(patient_name);"
    "CREATE INDEX studies_date ON studies(study_date);"
    "CREATE INDEX studies_accession ON studies(accession);"
    "CREATE INDEX series_modality ON series(modality);"
    "CREATE INDEX instances_file ON instances(file);"
    "ALTER TABLE instances ADD COLUMN transfer_syntax TEXT NOT NULL DEFAULT '';",
};
const int StepCount = sizeof Steps / sizeof Steps[0];
static_assert(StepCount == IndexSchemaVersion, "one step per version");
}  // namespace

const char* IndexSchemaStep(int version) { return version >= 0 && version < StepCount ? Steps[version] : nullptr; }

int IndexSchemaVersionOf(SqliteDatabase& db) {
  SqliteStatement read(db, "PRAGMA user_version");
  if (!read.Ready() || read.Step() != 1) return -1;
  return static_cast<int>(read.Number(0));
}

int UpgradeIndexSchema(SqliteDatabase& db, int upTo) {
  // IMMEDIATE: two processes opening one new index do not both create it.
  if (!db.Execute("BEGIN IMMEDIATE")) return 0;
  // Read after the lock is held: a process that waited here sees the version the other one
  // committed and repeats none of its steps.
  int version = IndexSchemaVersionOf(db);
  if (version < 0 || version > IndexSchemaVersion) {
    db.Execute("ROLLBACK");
    db.SetError(version < 0 ? "the schema version cannot be read"
                            : ("the index is of schema version " + std::to_string(version) +
                               ", newer than this program's " + std::to_string(IndexSchemaVersion))
                                  .c_str());
    return 0;
  }
  // From version 0 to 2 this runs Steps[0] and Steps[1]; at version 2 it runs nothing. upTo must
  // not exceed IndexSchemaVersion, as Steps is indexed directly.
  for (; version < upTo; ++version) {
    if (!db.Execute(Steps[version])) {
      // Copied before the rollback, which would replace the text if it failed too.
      std::string reason = db.LastError();
      db.Execute("ROLLBACK");
      db.SetError(reason.c_str());
      return 0;
    }
  }
  // The version is the index's own number, never a peer's text.
  std::string setVersion = "PRAGMA user_version = " + std::to_string(version);
  // The number is part of the transaction, so tables and version change together or not at all.
  if (!db.Execute(setVersion.c_str()) || !db.Execute("COMMIT")) {
    std::string reason = db.LastError();
    db.Execute("ROLLBACK");
    db.SetError(reason.c_str());
    return 0;
  }
  return 1;
}

}  // namespace dimsekit
