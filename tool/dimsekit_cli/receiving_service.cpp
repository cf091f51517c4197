#include "tool/dimsekit_cli/receiving_service.h"

#include <cstring>

#include "tool/dimsekit_cli/output.h"
#include <dimsekit/coding/codec_service.h>

namespace dimsekit::tool::cli {

namespace {

std::string Trimmed(const char* field, size_t size) {
  std::string text(field, strnlen(field, size));
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

ReceivingService::ReceivingService(const AssociationSettings& settings, const std::vector<std::string>& accept)
    : settings_(settings), accept_(accept) {
  OwnMaximumLength = settings.MaxPdu;
}

bool ReceivingService::Accept(int connection) {
  Link.ReceiveTimeout = settings_.AcseTimeout;
  if (!AcceptConnection(connection)) {
    Detail(1, "association request from %s refused", CallingTitle().c_str());
    return false;
  }
  Link.ReceiveTimeout = settings_.DimseTimeout;
  return true;
}

std::string ReceivingService::CallingTitle() const { return Trimmed(AAssociateRQ::CallingAETitle, 16); }

int ReceivingService::AcceptCalledAETitle(const char* title16) {
  return settings_.CallingTitle.empty() || Trimmed(title16, 16) == settings_.CallingTitle;
}

int ReceivingService::AcceptTransferSyntax(TransferSyntax& syntax) {
  const char* uid = syntax.UID.GetBuffer();
  if (accept_.empty()) return TransferSyntaxCode(uid) != 0;
  for (const std::string& accepted : accept_)
    if (accepted == uid) return 1;
  return 0;
}

int ReceivingService::PossibleTransferSyntaxCount() {
  return accept_.empty() ? TransferSyntaxPreferenceCount : static_cast<int>(accept_.size());
}

}  // namespace dimsekit::tool::cli
