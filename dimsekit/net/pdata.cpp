// PDataTF: cutting an encoded message into P-DATA-TF PDUs and gathering the
// PDVs of a received one.
//   sent:     [04 00 <n+6>][<n+2> <pcid> <control>][n bytes]     n + 6 <= the peer's maximum
//   received: [04 00 <len>]([<pdv len> <pcid> <control>][pdv len - 2 bytes])*
#include <dimsekit/net/pdata.h>

#include <cstring>

namespace dimsekit {

// Drops every chunk of one queue without sending or reading anything.
static void DropChunks(Array<BufferSpace*>& queue) {
  while (queue.GetSize()) {
    delete queue.Get(0);
    queue.RemoveAt(0);
  }
}

uint32_t FragmentLimit(uint32_t peerMaximumLength) {
  const uint32_t pdu = peerMaximumLength == 0 || peerMaximumLength > UnlimitedPDULength ? UnlimitedPDULength
                                                                                         : peerMaximumLength;
  return pdu > PDVHeaderBytes ? pdu - PDVHeaderBytes : 1;
}

PDataTF::PDataTF()
    : PDUType(PDataTFType), Reserved1(0), Length(0), MessageComplete(0), PDVLength(0), PDVContextID(0),
      PDVControl(0), PresentationContextID(0), SendControl(0), MaximumLengthReceived(0), MessageFragments(0),
      MessageContextID(0), MessageControl(0) {}

PDataTF::~PDataTF() {}

void PDataTF::DropOutgoingMessage() {
  DropChunks(MessageBuffer.Outgoing);
  MessageBuffer.PendingOut = 0;
}

void PDataTF::DropIncomingMessage() {
  DropChunks(MessageBuffer.Incoming);
  MessageBuffer.PendingIn = 0;
  MessageBuffer.ReadFailed = 0;
  MessageComplete = 0;
  MessageFragments = 0;
}

void PDataTF::ResetMessage() {
  DropOutgoingMessage();
  DropIncomingMessage();
  Length = 0;
}

// Sends are gathered up to this many queued bytes (several whole PDUs), so
// a large message leaves in sends of about two link chunks instead of one
// send per fragment. The bytes and their order on the wire are the same.
static const uint32_t SendBatchBytes = 2 * DefaultChunkSize;

// Appends the next count bytes of the outgoing queue of message behind what
// link already holds, consuming message's chunks front to back; offset is
// how much of the front chunk went out before. Moving the fragment this way
// avoids shifting the rest of a chunk down after every fragment.
static void MoveFragment(Buffer& message, Buffer& link, uint32_t count, uint32_t& offset) {
  while (count && message.Outgoing.GetSize()) {
    BufferSpace* chunk = message.Outgoing.Get(0);
    uint32_t available = chunk->Index > offset ? chunk->Index - offset : 0;
    uint32_t step = available < count ? available : count;
    if (step) link.Write(chunk->Data + offset, step);
    offset += step;
    count -= step;
    message.PendingOut -= step;
    if (offset >= chunk->Index) {
      delete chunk;
      message.Outgoing.RemoveAt(0);
      offset = 0;
    }
  }
}

int PDataTF::Write(Buffer& link) {
  const uint32_t savedLength = Length;
  const uint32_t total = MessageBuffer.PendingOut;
  const uint32_t limit = FragmentLimit(PeerMaximumLength);
  uint32_t offset = 0, chunkOffset = 0;
  while (offset < total) {
    uint32_t n = total - offset;
    if (n > limit) n = limit;
    if (offset + n == total)
      SendControl = static_cast<uint8_t>(SendControl | PDVLastBit);
    else
      SendControl = static_cast<uint8_t>(SendControl & ~PDVLastBit);
    PDVContextID = PresentationContextID;
    PDVLength = n + PDVItemFixedBytes;
    PDVControl = SendControl;
    Length = n + PDVHeaderBytes;
    PDUType = PDataTFType;
    Reserved1 = 0;
    link << PDUType << Reserved1 << Length << PDVLength << PDVContextID << PDVControl;
    // The fragment is appended behind the queued header and sent with it.
    MoveFragment(MessageBuffer, link, n, chunkOffset);
    offset += n;
    if ((offset == total || link.PendingOut >= SendBatchBytes) && !link.Flush()) break;
  }
  // A connection that failed takes nothing more: the rest of the message is dropped.
  if (link.WriteFailed) {
    DropOutgoingMessage();
    chunkOffset = 0;
  }
  // A front chunk only partly sent (never the case when total was all of
  // the queue) keeps its unsent bytes at the front.
  if (chunkOffset && MessageBuffer.Outgoing.GetSize()) {
    BufferSpace* chunk = MessageBuffer.Outgoing.Get(0);
    std::memmove(chunk->Data, chunk->Data + chunkOffset, chunk->Index - chunkOffset);
    chunk->Index -= chunkOffset;
  }
  Length = savedLength;
  return link.WriteFailed ? 0 : 1;
}

int PDataTF::ReadBody(Buffer& link) {
  link.ReadFailed = 0;
  if (Length == 0) {
    link >> Reserved1 >> Length;
    if (link.ReadFailed) {
      Length = 0;
      return PDataReadFailed;
    }
    // The peer was told the longest PDU we take; a longer one is a protocol
    // error, and it would let a peer make us buffer without limit.
    if (MaximumLengthReceived && Length > MaximumLengthReceived) return PDataReadTooLong;
  }
  MessageComplete = 0;
  while (Length > 0) {
    // Not even a PDV header fits in what is left of the PDU.
    if (Length < PDVHeaderBytes) return PDataReadMalformed;
    link >> PDVLength >> PDVContextID >> PDVControl;
    if (link.ReadFailed) return PDataReadFailed;
    // An item length below 2 would make the fragment negative; one beyond the
    // PDU would swallow the next PDU. Either way the stream cannot be trusted.
    if (PDVLength < PDVItemFixedBytes || PDVLength > Length - 4) return PDataReadMalformed;
    // One message travels on one context, all command or all data: a
    // fragment that disagrees would splice two messages into one.
    const uint8_t command = PDVControl & PDVCommandBit;
    if (MessageFragments == 0) {
      MessageContextID = PDVContextID;
      MessageControl = command;
    } else if (PDVContextID != MessageContextID || command != MessageControl) {
      return PDataReadMixed;
    }
    ++MessageFragments;
    const uint32_t fragment = PDVLength - PDVItemFixedBytes;
    if (command && fragment > CommandSetLimit - MessageBuffer.PendingIn) return PDataReadCommandTooLarge;
    if (!command && DataSetLimit && (MessageBuffer.PendingIn > DataSetLimit || fragment > DataSetLimit - MessageBuffer.PendingIn))
      return PDataReadDataSetTooLarge;
    // Exact-size move: nothing of the next PDV or PDU is taken.
    if (!MessageBuffer.FillFrom(link, fragment)) return PDataReadFailed;
    Length -= PDVLength + 4;
    if (PDVControl & PDVLastBit) {
      MessageComplete = 1;
      PresentationContextID = PDVContextID;
      return PDataReadDone;
    }
  }
  // The PDU ended inside a message: its next fragments come in later PDUs.
  // (A last fragment always returns above, so an empty PDU never completes a
  // message by a control byte left from an earlier PDV.)
  PresentationContextID = PDVContextID;
  return PDataReadDone;
}

}  // namespace dimsekit
