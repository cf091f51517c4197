/*
 * Wraps a connection and its prepared statements so that both are released by their destructors. A
 * statement is prepared in its constructor, bound, stepped and read, then reset for another round.
 * Failures to open, execute, prepare or step put their text into the SqliteDatabase, where callers
 * find it whichever object failed.
 */
#include <dimsekit/archive/sqlite_statement.h>

#include <sqlite3.h>

namespace dimsekit {

SqliteDatabase::~SqliteDatabase() { Close(); }

int SqliteDatabase::Open(const char* path) {
  Close();
  // One connection serves every thread of a process, so SQLite's own
  // serialisation is asked for whatever the library was built with.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path, &Db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the reason and must be closed, so
    // the text is copied before Close.
    SetError(Db_ ? sqlite3_errmsg(Db_) : "out of memory");
    Close();
    return 0;
  }
  // Another process holding the write lock (a reindex beside a server) is
  // waited for a while instead of failing at once.
  sqlite3_busy_timeout(Db_, 10000);
  return 1;
}

void SqliteDatabase::Close() {
  if (Db_) sqlite3_close_v2(Db_);
  Db_ = nullptr;
}

int SqliteDatabase::Execute(const char* sql) {
  if (!Db_) return 0;
  char* message = nullptr;
  const int result = sqlite3_exec(Db_, sql, nullptr, nullptr, &message);
  if (result == SQLITE_OK) return 1;
  // The low byte is the primary result code, so extended codes compare equal to SQLITE_FULL as
  // well.
  SetError(message ? message : sqlite3_errmsg(Db_), (result & 0xFF) == SQLITE_FULL);
  sqlite3_free(message);
  return 0;
}

SqliteStatement::SqliteStatement(SqliteDatabase& db, const std::string& sql) : Db_(db) {
  if (!db.Handle()) return;
  if (sqlite3_prepare_v2(db.Handle(), sql.c_str(), static_cast<int>(sql.size()), &Stmt_, nullptr) != SQLITE_OK) {
    Db_.SetError(sqlite3_errmsg(db.Handle()));
    Stmt_ = nullptr;
  }
}

SqliteStatement::~SqliteStatement() {
  if (Stmt_) sqlite3_finalize(Stmt_);
}

int SqliteStatement::Bind(int index, const std::string& text) {
  return Stmt_ && sqlite3_bind_text(Stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
                      SQLITE_OK;
}

int SqliteStatement::Bind(int index, int64_t number) {
  return Stmt_ && sqlite3_bind_int64(Stmt_, index, number) == SQLITE_OK;
}

int SqliteStatement::BindAll(const std::vector<std::string>& values) {
  // SQLite counts parameters from 1, so values[0] goes to parameter 1.
  for (size_t i = 0; i < values.size(); ++i)
    if (!Bind(static_cast<int>(i + 1), values[i])) return 0;
  return 1;
}

int SqliteStatement::Step() {
  if (!Stmt_) return -1;
  int result = sqlite3_step(Stmt_);
  if (result == SQLITE_ROW) return 1;
  if (result == SQLITE_DONE) return 0;
  Db_.SetError(sqlite3_errmsg(Db_.Handle()), (result & 0xFF) == SQLITE_FULL);
  return -1;
}

int SqliteStatement::Run() {
  // A row counts as failure here, since success is Step's 0. The reset follows either way and also
  // clears the bindings, so every parameter must be bound again before the next Run.
  int result = Step();
  Reset();
  return result == 0;
}

void SqliteStatement::Reset() {
  if (!Stmt_) return;
  sqlite3_reset(Stmt_);
  sqlite3_clear_bindings(Stmt_);
}

std::string SqliteStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(Stmt_, column);
  if (!text) return "";
  // The byte count is asked for after the text, so it is the length of that UTF-8 form, and
  // embedded NULs are kept.
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(Stmt_, column)));
}

int64_t SqliteStatement::Number(int column) const { return sqlite3_column_int64(Stmt_, column); }

int SqliteStatement::Columns() const { return Stmt_ ? sqlite3_column_count(Stmt_) : 0; }

}  // namespace dimsekit
