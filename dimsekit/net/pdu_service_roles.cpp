// PDU_Service: SCP/SCU role selection. The requester proposes, per abstract
// syntax, which roles it would take; the acceptor's policy (AcceptRole)
// grants some of them in its acceptance. Without an answer the default
// holds: the requester is the SCU, the acceptor the SCP. A C-GET needs the
// reverse for its storage classes: the images come back as C-STORE-RQs
// from the acceptor on the same association.
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

int PDU_Service::AcceptRole(const RoleSelection&, RoleSelection&) { return 1; }

int PDU_Service::ProposeRole(const UID& abstractSyntax, uint8_t scu, uint8_t scp) {
  RoleSelection role(abstractSyntax, scu ? 1 : 0, scp ? 1 : 0);
  for (RoleSelection& kept : ProposedRoles)
    if (kept.UID == abstractSyntax) {
      kept = role;
      return 1;
    }
  ProposedRoles.push_back(role);
  return 1;
}

void PDU_Service::ClearRoles() { ProposedRoles.clear(); }

void PDU_Service::AnswerRoles() {
  for (const RoleSelection& proposed : AAssociateRQ::UserInfo.RoleSelections) {
    if (!GetPreferredPCID(proposed.UID)) continue;  // roles only for a usable context
    RoleSelection answer = proposed;
    if (!AcceptRole(proposed, answer)) continue;
    // Only a role that was asked for can be granted.
    answer.SCURole = (answer.SCURole && proposed.SCURole) ? 1 : 0;
    answer.SCPRole = (answer.SCPRole && proposed.SCPRole) ? 1 : 0;
    answer.UID = proposed.UID;
    answer.Size();
    AAssociateAC::UserInfo.SetRole(answer);
  }
}

int PDU_Service::RequesterRoles(const UID& abstractSyntax, int& scu, int& scp) {
  scu = 1;
  scp = 0;
  const RoleSelection* proposed = AAssociateRQ::UserInfo.FindRole(abstractSyntax);
  const RoleSelection* granted = AAssociateAC::UserInfo.FindRole(abstractSyntax);
  if (!proposed || !granted) return 0;
  scu = (proposed->SCURole && granted->SCURole) ? 1 : 0;
  scp = (proposed->SCPRole && granted->SCPRole) ? 1 : 0;
  return 1;
}

}  // namespace dimsekit
