// What send proposes for the files it sends, and whether an accepted
// context can carry a file: the toolkit's negotiation policy seen from
// send. Each file's own transfer syntax is proposed unless --propose names
// the syntaxes for every class.
#pragma once

#include <string>
#include <vector>

#include <dimsekit/model/uid.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool::cli {

// One file to send.
struct Item {
  std::string Path;
  UID SOPClass;
  std::string Syntax;  // the transfer syntax the file is in (UID)
};

// The transfer syntax object names in (0002,0010); implicit VR little
// endian for a data set without one.
std::string SyntaxOfObject(DICOMObject& object);

// The items cut into runs that each fit one association's presentation
// contexts, in their order.
std::vector<std::vector<Item>> Batches(const std::vector<Item>& items, const std::vector<std::string>& propose);
// The association send proposes on: propose (UIDs) for every class when
// given, else each file's own syntax.
class SendingService : public PDU_Service {
 public:
  std::vector<std::string> Propose;
  int AddTransferSyntaxes(PresentationContext& context) override;
};

// Proposes on pdu what the batch needs.
void ProposeFor(SendingService& pdu, const std::vector<Item>& batch, const std::vector<std::string>& propose);
// Why dataSet of item cannot go on the accepted association, or "" when
// an accepted context can carry it.
std::string CarryFailure(PDU_Service& pdu, const Item& item, DICOMObject& dataSet);

}  // namespace dimsekit::tool::cli
