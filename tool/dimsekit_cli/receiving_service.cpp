/*
 * Applies the command line's settings to the accepting side of an association: the PDU limit and
 * the transfer syntaxes in the constructor, the called title when a request is judged. Accept logs
 * a refused request with the title of its sender.
 */
#include "tool/dimsekit_cli/receiving_service.h"

#include <cstring>

#include "tool/dimsekit_cli/output.h"
#include <dimsekit/net/accepted_connection.h>

namespace dimsekit::tool::cli {

namespace {

std::string Trimmed(const char* field, size_t size) {
  // A title field has a fixed size and need not end in a null, so strnlen keeps the read inside
  // it.
  std::string text(field, strnlen(field, size));
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  // Only the outer spaces go: in "  MY AE   " the first letter is at 2 and the last at 6, so 6 - 2
  // + 1 = 5 characters remain.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

ReceivingService::ReceivingService(const AssociationSettings& settings, const std::vector<std::string>& accept)
    : settings_(settings) {
  OwnMaximumLength = settings.MaxPdu;
  if (accept.empty()) {
    AcceptEveryTransferSyntax();
    return;
  }
  std::vector<const char*> uids;
  for (const std::string& uid : accept) uids.push_back(uid.c_str());
  AcceptTransferSyntaxes(uids.data(), static_cast<int>(uids.size()));
}

bool ReceivingService::Accept(AcceptedConnection& connection) {
  if (!AcceptConnection(connection)) {
    Detail(1, "association request from %s refused", CallingTitle().c_str());
    return false;
  }
  return true;
}

std::string ReceivingService::CallingTitle() const { return Trimmed(AAssociateRQ::CallingAETitle, 16); }

int ReceivingService::AcceptCalledAETitle(const char* title16) {
  // An acceptor's CallingTitle is its own title, so this compares the title the peer called with
  // ours, case included; an empty one takes any.
  return settings_.CallingTitle.empty() || Trimmed(title16, 16) == settings_.CallingTitle;
}

}  // namespace dimsekit::tool::cli
