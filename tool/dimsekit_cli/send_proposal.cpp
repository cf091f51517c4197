#include "tool/dimsekit_cli/send_proposal.h"

#include <set>

#include "tool/dimsekit_cli/syntax_names.h"
#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/dimse/sop_class_names.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool::cli {

namespace {

const char* const ImplicitVRLittleEndian = "1.2.840.10008.1.2";

// The syntaxes the toolkit's encoders write from any native data set.
bool IsNativeSyntax(const std::string& uid) {
  return uid == "1.2.840.10008.1.2" || uid == "1.2.840.10008.1.2.1" || uid == "1.2.840.10008.1.2.2";
}

std::string ClassText(const UID& uid) {
  const char* keyword = SOPClassKeyword(uid.GetBuffer());
  return keyword ? keyword : uid.GetBuffer();
}

}  // namespace

std::string SyntaxOfObject(DICOMObject& object) {
  UID syntax;
  if (UIDFromVR(syntax, object.GetVR(MetaGroup, TransferSyntaxElement)) && syntax.Length) return syntax.GetBuffer();
  return ImplicitVRLittleEndian;
}

// One context per SOP class.
std::vector<std::vector<Item>> Batches(const std::vector<Item>& items, const std::vector<std::string>&) {
  std::vector<std::vector<Item>> batches;
  std::set<std::string> classes;
  for (const Item& item : items) {
    if (batches.empty() || (!classes.count(item.SOPClass.GetBuffer()) && classes.size() == MaximumProposedContexts)) {
      batches.emplace_back();
      classes.clear();
    }
    classes.insert(item.SOPClass.GetBuffer());
    batches.back().push_back(item);
  }
  return batches;
}

int SendingService::AddTransferSyntaxes(PresentationContext& context) {
  if (Propose.empty()) return PDU_Service::AddTransferSyntaxes(context);
  for (const std::string& uid : Propose) {
    TransferSyntax syntax{UID(uid.c_str())};
    context.AddTransferSyntax(syntax);
  }
  return 1;
}

void ProposeFor(SendingService& pdu, const std::vector<Item>& batch, const std::vector<std::string>& propose) {
  pdu.Propose = propose;
  for (const Item& item : batch) pdu.AddAbstractSyntax(item.SOPClass);
}

std::string CarryFailure(PDU_Service& pdu, const Item& item, DICOMObject&) {
  if (!pdu.IsAbstractSyntaxAccepted(item.SOPClass))
    return "the peer accepted no presentation context for " + ClassText(item.SOPClass);
  UID accepted;
  pdu.GetTransferSyntaxUID(pdu.GetPreferredPCID(item.SOPClass), accepted);
  if (!IsNativeSyntax(item.Syntax) && item.Syntax != accepted.GetBuffer())
    return "it is in " + SyntaxName(item.Syntax.c_str()) + " and the peer accepted " + SyntaxName(accepted.GetBuffer());
  return "";
}

}  // namespace dimsekit::tool::cli
