// The SQLite calls of the archive's index, owned by two small holders: a
// database connection and one prepared statement. Every value reaches SQL
// as a bound parameter; the text of a statement is the index's own, never
// built from what a peer sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace dimsekit {

class SqliteDatabase {
 public:
  SqliteDatabase() = default;
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;
  ~SqliteDatabase();  // closes it

  // Opens (creating when missing) the database file path. 1 on success;
  // 0 with LastError saying why.
  int Open(const char* path);
  void Close();
  // Runs statements that take no parameters (the index's own schema and
  // pragmas). 1 on success.
  int Execute(const char* sql);
  // The text of the last failure of this connection or of a statement on it.
  const std::string& LastError() const { return Error_; }
  // That failure was for want of space on the disk (SQLITE_FULL).
  bool LastWasFull() const { return Full_; }
  void SetError(const char* text, bool full = false) {
    Error_ = text ? text : "";
    Full_ = full;
  }
  sqlite3* Handle() const { return Db_; }

 private:
  sqlite3* Db_ = nullptr;
  std::string Error_;
  bool Full_ = false;
};

class SqliteStatement {
 public:
  // Prepares sql on db; Ready() says whether it could be.
  SqliteStatement(SqliteDatabase& db, const std::string& sql);
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  bool Ready() const { return Stmt_ != nullptr; }
  // Binds parameter index (from 1). Text is copied. 1 on success.
  int Bind(int index, const std::string& text);
  int Bind(int index, int64_t number);
  // Binds every value in order, from parameter 1.
  int BindAll(const std::vector<std::string>& values);
  // Next row: 1 when a row is there, 0 when done, -1 on failure (LastError).
  int Step();
  // Runs a statement that returns no rows: 1 on success.
  int Run();
  // Ready for another run with new parameters.
  void Reset();
  // The column of the current row as text ("" for NULL), or as a number.
  std::string Text(int column) const;
  int64_t Number(int column) const;
  int Columns() const;  // of the rows this statement returns

 private:
  SqliteDatabase& Db_;
  sqlite3_stmt* Stmt_ = nullptr;
};

}  // namespace dimsekit
