// CheckedPDU_Service: an association acceptor that agrees only to what a
// plain-text configuration file allows. Each line of the file reads
//   <name> <value> <keyword>
// with the keyword one of RemoteAE, LocalAE, sop, abstract, transfer or
// Application (any case); a line starting with '#' is a comment. A kind the
// file does not mention is not restricted. A file that cannot be read makes
// the service refuse every association, so a mistyped path never opens it.
#pragma once

#include "toolkit/net/pdu_service.h"

// One kind of configured entry: Count entries in file order, each a value
// (second field, the one checked) and a name (first field). Both arrays have
// Count + 1 slots, the last one null; every string is malloc'ed and owned.
struct CheckedList {
  int Count;
  char** Values;
  char** Names;
};

class CheckedPDU_Service : public PDU_Service {
 public:
  static const int FieldCapacity = 63;  // longest field a line may have; longer lines are skipped

  CheckedList AbstractSyntaxList;      // "sop" and "abstract" lines
  CheckedList TransferSyntaxList;      // "transfer" lines
  CheckedList ApplicationContextList;  // "Application" lines
  CheckedList RemoteAEList;            // "RemoteAE" lines: calling titles accepted
  CheckedList LocalAEList;             // "LocalAE" lines: called titles accepted
  int ConfigurationRead;               // 1 once a file was read; 0 refuses every association

  // Builds the association and reads the configuration (its result is kept
  // in ConfigurationRead).
  explicit CheckedPDU_Service(const char* fileName);
  ~CheckedPDU_Service() override;

  // Empties the lists and reads fileName. 0 when the name is null or the file
  // cannot be opened (reported at level 3); 1 otherwise.
  int InitializeFrom(const char* fileName);
  // Frees every value, name and array; every count becomes 0. Always 1.
  int ReleaseLists();

  // Each accepts (1) when its list is empty or holds the received value.
  // Titles are compared up to their first blank, with case.
  int AcceptCallingAETitle(const char* title16) override;
  int AcceptCalledAETitle(const char* title16) override;
  int AcceptApplicationContext(::ApplicationContext& context) override;
  int AcceptAbstractSyntax(::AbstractSyntax& syntax) override;
  // Reports "Testing transfer: ..." at level 3 for every entry tried.
  int AcceptTransferSyntax(::TransferSyntax& syntax) override;
  // Entries of TransferSyntaxList: the "#Possible transfer syntaxes" figure.
  int PossibleTransferSyntaxCount() override;
};
