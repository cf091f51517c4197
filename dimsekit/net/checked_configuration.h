// The configuration file of CheckedPDU_Service, read into one list per kind
// of entry. Each line is blank (spaces and tabs only), a comment (its first
// character '#'), or an entry
//   <name> <value> <keyword> [ignored text]
// with the keyword one of RemoteAE, LocalAE, sop, abstract, transfer or
// Application (any case). Lines of any length are read whole; the last line
// counts with or without a line end; a CR before the line end is dropped.
// Anything else fails the whole file, so that a damaged or mistyped file
// never lifts a restriction: this reader only fills lists, the acceptance
// hooks that consult them are CheckedPDU_Service's.
#pragma once

namespace dimsekit {

// One kind of configured entry: Count entries in file order, each a value
// (second field, the one checked) and a name (first field). Both arrays have
// Count + 1 slots, the last one null; every string is malloc'ed and owned.
struct CheckedList {
  int Count;
  char** Values;
  char** Names;
};

// The lists of a configuration, one per kind of entry.
enum CheckedKind {
  CheckedAbstractSyntax,      // "sop" and "abstract" lines
  CheckedTransferSyntax,      // "transfer" lines
  CheckedApplicationContext,  // "Application" lines
  CheckedRemoteAE,            // "RemoteAE" lines
  CheckedLocalAE,             // "LocalAE" lines
  CheckedKindCount,
};

const int CheckedFieldCapacity = 63;  // longest field of an entry; a longer one fails the file

// Reads fileName into lists[kind] for every kind; each list must be empty.
// 1 when the file is a readable regular file whose every line is blank, a
// comment or an entry. Otherwise 0, reported once at level 3 with the file's
// name (and, for a line that is not an entry or cannot be read, its number),
// and every list is left empty.
int ReadCheckedConfiguration(const char* fileName, CheckedList* lists[CheckedKindCount]);

// Frees every value, name and both arrays; the list is then empty.
void EmptyCheckedList(CheckedList& list);

}  // namespace dimsekit
