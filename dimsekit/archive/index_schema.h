// The schema of the archive's index and its upgrades. The version is the
// database's user_version; each step takes a database of one version to
// the next, and opening runs the steps a database still lacks in one
// transaction, so an index of any older version is brought up to date
// with its rows kept. Version 0 is an empty database.
//   1: the four levels' tables, each row keyed by its unique key
//   2: indexes on the columns queries match most and on the instances' files,
//      and each instance's transfer syntax ("" for rows of version 1: unknown)
#pragma once

namespace dimsekit {

class SqliteDatabase;

const int IndexSchemaVersion = 2;

// The statements of the step from version (to version + 1); null past the last.
const char* IndexSchemaStep(int version);

// Brings db up to IndexSchemaVersion (upTo, for tests: to that version
// only). 1 on success; 0 (db.LastError says why) when a step failed or the
// database is of a version newer than this toolkit knows.
int UpgradeIndexSchema(SqliteDatabase& db, int upTo = IndexSchemaVersion);

// The database's schema version; -1 when it cannot be read.
int IndexSchemaVersionOf(SqliteDatabase& db);

}  // namespace dimsekit
