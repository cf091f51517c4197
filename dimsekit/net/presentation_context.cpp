// Presentation context items: the proposal (20H) with its abstract syntax
// and transfer syntaxes, and the answer (21H) with one transfer syntax.
#include <dimsekit/net/presentation_context.h>

#include <dimsekit/model/unique_number.h>
#include <dimsekit/net/pdu_types.h>

namespace dimsekit {

// The cast keeps the low 8 bits of the draw, which leaves an odd number odd: 259 becomes 3. Length
// stays 0 until Size runs.
PresentationContext::PresentationContext()
    : ItemType(PresentationContextType), Reserved1(0), Length(0),
      PresentationContextID(static_cast<uint8_t>(DrawOddUniqueNumber())), Reserved2(0), Reserved3(0),
      Reserved4(0) {}

PresentationContext::PresentationContext(const AbstractSyntax& abstractSyntax) : PresentationContext() {
  AbstractItem = abstractSyntax;
}

PresentationContext::PresentationContext(const PresentationContext& other) : PresentationContext() {
  *this = other;
}

PresentationContext& PresentationContext::operator=(const PresentationContext& other) {
  // Without this test a self-assignment would empty TransferItems first and then copy from the
  // list it had just emptied.
  if (this == &other) return *this;
  ItemType = other.ItemType;
  Reserved1 = other.Reserved1;
  Length = other.Length;
  PresentationContextID = other.PresentationContextID;
  Reserved2 = other.Reserved2;
  Reserved3 = other.Reserved3;
  Reserved4 = other.Reserved4;
  AbstractItem = other.AbstractItem;
  while (TransferItems.GetSize()) TransferItems.RemoveAt(0);
  // Appending from the first node onwards keeps the proposal order.
  for (const Array<TransferSyntax>::Node* node = other.TransferItems.First; node; node = node->Next)
    TransferItems.Add(node->Data);
  return *this;
}

int PresentationContext::AddTransferSyntax(TransferSyntax& syntax) {
  TransferItems.Add(syntax);
  return 1;
}

// With the 17-character UIDs of the header's example: 4 + (4 + 17) + (4 + 17) = 46, the 2eH on the
// wire, and 50 is returned. The sub-items' own Size calls set their lengths on the way, so Size
// must run again after a syntax is added and before Write.
uint32_t PresentationContext::Size() {
  uint32_t length = PresentationContextFixedBytes + AbstractItem.Size();
  for (uint32_t i = 0; i < TransferItems.GetSize(); ++i) length += TransferItems.Get(i).Size();
  Length = static_cast<uint16_t>(length);
  return Length + ItemHeaderBytes;
}

int PresentationContext::Write(Buffer& buffer) {
  buffer << ItemType << Reserved1 << Length << PresentationContextID << Reserved2 << Reserved3 << Reserved4;
  AbstractItem.Write(buffer);  // flushes the header with it
  for (uint32_t i = 0; i < TransferItems.GetSize(); ++i) TransferItems.Get(i).Write(buffer);
  return TransferItems.GetSize() ? 1 : 0;
}

// ReadFailed is not cleared here, so a flag left set by an earlier read makes this return 0.
int PresentationContext::Read(Buffer& buffer) {
  buffer >> ItemType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

// Expects the type byte to be consumed already. The old transfer syntaxes go first, so reading
// into a used object does not add to its earlier list.
int PresentationContext::ReadBody(Buffer& buffer) {
  while (TransferItems.GetSize()) TransferItems.RemoveAt(0);
  buffer >> Reserved1 >> Length >> PresentationContextID >> Reserved2 >> Reserved3 >> Reserved4;
  if (buffer.ReadFailed) return 0;
  int ok = 1;
  // Signed, so that a Length too small for its contents goes below zero and ends the loop. Length
  // 46 leaves 42 here, 21 after a 17-byte abstract syntax and 0 after one such transfer syntax.
  int32_t remaining = static_cast<int32_t>(Length) - static_cast<int32_t>(PresentationContextFixedBytes);
  // The first sub-item is the abstract syntax whatever its type byte says.
  buffer >> AbstractItem.ItemType;
  if (buffer.ReadFailed) return 0;
  // Two failures are told apart: a source that ended stops the read at once, while any other only
  // clears ok, so the remaining sub-items are still consumed.
  if (!AbstractItem.ReadBody(buffer)) {
    if (buffer.ReadFailed) return 0;
    ok = 0;
  }
  remaining -= AbstractItem.Length + ItemHeaderBytes;
  // Every later sub-item is taken as a transfer syntax.
  while (remaining > 0) {
    TransferSyntax syntax;
    buffer >> syntax.ItemType;
    if (buffer.ReadFailed) return 0;
    if (!syntax.ReadBody(buffer)) {
      if (buffer.ReadFailed) return 0;
      ok = 0;
    }
    syntax.Reserved1 = 0;  // not kept: an accepted syntax goes back out as built here
    TransferItems.Add(syntax);
    remaining -= syntax.Length + ItemHeaderBytes;
  }
  // A last sub-item that runs past Length leaves remaining negative: Length 40 with the same two
  // UIDs gives 36, 15, then -6, and the result is 0.
  return ok && remaining == 0;
}

// Result starts as a rejection, so an answer that is never given a result does not read as an
// acceptance.
PresentationContextAccept::PresentationContextAccept()
    : ItemType(PresentationContextAcceptType), Reserved1(0), Length(0),
      PresentationContextID(static_cast<uint8_t>(DrawUniqueNumber())), Reserved2(0), Result(ContextNoReason),
      Reserved3(0) {}

// A 17-character UID gives 4 + (4 + 17) = 25, the 19H of the header's example, and 29 is returned.
uint32_t PresentationContextAccept::Size() {
  Length = static_cast<uint16_t>(PresentationContextFixedBytes + TransferItem.Size());
  return Length + ItemHeaderBytes;
}

// Length goes out as it stands, so Size has to be called first.
int PresentationContextAccept::Write(Buffer& buffer) {
  buffer << ItemType << Reserved1 << Length << PresentationContextID << Reserved2 << Result << Reserved3;
  TransferItem.Write(buffer);
  return 1;
}

int PresentationContextAccept::Read(Buffer& buffer) {
  buffer >> ItemType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

int PresentationContextAccept::ReadBody(Buffer& buffer) {
  buffer >> Reserved1 >> Length >> PresentationContextID >> Reserved2 >> Result >> Reserved3;
  // The single check below covers the fixed fields and this type byte together.
  buffer >> TransferItem.ItemType;
  if (buffer.ReadFailed) return 0;
  return TransferItem.ReadBody(buffer);
}

}  // namespace dimsekit
