// PDU_Service: the transfer syntax policy. A requester proposes, per
// abstract syntax, the syntaxes it is given; an acceptor agrees to those on
// its list and answers each context with the proposer's first syntax that is
// on it (PS3.8 9.3.2.2); a data set goes on the accepted context whose
// syntax carries it as it is. Without a list both sides keep implicit VR
// little endian only.
//   proposed [1.2.840.10008.1.2.4.50, 1.2.840.10008.1.2.1], acceptor's list every syntax
//   -> 21 00 00 1e 01 00 00 00 40 00 00 16 "1.2.840.10008.1.2.4.50"
#include <cstring>

#include <dimsekit/coding/pass_through.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

int PDU_Service::AcceptTransferSyntax(TransferSyntax& syntax) {
  if (AcceptedTransferSyntaxes.GetSize() == 0) return std::strcmp(syntax.UID.GetBuffer(), ImplicitLittleEndianUID) == 0;
  const TransferSyntaxRow* row = FindTransferSyntax(syntax.UID.GetBuffer());
  if (!row) return 0;
  for (uint32_t i = 0; i < AcceptedTransferSyntaxes.GetSize(); ++i)
    if (AcceptedTransferSyntaxes.Get(i) == row) return 1;
  return 0;
}

// Adds row to the acceptor's list unless it is there.
static void AddAccepted(Array<const TransferSyntaxRow*>& list, const TransferSyntaxRow* row) {
  for (uint32_t i = 0; i < list.GetSize(); ++i)
    if (list.Get(i) == row) return;
  list.Add(row);
}

int PDU_Service::AcceptTransferSyntaxes(const char* const* uids, int count) {
  int known = 1;
  for (int i = 0; i < count; ++i) {
    const TransferSyntaxRow* row = uids ? FindTransferSyntax(uids[i]) : nullptr;
    if (row) AddAccepted(AcceptedTransferSyntaxes, row); else known = 0;
  }
  return known;
}

int PDU_Service::AcceptEveryTransferSyntax() {
  for (int i = 0; i < TransferSyntaxTableCount; ++i) AddAccepted(AcceptedTransferSyntaxes, &TransferSyntaxTable[i]);
  return 1;
}

int PDU_Service::PossibleTransferSyntaxCount() {
  const uint32_t listed = AcceptedTransferSyntaxes.GetSize();
  return listed ? static_cast<int>(listed) : 1;
}

// Entries added to ProposedAbstractSyntaxes by hand have no list of their
// own: they get AddTransferSyntaxes' syntaxes.
void PDU_Service::AlignSyntaxLists() {
  while (ProposedTransferSyntaxes.GetSize() < ProposedAbstractSyntaxes.GetSize())
    ProposedTransferSyntaxes.Add(ProposedSyntaxList());
}

int PDU_Service::AddAbstractSyntax(const UID& uid) {
  for (uint32_t i = 0; i < ProposedAbstractSyntaxes.GetSize(); ++i)
    if (ProposedAbstractSyntaxes.Get(i).UID == uid) return 1;
  AlignSyntaxLists();
  ProposedAbstractSyntaxes.Add(AbstractSyntax(uid));
  ProposedTransferSyntaxes.Add(ProposedSyntaxList());
  return 1;
}

int PDU_Service::AddAbstractSyntax(const UID& abstractSyntax, const char* const* uids, int count) {
  if (!uids || count <= 0 || count > MaximumTransferSyntaxRows) return 0;
  ProposedSyntaxList list;
  for (int i = 0; i < count; ++i) {
    const TransferSyntaxRow* row = FindTransferSyntax(uids[i]);
    if (!row) return 0;
    list.Rows[list.Count++] = row;
  }
  for (uint32_t i = 0; i < ProposedAbstractSyntaxes.GetSize() && i < ProposedTransferSyntaxes.GetSize(); ++i) {
    const ProposedSyntaxList& held = ProposedTransferSyntaxes.Get(i);
    if (ProposedAbstractSyntaxes.Get(i).UID == abstractSyntax && held.Count && held.Rows[0] == list.Rows[0]) return 1;
  }
  AlignSyntaxLists();
  ProposedAbstractSyntaxes.Add(AbstractSyntax(abstractSyntax));
  ProposedTransferSyntaxes.Add(list);
  return 1;
}

int PDU_Service::ClearAbstractSyntaxes() {
  while (ProposedAbstractSyntaxes.GetSize()) ProposedAbstractSyntaxes.RemoveAt(0);
  while (ProposedTransferSyntaxes.GetSize()) ProposedTransferSyntaxes.RemoveAt(0);
  return 1;
}

int PDU_Service::ProposeTransferSyntaxes(uint32_t position, PresentationContext& context) {
  if (position < ProposedTransferSyntaxes.GetSize()) {
    const ProposedSyntaxList& list = ProposedTransferSyntaxes.Get(position);
    if (list.Count) {
      for (uint32_t i = 0; i < list.Count; ++i) {
        TransferSyntax item{UID(list.Rows[i]->UID)};
        context.AddTransferSyntax(item);
      }
      return 1;
    }
  }
  return AddTransferSyntaxes(context);
}

uint8_t PDU_Service::GetPCIDForDataSet(const UID& abstractSyntax, DICOMObject* dataSet) {
  if (!dataSet) return 0;
  if (KeepOwnSyntax) {
    const TransferSyntaxRow* own = TransferSyntaxOfObject(dataSet);
    const uint8_t pcid = own ? GetAcceptedPCID(abstractSyntax, UID(own->UID)) : 0;
    if (pcid) return pcid;
  }
  for (int i = 0; i < TransferSyntaxTableCount; ++i) {
    const TransferSyntaxRow& row = TransferSyntaxTable[i];
    const uint8_t pcid = GetAcceptedPCID(abstractSyntax, UID(row.UID));
    if (pcid && CanCarry(dataSet, row)) return pcid;
  }
  return 0;
}

}  // namespace dimsekit
