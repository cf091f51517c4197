/*
 * Carries the C-STORE sub-operations of a C-GET between the two associations and passes role
 * selection through to the remote. Roles come first, during negotiation; stores and their answers
 * follow while the relay waits for the final C-GET response. The two directions share one value,
 * the caller's pending context: a relayed store sets it, the client's answer clears it, so one
 * store at a time is outstanding.
 */
#include "tool/gateway_get.h"

#include "tool/gateway_answer.h"
#include <dimsekit/coding/pass_through.h>
#include <dimsekit/coding/transfer_syntax.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/dicom_object.h>

namespace dimsekit::tool {

namespace {

// A received command set as it is forwarded: every element but the group
// lengths, which go out anew.
std::unique_ptr<DICOMCommandObject> Forwarded(DICOMCommandObject* command) {
  auto forwarded = std::make_unique<DICOMCommandObject>();
  while (std::unique_ptr<VR> vr{command->Pop()}) {
    if (vr->Element == 0x0000) continue;
    // Ownership passes only when Push succeeds; otherwise vr still frees the element.
    if (forwarded->Push(vr.get())) vr.release();
  }
  return forwarded;
}

// Answers the remote's store on context with status; 1 when it went out.
int AnswerRemote(PDU_Service& outgoing, DICOMCommandObject* store, uint16_t status, uint8_t context) {
  std::unique_ptr<DICOMCommandObject> answer{GatewayAnswer(store, status)};
  return outgoing.Write(answer.get(), context);
}

}  // namespace

int RelayIncomingService::AcceptRole(const RoleSelection& proposed, RoleSelection& answer) {
  if (!Tried) {
    // Set before the attempt, so a failed association is not tried again for the next role item.
    Tried = 1;
    Connected = ConnectRemote && ConnectRemote();
  }
  int scu = 0, scp = 0;
  if (!Connected || !Remote || !Remote->RequesterRoles(proposed.UID, scu, scp)) return 0;
  answer.SCURole = static_cast<uint8_t>(scu);
  answer.SCPRole = static_cast<uint8_t>(scp);
  return 1;
}

void ProposeClientRoles(PDU_Service& incoming, PDU_Service& outgoing) {
  outgoing.ClearRoles();
  for (const RoleSelection& role : incoming.AAssociateRQ::UserInfo.RoleSelections) {
    // A class may stand in several contexts, yet its role goes out once; a class not proposed gets
    // none.
    for (uint32_t i = 0; i < outgoing.ProposedAbstractSyntaxes.GetSize(); ++i)
      if (outgoing.ProposedAbstractSyntaxes.Get(i).UID == role.UID) {
        outgoing.ProposeRole(role.UID, role.SCURole, role.SCPRole);
        break;
      }
  }
}

uint8_t RelayContext(PDU_Service& service, const UID& sopClass, DICOMDataObject* data) {
  if (!data) return service.GetPreferredPCID(sopClass);
  // The data set's own syntax wins only if CanCarry agrees; otherwise the general search below
  // decides.
  if (const TransferSyntaxRow* syntax = TransferSyntaxOfObject(data))
    if (uint8_t same = service.GetAcceptedPCID(sopClass, UID(syntax->UID)))
      if (CanCarry(data, *syntax)) return same;
  return service.GetPCIDForDataSet(sopClass, data);
}

int RelaySubOperationStore(PDU_Service& outgoing, PDU_Service& incoming, std::unique_ptr<DICOMCommandObject> store,
                           uint8_t& pendingContext) {
  // Cleared first, so every early return leaves no answer owed by the client.
  pendingContext = 0;
  const uint8_t storeContext = outgoing.CommandContextID;
  auto data = std::make_unique<DICOMDataObject>();
  if (!AnnouncesDataSet(store.get())) return AnswerRemote(outgoing, store.get(), CannotUnderstandStatus, storeContext);
  if (!outgoing.Read(data.get())) {
    // After a mere decoding failure the association still stands, so the store can be refused and
    // the C-GET goes on.
    if (!outgoing.DecodeFailed) return 0;  // the remote went in the middle of its store
    return AnswerRemote(outgoing, store.get(), CannotUnderstandStatus, storeContext);
  }
  UID sopClass;
  UIDFromVR(sopClass, store->GetVR(CommandGroup, AffectedSOPClassUIDElement));
  const uint8_t clientContext = RelayContext(incoming, sopClass, data.get());
  if (!clientContext) {
    const uint16_t status = incoming.GetPreferredPCID(sopClass) ? SyntaxNotRelayedStatus : SOPClassNotSupportedStatus;
    return AnswerRemote(outgoing, store.get(), status, storeContext);
  }
  std::unique_ptr<DICOMCommandObject> forwarded = Forwarded(store.get());
  if (!incoming.Write(forwarded.get(), clientContext) || !incoming.Write(data.get(), clientContext)) return 0;
  // Set only once both parts are written: a store on context 5 leaves 5 here, and the client's
  // answer goes out on 5.
  pendingContext = storeContext;
  return 1;
}

int RelaySubOperationAnswer(PDU_Service& outgoing, std::unique_ptr<DICOMCommandObject> answer, uint8_t& pendingContext) {
  std::unique_ptr<DICOMCommandObject> forwarded = Forwarded(answer.get());
  // Copied before the reset, because pendingContext refers to the caller's own field.
  const uint8_t context = pendingContext;
  pendingContext = 0;
  return outgoing.Write(forwarded.get(), context);
}

}  // namespace dimsekit::tool
