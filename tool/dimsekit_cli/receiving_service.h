// The association receive serves on: the command line's title, transfer
// syntaxes, time-outs and PDU size as PDU_Service's acceptor policy.
// Without --aet every called title is taken; without --accept every
// transfer syntax of the toolkit's table.
#pragma once

#include <string>
#include <vector>

#include "tool/dimsekit_cli/options.h"
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {
struct AcceptedConnection;
}  // namespace dimsekit

namespace dimsekit::tool::cli {

class ReceivingService : public PDU_Service {
 public:
  // accept: UIDs of the table; empty for every syntax of it.
  ReceivingService(const AssociationSettings& settings, const std::vector<std::string>& accept);

  // Takes the connection and negotiates. True when the association was
  // accepted; a refusal is said at -v.
  bool Accept(AcceptedConnection& connection);
  // The calling AE title without its padding.
  std::string CallingTitle() const;

  int AcceptCalledAETitle(const char* title16) override;

 private:
  const AssociationSettings& settings_;
};

}  // namespace dimsekit::tool::cli
