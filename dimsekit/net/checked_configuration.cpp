// Reading the checked configuration file: whole lines, each one blank, a
// comment or an entry, or the whole file is refused.
#include <dimsekit/net/checked_configuration.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <dimsekit/model/error_report.h>

namespace dimsekit {

namespace {

struct KeywordRow {
  const char* Keyword;
  CheckedKind Kind;
};
const KeywordRow Keywords[] = {
    {"RemoteAE", CheckedRemoteAE},         {"LocalAE", CheckedLocalAE},
    {"sop", CheckedAbstractSyntax},        {"abstract", CheckedAbstractSyntax},
    {"transfer", CheckedTransferSyntax},   {"Application", CheckedApplicationContext},
};

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

// False when the keyword names no kind.
bool KindOfKeyword(const char* keyword, CheckedKind* kind) {
  for (const KeywordRow& row : Keywords)
    if (SameIgnoringCase(keyword, row.Keyword)) {
      *kind = row.Kind;
      return true;
    }
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The lines of a file one at a time, each read whole however long it is, so
// that the rest of a long line is never taken for a line of its own.
class LineReader {
 public:
  enum Result { LineRead, EndOfFile, ReadFailed };

  explicit LineReader(std::FILE* file) : file_(file) {}
  ~LineReader() { std::free(text_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line into Text(), without its LF or CR LF. A last line without
  // a line end is a line too. ReadFailed on a read error or when memory runs out.
  Result Next() {
    length_ = 0;
    hasNul_ = false;
    ++number_;
    int c;
    while ((c = std::getc(file_)) != EOF && c != '\n') {
      if (c == 0) hasNul_ = true;
      if (!Append(static_cast<char>(c))) return ReadFailed;
    }
    if (std::ferror(file_)) return ReadFailed;
    if (c == EOF && length_ == 0) return EndOfFile;
    if (length_ > 0 && text_[length_ - 1] == '\r') --length_;
    if (!Append(0)) return ReadFailed;
    return LineRead;
  }

  const char* Text() const { return text_; }
  // A NUL inside the line would hide the text after it from the parser.
  bool HasNul() const { return hasNul_; }
  // 1 for the first line: the line last read, or the one a failed read was in.
  int Number() const { return number_; }

 private:
  bool Append(char c) {
    if (length_ == capacity_) {
      size_t grown = capacity_ ? capacity_ * 2 : 256;
      char* more = static_cast<char*>(std::realloc(text_, grown));
      if (!more) return false;
      text_ = more;
      capacity_ = grown;
    }
    text_[length_++] = c;
    return true;
  }

  std::FILE* file_;
  char* text_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  bool hasNul_ = false;
  int number_ = 0;
};

enum FieldResult { FieldTaken, NoField, FieldTooLong };

// Copies the field starting at *cursor (after blanks) into field (capacity
// CheckedFieldCapacity + 1) and advances the cursor past it. The field ends
// at a blank, at the end of the line, or (with stopAtReturn) at a carriage return.
FieldResult TakeField(const char** cursor, char* field, bool stopAtReturn) {
  const char* p = *cursor;
  while (IsBlank(*p)) ++p;
  int n = 0;
  while (*p && !IsBlank(*p) && !(stopAtReturn && *p == '\r')) {
    if (n == CheckedFieldCapacity) return FieldTooLong;
    field[n++] = *p++;
  }
  field[n] = 0;
  *cursor = p;
  return n > 0 ? FieldTaken : NoField;
}

enum LineKind { BlankLine, CommentLine, EntryLine, BadLine };

// One line of the file. An entry has its kind, name and value; a bad line
// says what is wrong with it.
struct ParsedLine {
  LineKind Kind;
  CheckedKind EntryKind;
  char Name[CheckedFieldCapacity + 1];
  char Value[CheckedFieldCapacity + 1];
  char Problem[CheckedFieldCapacity + 32];
};

ParsedLine ParseLine(const char* text, bool hasNul) {
  ParsedLine line;
  line.Kind = BadLine;
  line.EntryKind = CheckedAbstractSyntax;
  line.Problem[0] = 0;
  if (hasNul) {
    std::snprintf(line.Problem, sizeof line.Problem, "a NUL character");
    return line;
  }
  // Only a '#' in the very first column starts a comment; after blanks it is text.
  if (text[0] == '#') {
    line.Kind = CommentLine;
    return line;
  }
  const char* cursor = text;
  while (IsBlank(*cursor)) ++cursor;
  if (!*cursor) {
    line.Kind = BlankLine;
    return line;
  }
  char keyword[CheckedFieldCapacity + 1];
  FieldResult result = TakeField(&cursor, line.Name, false);
  if (result == FieldTaken) result = TakeField(&cursor, line.Value, false);
  if (result == FieldTaken) result = TakeField(&cursor, keyword, true);
  if (result != FieldTaken) {
    std::snprintf(line.Problem, sizeof line.Problem, "%s",
                  result == FieldTooLong ? "a field longer than 63 characters" : "fewer than three fields");
    return line;
  }
  if (!KindOfKeyword(keyword, &line.EntryKind)) {
    std::snprintf(line.Problem, sizeof line.Problem, "unknown keyword '%s'", keyword);
    return line;
  }
  line.Kind = EntryLine;
  return line;
}

// Where and why a walk over the lines stopped before the end of the file.
struct WalkStop {
  int Line = 0;
  bool ReadFailed = false;  // the line could not be read; else Problem says what is wrong with it
  char Problem[CheckedFieldCapacity + 32] = {};
};

// Calls visit(entry) for every entry line, in file order, up to the end of
// the file: true. False at the first line that cannot be read or is neither
// blank, a comment nor an entry, or whose visit returns false; stop says which.
template <class Visit>
bool WalkLines(std::FILE* file, WalkStop& stop, Visit visit) {
  LineReader reader(file);
  for (;;) {
    LineReader::Result result = reader.Next();
    if (result == LineReader::EndOfFile) return true;
    stop.Line = reader.Number();
    if (result == LineReader::ReadFailed) {
      stop.ReadFailed = true;
      return false;
    }
    ParsedLine line = ParseLine(reader.Text(), reader.HasNul());
    if (line.Kind == BadLine) {
      std::memcpy(stop.Problem, line.Problem, sizeof stop.Problem);
      return false;
    }
    if (line.Kind == EntryLine && !visit(line)) {
      stop.ReadFailed = true;
      return false;
    }
  }
}

// Refusing everyone is the safe answer to a configuration that cannot be
// used: accepting everyone would silently remove all access control, and so
// would dropping the one line of a kind that restricts it.
void ReportUnusable(const char* fileName, const WalkStop* stop) {
  const char* name = fileName ? fileName : "(null)";
  char text[4400];
  if (!stop)
    std::snprintf(text, sizeof text, "Cannot read association configuration file '%s'; every association is refused",
                  name);
  else if (stop->ReadFailed)
    std::snprintf(text, sizeof text,
                  "Cannot read association configuration file '%s' at line %d; every association is refused", name,
                  stop->Line);
  else
    std::snprintf(text, sizeof text,
                  "Cannot use association configuration file '%s' at line %d: %s; every association is refused",
                  name, stop->Line, stop->Problem);
  ReportText(ErrorWarning, text);
}

char* CopyOf(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Count + 1 null slots in each array; the count is raised again as entries are stored.
void AllocateList(CheckedList& list, int count) {
  list.Values = new char*[count + 1]();
  list.Names = new char*[count + 1]();
  list.Count = 0;
}

// A regular file opened for reading, or null. fopen alone would also open a
// directory (whose every read fails) or a device, and would block on a FIFO.
std::FILE* OpenRegularFile(const char* fileName) {
  std::error_code error;
  if (!fileName || !std::filesystem::is_regular_file(fileName, error)) return nullptr;
  return std::fopen(fileName, "r");
}

}  // namespace

int ReadCheckedConfiguration(const char* fileName, CheckedList* lists[CheckedKindCount]) {
  std::FILE* file = OpenRegularFile(fileName);
  if (!file) {
    ReportUnusable(fileName, nullptr);
    return 0;
  }

  // First pass: check every line and count the entries of each kind, so
  // each array is allocated once.
  WalkStop stop;
  int counts[CheckedKindCount] = {};
  bool read = WalkLines(file, stop, [&](const ParsedLine& line) {
    ++counts[line.EntryKind];
    return true;
  });

  // Second pass: store the entries in file order. A file that grew in
  // between, or memory that ran out, fails as a read would.
  if (read) {
    for (int kind = 0; kind < CheckedKindCount; ++kind) AllocateList(*lists[kind], counts[kind]);
    std::rewind(file);
    read = WalkLines(file, stop, [&](const ParsedLine& line) {
      CheckedList& list = *lists[line.EntryKind];
      if (list.Count >= counts[line.EntryKind]) return false;
      list.Values[list.Count] = CopyOf(line.Value);
      list.Names[list.Count] = CopyOf(line.Name);
      ++list.Count;
      return list.Values[list.Count - 1] && list.Names[list.Count - 1];
    });
  }
  std::fclose(file);
  if (!read) {
    for (int kind = 0; kind < CheckedKindCount; ++kind) EmptyCheckedList(*lists[kind]);
    ReportUnusable(fileName, &stop);
    return 0;
  }
  return 1;
}

void EmptyCheckedList(CheckedList& list) {
  if (list.Values)
    for (int i = 0; i < list.Count; ++i) std::free(list.Values[i]);
  if (list.Names)
    for (int i = 0; i < list.Count; ++i) std::free(list.Names[i]);
  delete[] list.Values;
  delete[] list.Names;
  list.Count = 0;
  list.Values = nullptr;
  list.Names = nullptr;
}

}  // namespace dimsekit
