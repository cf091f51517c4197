// CheckedPDU_Service: reading the configuration file and the acceptance hooks
// that consult it.
#include "toolkit/net/checked_pdu_service.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "toolkit/model/error_report.h"

namespace {

const int LineCapacity = 255;  // one read takes at most 254 characters and the NUL

// The kinds of entry, one per list.
enum EntryKind { NoKind = -1, AbstractKind, TransferKind, ApplicationKind, RemoteAEKind, LocalAEKind, KindCount };

struct KeywordRow {
  const char* Keyword;
  EntryKind Kind;
};
const KeywordRow Keywords[] = {
    {"RemoteAE", RemoteAEKind}, {"LocalAE", LocalAEKind},     {"sop", AbstractKind},
    {"abstract", AbstractKind}, {"transfer", TransferKind}, {"Application", ApplicationKind},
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

EntryKind KindOfKeyword(const char* keyword) {
  for (const KeywordRow& row : Keywords)
    if (SameIgnoringCase(keyword, row.Keyword)) return row.Kind;
  return NoKind;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Copies the field starting at *cursor into field (capacity FieldCapacity + 1)
// and advances the cursor past it. The field ends at a blank, at the end of
// the line, or (with stopAtReturn) at a carriage return. False when the field
// is empty or longer than FieldCapacity.
bool TakeField(const char** cursor, char* field, bool stopAtReturn) {
  const char* p = *cursor;
  while (IsBlank(*p)) ++p;
  int n = 0;
  while (*p && !IsBlank(*p) && !(stopAtReturn && *p == '\r')) {
    if (n == CheckedPDU_Service::FieldCapacity) return false;
    field[n++] = *p++;
  }
  field[n] = 0;
  *cursor = p;
  return n > 0;
}

// One configuration line: its kind and its first two fields. NoKind when the
// line is a comment, has fewer than three fields, an unknown keyword, or a
// field that does not fit.
struct Entry {
  EntryKind Kind;
  char Name[CheckedPDU_Service::FieldCapacity + 1];
  char Value[CheckedPDU_Service::FieldCapacity + 1];
};

Entry ParseLine(const char* line) {
  Entry entry;
  entry.Kind = NoKind;
  if (line[0] == '#') return entry;
  char keyword[CheckedPDU_Service::FieldCapacity + 1];
  const char* cursor = line;
  if (!TakeField(&cursor, entry.Name, false)) return entry;
  if (!TakeField(&cursor, entry.Value, false)) return entry;
  if (!TakeField(&cursor, keyword, true)) return entry;
  entry.Kind = KindOfKeyword(keyword);
  return entry;
}

// Calls visit(entry) for every usable line. A read that reaches the end of
// the file ends the walk, so a last line without a line end is never used.
template <class Visit>
void WalkLines(std::FILE* file, Visit visit) {
  char line[LineCapacity];
  while (std::fgets(line, sizeof line, file) && !std::feof(file)) {
    Entry entry = ParseLine(line);
    if (entry.Kind != NoKind) visit(entry);
  }
}

char* CopyOf(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void EmptyList(CheckedList& list) {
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

// Count + 1 null slots in each array; the count is raised again as entries are stored.
void AllocateList(CheckedList& list, int count) {
  list.Values = new char*[count + 1]();
  list.Names = new char*[count + 1]();
  list.Count = 0;
}

bool ListHolds(const CheckedList& list, const char* value) {
  for (int i = 0; i < list.Count; ++i)
    if (list.Values[i] && std::strcmp(list.Values[i], value) == 0) return true;
  return false;
}

// A received 16-character title as a terminated string, cut at its first
// space, tab or line feed: the space padding goes, and a title with an
// embedded space keeps only its first word.
void TitleWord(const char* title16, char (&word)[17]) {
  std::memset(word, 0, sizeof word);
  if (title16) std::strncpy(word, title16, 16);
  for (char* p = word; *p; ++p)
    if (IsBlank(*p)) {
      *p = 0;
      break;
    }
}

}  // namespace

CheckedPDU_Service::CheckedPDU_Service(const char* fileName) : ConfigurationRead(0) {
  CheckedList* lists[] = {&AbstractSyntaxList, &TransferSyntaxList, &ApplicationContextList, &RemoteAEList,
                          &LocalAEList};
  for (CheckedList* list : lists) *list = CheckedList{0, nullptr, nullptr};
  InitializeFrom(fileName);
}

CheckedPDU_Service::~CheckedPDU_Service() { ReleaseLists(); }

int CheckedPDU_Service::ReleaseLists() {
  EmptyList(AbstractSyntaxList);
  EmptyList(TransferSyntaxList);
  EmptyList(ApplicationContextList);
  EmptyList(RemoteAEList);
  EmptyList(LocalAEList);
  return 1;
}

int CheckedPDU_Service::InitializeFrom(const char* fileName) {
  ReleaseLists();
  ConfigurationRead = 0;
  std::FILE* file = fileName ? std::fopen(fileName, "r") : nullptr;
  if (!file) {
    // Refusing everyone is the safe answer to a configuration that cannot be
    // read: accepting everyone would silently remove all access control.
    char text[512];
    std::snprintf(text, sizeof text, "Cannot read association configuration file '%s'; every association is refused",
                  fileName ? fileName : "(null)");
    ReportText(ErrorWarning, text);
    return 0;
  }

  CheckedList* lists[KindCount];
  lists[AbstractKind] = &AbstractSyntaxList;
  lists[TransferKind] = &TransferSyntaxList;
  lists[ApplicationKind] = &ApplicationContextList;
  lists[RemoteAEKind] = &RemoteAEList;
  lists[LocalAEKind] = &LocalAEList;

  // First pass: count the entries of each kind, so each array is allocated once.
  int counts[KindCount] = {};
  WalkLines(file, [&](const Entry& entry) { ++counts[entry.Kind]; });
  for (int kind = 0; kind < KindCount; ++kind) AllocateList(*lists[kind], counts[kind]);

  // Second pass: store the entries in file order. The file is not re-checked
  // between the passes, so a slot is filled only while one is left.
  std::rewind(file);
  WalkLines(file, [&](const Entry& entry) {
    CheckedList& list = *lists[entry.Kind];
    if (list.Count >= counts[entry.Kind]) return;
    list.Values[list.Count] = CopyOf(entry.Value);
    list.Names[list.Count] = CopyOf(entry.Name);
    ++list.Count;
  });
  std::fclose(file);
  ConfigurationRead = 1;
  return 1;
}

int CheckedPDU_Service::AcceptCallingAETitle(const char* title16) {
  // The negotiation asks this hook first and rejects at its first refusal,
  // so refusing here alone keeps an unread configuration from accepting anyone.
  if (!ConfigurationRead) return 0;
  if (RemoteAEList.Count == 0) return 1;
  char word[17];
  TitleWord(title16, word);
  return ListHolds(RemoteAEList, word) ? 1 : 0;
}

int CheckedPDU_Service::AcceptCalledAETitle(const char* title16) {
  if (LocalAEList.Count == 0) return 1;
  char word[17];
  TitleWord(title16, word);
  return ListHolds(LocalAEList, word) ? 1 : 0;
}

int CheckedPDU_Service::AcceptApplicationContext(::ApplicationContext& context) {
  if (ApplicationContextList.Count == 0) return 1;
  return ListHolds(ApplicationContextList, context.UID.GetBuffer()) ? 1 : 0;
}

int CheckedPDU_Service::AcceptAbstractSyntax(::AbstractSyntax& syntax) {
  if (AbstractSyntaxList.Count == 0) return 1;
  return ListHolds(AbstractSyntaxList, syntax.UID.GetBuffer()) ? 1 : 0;
}

int CheckedPDU_Service::AcceptTransferSyntax(::TransferSyntax& syntax) {
  const char* proposed = syntax.UID.GetBuffer();
  for (int i = 0; i < TransferSyntaxList.Count; ++i) {
    const char* value = TransferSyntaxList.Values[i] ? TransferSyntaxList.Values[i] : "";
    // The proposed UID comes from the peer: format it first and report the
    // finished text, so a '%' in it is never taken as a directive.
    char text[256];
    std::snprintf(text, sizeof text, "Testing transfer: '%s' against list #%d = '%s'", proposed, i, value);
    ReportText(ErrorWarning, text);
    if (std::strcmp(proposed, value) == 0) return 1;
  }
  return TransferSyntaxList.Count == 0 ? 1 : 0;
}

int CheckedPDU_Service::PossibleTransferSyntaxCount() { return TransferSyntaxList.Count; }
