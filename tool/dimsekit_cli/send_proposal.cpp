/*
 * Decides how files are spread over associations and which transfer syntaxes are proposed for
 * them. SyntaxOfObject supplies the syntax stored in an Item, Batches cuts the items by the
 * contexts they need, ProposeFor fills the service before it associates, and CarryFailure checks
 * one data set against what was accepted afterwards. Batches and ProposeFor must be given the same
 * propose list, since the cut counts contexts by it.
 */
#include "tool/dimsekit_cli/send_proposal.h"

#include <set>
#include <utility>

#include "tool/dimsekit_cli/syntax_names.h"
#include "tool/syntax_proposals.h"
#include <dimsekit/coding/transfer_syntax.h>
#include <dimsekit/dimse/sop_class_names.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool::cli {

namespace {

const char* const ImplicitVRLittleEndian = "1.2.840.10008.1.2";

std::string ClassText(const UID& uid) {
  const char* keyword = SOPClassKeyword(uid.GetBuffer());
  return keyword ? keyword : uid.GetBuffer();
}

// The context an item needs: its class with the first syntax proposed.
std::pair<std::string, std::string> ContextOf(const Item& item, const std::vector<std::string>& propose) {
  // With a propose list the file's own syntax plays no part, so files of one class share a single
  // context however they are encoded.
  return {item.SOPClass.GetBuffer(), propose.empty() ? item.Syntax : propose.front()};
}

}  // namespace

std::string SyntaxOfObject(DICOMObject& object) {
  const TransferSyntaxRow* row = TransferSyntaxOfObject(&object);
  return row ? row->UID : ImplicitVRLittleEndian;
}

std::vector<std::vector<Item>> Batches(const std::vector<Item>& items, const std::vector<std::string>& propose) {
  std::vector<std::vector<Item>> batches;
  std::set<std::pair<std::string, std::string>> contexts;
  for (const Item& item : items) {
    auto context = ContextOf(item, propose);
    // A full batch still takes items whose context it already has; only a new context opens the
    // next one. Were the limit 2, contexts A, B, A, C would give the batches A B A and C.
    if (batches.empty() || (!contexts.count(context) && contexts.size() == MaximumProposedContexts)) {
      batches.emplace_back();
      contexts.clear();
    }
    contexts.insert(context);
    batches.back().push_back(item);
  }
  return batches;
}

void ProposeFor(PDU_Service& pdu, const std::vector<Item>& batch, const std::vector<std::string>& propose) {
  std::vector<const char*> listed;
  // These pointers refer to the strings in propose, which must stay unchanged while listed is in
  // use.
  for (const std::string& uid : propose) listed.push_back(uid.c_str());
  for (const Item& item : batch) {
    if (!listed.empty()) {
      pdu.AddAbstractSyntax(item.SOPClass, listed.data(), static_cast<int>(listed.size()));
      continue;
    }
    const char* own[MaximumProposedSyntaxes];
    int count = SyntaxesToPropose(FindTransferSyntax(item.Syntax.c_str()), false, own);
    pdu.AddAbstractSyntax(item.SOPClass, own, count);
  }
}

std::string CarryFailure(PDU_Service& pdu, const Item& item, DICOMObject& dataSet) {
  if (!pdu.IsAbstractSyntaxAccepted(item.SOPClass))
    return "the peer accepted no presentation context for " + ClassText(item.SOPClass);
  // Zero is no valid presentation context ID, so it means that no accepted context fits this data
  // set.
  if (pdu.GetPCIDForDataSet(item.SOPClass, &dataSet)) return "";
  std::string accepted;
  for (uint32_t i = 0; i < pdu.NegotiatedContexts.GetSize(); ++i) {
    const PresentationContextAccept& context = pdu.NegotiatedContexts.Get(i);
    // Passes over contexts that are not the one found for this class and syntax, such as those
    // negotiated for other classes.
    if (pdu.GetAcceptedPCID(item.SOPClass, context.TransferItem.UID) != context.PresentationContextID) continue;
    accepted += (accepted.empty() ? "" : ", ") + SyntaxKeyword(context.TransferItem.UID.GetBuffer());
  }
  return "it is in " + SyntaxKeyword(item.Syntax.c_str()) + ", which no accepted context carries (the peer accepted " +
         ClassText(item.SOPClass) + " in " + accepted + ")";
}

}  // namespace dimsekit::tool::cli
