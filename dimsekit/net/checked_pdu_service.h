// CheckedPDU_Service: an association acceptor that agrees only to what a
// plain-text configuration file allows (its lines: checked_configuration.h).
// A kind the file does not mention is not restricted. A file that cannot be
// read, or any line of it that is neither blank, a comment nor an entry,
// makes the service refuse every association, so a mistyped path or a
// damaged line never opens it.
#pragma once

#include <dimsekit/net/checked_configuration.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

class CheckedPDU_Service : public PDU_Service {
 public:
  static const int FieldCapacity = CheckedFieldCapacity;  // longest field a line may have

  CheckedList AbstractSyntaxList;      // "sop" and "abstract" lines
  CheckedList TransferSyntaxList;      // "transfer" lines
  CheckedList ApplicationContextList;  // "Application" lines
  CheckedList RemoteAEList;            // "RemoteAE" lines: calling titles accepted
  CheckedList LocalAEList;             // "LocalAE" lines: called titles accepted
  int ConfigurationRead;               // 1 once a file was read whole; 0 refuses every association

  // Builds the association and reads the configuration (its result is kept
  // in ConfigurationRead).
  explicit CheckedPDU_Service(const char* fileName);
  ~CheckedPDU_Service() override;

  // Empties the lists and reads fileName. 1 when every line was read and
  // used; 0 (reported at level 3, naming the file and the line) when the name
  // is null, the file is no readable regular file, or a line cannot be read
  // or is not an entry. The lists are then left empty.
  int InitializeFrom(const char* fileName);
  // Frees every value, name and array; every count becomes 0. Always 1.
  int ReleaseLists();

  // Each accepts (1) when its list is empty or holds the received value.
  // Titles are compared without their leading and trailing spaces, which
  // are not significant, and with case.
  int AcceptCallingAETitle(const char* title16) override;
  int AcceptCalledAETitle(const char* title16) override;
  int AcceptApplicationContext(dimsekit::ApplicationContext& context) override;
  int AcceptAbstractSyntax(dimsekit::AbstractSyntax& syntax) override;
  // Reports "Testing transfer: ..." at level 3 for every entry tried.
  int AcceptTransferSyntax(dimsekit::TransferSyntax& syntax) override;
  // Entries of TransferSyntaxList: the "#Possible transfer syntaxes" figure.
  int PossibleTransferSyntaxCount() override;
};

}  // namespace dimsekit
