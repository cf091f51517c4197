// A-ASSOCIATE-RQ, -AC and -RJ. The two variable PDUs are read whole into a
// memory block first and parsed from there, so that however their items are
// damaged, exactly the PDU's own bytes leave the link and the next PDU is read
// from its first byte.
#include <dimsekit/net/associate_pdus.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <dimsekit/net/pdu_types.h>

namespace dimsekit {

namespace {

void SetTitle(char* field, const char* title) {
  std::memset(field, ' ', AETitleBytes);
  field[AETitleBytes] = 0;
  if (!title) return;
  size_t length = std::strlen(title);
  if (length > AETitleBytes) length = AETitleBytes;
  std::memcpy(field, title, length);
}

// Reads the PDU's reserved byte and length from link and then its whole body
// into a new memory buffer. Null when the link ended inside the PDU, or when
// the body is beyond AssociateBodyCapacity or memory (then nothing of it is
// read); ReadFailed of link, cleared first, is then set.
std::unique_ptr<MemoryBuffer> ReadWholeBody(Buffer& link, uint8_t& reserved1, uint32_t& length) {
  link.ReadFailed = 0;
  link >> reserved1 >> length;
  if (link.ReadFailed) return nullptr;
  uint8_t* block = nullptr;
  if (length <= AssociateBodyCapacity) block = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  if (!block) {
    link.ReadFailed = 1;
    return nullptr;
  }
  if (length && !link.Read(block, length)) {
    link.ReadFailed = 1;
    std::free(block);
    return nullptr;
  }
  return std::make_unique<MemoryBuffer>(block, length, 1, link.ReadOrder);
}

// Bytes of body taken so far.
uint32_t Consumed(const MemoryBuffer& body) { return body.Length - body.PendingIn; }

// A text longer than a UID can hold was cut somewhere in the user information.
bool TextWasCut(const UserInformation& info) {
  for (const RoleSelection& role : info.RoleSelections)
    if (role.UIDLength > dimsekit::UID::Capacity) return true;
  return info.ImplementationClassUID.Length > dimsekit::UID::Capacity ||
         info.ImplementationVersionName.Length > dimsekit::UID::Capacity;
}

// Reads the items that follow the fixed part until the body is used up.
// readContext reads one presentation context item of type contextType (its
// type byte taken) and returns 1 when it matched its own length. 1 when every
// item matched its length and no text was cut; 0 at an unlisted item type
// (the rest of the body is left unread) and at once when the body ends
// inside an item.
template <class ReadContext>
int ReadItems(MemoryBuffer& body, uint8_t contextType, dimsekit::ApplicationContext& application, UserInformation& info,
              ReadContext readContext) {
  int ok = 1;
  while (Consumed(body) < body.Length) {
    uint32_t start = Consumed(body);
    uint8_t type = 0;
    body >> type;
    if (body.ReadFailed) return 0;
    if (type == ApplicationContextType) {
      if (!application.ReadBody(body)) ok = 0;
      application.Size();  // the length now describes what was kept
    } else if (type == contextType) {
      if (!readContext(body)) ok = 0;
    } else if (type == UserInformationType) {
      // Sub-items it does not keep (asynchronous operations window, user
      // identity, ...) are skipped inside it and are no fault of the PDU.
      info.ReadBody(body);
      if (body.ReadFailed) return 0;
      if (TextWasCut(info) || !info.LengthsAddUp || Consumed(body) - start != ItemHeaderBytes + info.Length) ok = 0;
      info.Size();  // the lengths now describe what was kept
    } else {
      return 0;
    }
    if (body.ReadFailed) return 0;
  }
  return ok;
}

// AAssociateRQ and AAssociateAC have the same fields apart from their
// context list; PDU_Service derives from both, so they share no base class
// and the work common to them is written once here over either type.

template <class PDU>
void ClearFixedPart(PDU& pdu) {
  SetTitle(pdu.CalledAETitle, "");
  SetTitle(pdu.CallingAETitle, "");
  std::memset(pdu.Reserved3, 0, sizeof pdu.Reserved3);
}

template <class PDU, class Item>
uint32_t SizeOfAssociate(PDU& pdu, Array<Item>& contexts) {
  uint32_t length = AssociateFixedBytes + pdu.ApplicationContext.Size();
  for (uint32_t i = 0; i < contexts.GetSize(); ++i) length += contexts.Get(i).Size();
  length += pdu.UserInfo.Size();
  pdu.Length = length;
  return pdu.Length + PDUHeaderBytes;
}

template <class PDU, class Item>
int WriteAssociate(PDU& pdu, Array<Item>& contexts, Buffer& buffer) {
  SizeOfAssociate(pdu, contexts);
  buffer << pdu.PDUType << pdu.Reserved1 << pdu.Length << pdu.ProtocolVersion << pdu.Reserved2;
  buffer.Write(pdu.CalledAETitle, AETitleBytes);
  buffer.Write(pdu.CallingAETitle, AETitleBytes);
  buffer.Write(pdu.Reserved3, sizeof pdu.Reserved3);
  buffer.Flush();
  pdu.ApplicationContext.Write(buffer);
  // A proposed context without transfer syntaxes still goes out (header and
  // abstract syntax), so its Write result is of no interest here.
  for (uint32_t i = 0; i < contexts.GetSize(); ++i) contexts.Get(i).Write(buffer);
  pdu.UserInfo.Write(buffer);
  return 1;
}

template <class PDU>
int ReadFixedPart(PDU& pdu, Buffer& body) {
  body >> pdu.ProtocolVersion >> pdu.Reserved2;
  if (body.ReadFailed) return 0;
  if (!body.Read(pdu.CalledAETitle, AETitleBytes) || !body.Read(pdu.CallingAETitle, AETitleBytes) ||
      !body.Read(pdu.Reserved3, sizeof pdu.Reserved3)) {
    body.ReadFailed = 1;
    return 0;
  }
  pdu.CalledAETitle[AETitleBytes] = 0;
  pdu.CallingAETitle[AETitleBytes] = 0;
  return 1;
}

// ReadBody of either PDU: nothing of an earlier association survives, the
// whole body is taken from link, then the fixed part and the items are
// parsed from it (readContext as for ReadItems).
template <class PDU, class ReadContext>
int ReadAssociateBody(PDU& pdu, Buffer& link, uint8_t contextType, ReadContext readContext) {
  pdu.ClearPresentationContexts();
  pdu.ApplicationContext = dimsekit::ApplicationContext();
  pdu.UserInfo = UserInformation();
  std::unique_ptr<MemoryBuffer> body = ReadWholeBody(link, pdu.Reserved1, pdu.Length);
  if (!body) return 0;
  int ok = ReadFixedPart(pdu, *body);
  if (ok) ok = ReadItems(*body, contextType, pdu.ApplicationContext, pdu.UserInfo, readContext);
  return ok;
}

}  // namespace

// ---- A-ASSOCIATE-RQ ----

AAssociateRQ::AAssociateRQ()
    : PDUType(AAssociateRQType), Reserved1(0), Length(0), ProtocolVersion(1), Reserved2(0) {
  ClearFixedPart(*this);
}

AAssociateRQ::~AAssociateRQ() { ClearPresentationContexts(); }

void AAssociateRQ::SetCalledAETitle(const char* title) { SetTitle(CalledAETitle, title); }
void AAssociateRQ::SetCallingAETitle(const char* title) { SetTitle(CallingAETitle, title); }

void AAssociateRQ::ClearPresentationContexts() {
  while (ProposedContextItems.GetSize()) ProposedContextItems.RemoveAt(0);
}

void AAssociateRQ::AddPresentationContext(PresentationContext& context) { ProposedContextItems.Add(context); }

uint32_t AAssociateRQ::Size() { return SizeOfAssociate(*this, ProposedContextItems); }

int AAssociateRQ::Write(Buffer& buffer) { return WriteAssociate(*this, ProposedContextItems, buffer); }

int AAssociateRQ::Read(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> PDUType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

int AAssociateRQ::ReadBody(Buffer& buffer) {
  return ReadAssociateBody(*this, buffer, PresentationContextType, [this](MemoryBuffer& items) {
    PresentationContext context;  // draws an ID; the received one replaces it
    int read = context.ReadBody(items);
    if (items.ReadFailed) return 0;
    ProposedContextItems.Add(context);
    return read;
  });
}

// ---- A-ASSOCIATE-AC ----

AAssociateAC::AAssociateAC()
    : PDUType(AAssociateACType), Reserved1(0), Length(0), ProtocolVersion(1), Reserved2(0) {
  ClearFixedPart(*this);
}

AAssociateAC::~AAssociateAC() { ClearPresentationContexts(); }

void AAssociateAC::SetCalledAETitle(const char* title) { SetTitle(CalledAETitle, title); }
void AAssociateAC::SetCallingAETitle(const char* title) { SetTitle(CallingAETitle, title); }

void AAssociateAC::ClearPresentationContexts() {
  while (AcceptContextItems.GetSize()) AcceptContextItems.RemoveAt(0);
}

void AAssociateAC::AddPresentationContextAccept(PresentationContextAccept& context) {
  AcceptContextItems.Add(context);
}

uint32_t AAssociateAC::Size() { return SizeOfAssociate(*this, AcceptContextItems); }

int AAssociateAC::Write(Buffer& buffer) { return WriteAssociate(*this, AcceptContextItems, buffer); }

int AAssociateAC::Read(Buffer& buffer) {
  buffer.ReadFailed = 0;
  buffer >> PDUType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

int AAssociateAC::ReadBody(Buffer& buffer) {
  return ReadAssociateBody(*this, buffer, PresentationContextAcceptType, [this](MemoryBuffer& items) {
    uint32_t start = Consumed(items) - 1;  // the type byte is taken
    PresentationContextAccept answer;
    int read = answer.ReadBody(items);
    if (items.ReadFailed) return 0;
    // The answer is read by its fields, not by its length; a length that
    // disagrees with them is a fault of the PDU all the same.
    if (Consumed(items) - start != ItemHeaderBytes + answer.Length) read = 0;
    answer.Size();  // the lengths now describe what was kept
    AcceptContextItems.Add(answer);
    return read;
  });
}

}  // namespace dimsekit
