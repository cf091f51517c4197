// PDataTF: the P-DATA-TF PDU (04H), which carries command sets and data sets
// as presentation data values (PDVs). Sent: one PDV per PDU, each PDU as long
// as the peer's maximum length allows (PeerMaximumLength), never longer:
//   [04 00 <u32 PDU length = n+6>][<u32 PDV length = n+2> <pcid> <control>][n bytes]
// e.g. an 80-byte command set, last fragment: 04 00 00 00 00 56 00 00 00 52 01 03 ...
// Received: any number of PDVs of any size per PDU; the fragments of one
// message are gathered in MessageBuffer until a PDV marked last arrives.
#pragma once

#include <cstdint>

#include <dimsekit/coding/buffer.h>

namespace dimsekit {

const uint8_t PDataTFType = 0x04;       // PDU type, PS3.8 9.3.5
const uint32_t FragmentSize = 4096;     // largest fragment written for a peer that never said its maximum
const uint32_t PDVHeaderBytes = 6;      // item length 4, context ID 1, control header 1
const uint32_t PDVItemFixedBytes = 2;   // context ID 1, control header 1: counted in the item length
// The longest PDU sent to a peer whose maximum length is 0 (no limit): long
// enough that the per-PDU cost vanishes, short enough that one PDU never
// holds a large message hostage in anybody's buffers.
const uint32_t UnlimitedPDULength = 1u << 20;
// The longest fragment one PDU may carry for a peer's maximum length (0: no
// limit); at least 1, for a peer that asked for less than a PDU can be.
uint32_t FragmentLimit(uint32_t peerMaximumLength);
// A command set holds a few dozen short elements; one that grows past this
// is not a command set but a peer that never ends it.
const uint32_t CommandSetLimit = 64 * 1024;

// Message control header bits, PS3.8 E.2. Other bits are 0 when sent and
// ignored when received.
enum PDVControlBits {
  PDVCommandBit = 0x01,  // set: command set fragment; clear: data set fragment
  PDVLastBit = 0x02,     // set on the last fragment of a message
};

// Results of ReadBody, so that the association can tell a broken stream from
// a malformed PDV (both end the association, but only one is the peer's fault).
enum PDataReadResult {
  PDataReadFailed = 0,     // the connection failed or closed inside the PDU
  PDataReadDone = 1,       // the PDU was read (MessageComplete says whether a message is whole)
  PDataReadMalformed = 2,  // a PDV length below 2 or beyond the end of its PDU
  PDataReadTooLong = 3,    // a PDU longer than MaximumLengthReceived
  PDataReadMixed = 4,      // a fragment whose context ID or command bit differs from its message's first
  PDataReadCommandTooLarge = 5,  // a command set past CommandSetLimit bytes
  PDataReadDataSetTooLarge = 6,  // a data set past DataSetLimit bytes
};

class PDataTF {
 public:
  uint8_t PDUType;                // 04H, set at construction
  uint8_t Reserved1;              // reserved byte, 0 when sent
  uint32_t Length;                // sending: length of the PDU being written; receiving:
                                  // bytes of the current PDU not yet read (0 = none in progress)
  LinkedBuffer MessageBuffer;     // the encoded message to send, or the fragments gathered so far
  uint32_t MessageComplete;       // 1 when MessageBuffer holds a whole received message
  uint32_t PDVLength;             // item length of the current PDV (context ID + control + fragment)
  uint8_t PDVContextID;           // presentation context ID of the current PDV
  uint8_t PDVControl;             // message control header of the current PDV
  uint8_t PresentationContextID;  // sending: context of the message; receiving: of the completed message
  uint8_t SendControl;            // sending: control bits of the message (bit 0 by the caller, bit 1 per fragment)
  uint32_t MaximumLengthReceived; // receiving: the longest PDU length accepted (what we advertised); 0 = any
  uint32_t MessageFragments;      // receiving: fragments gathered of the message in progress
  uint8_t MessageContextID;       // receiving: context ID of that message's first fragment
  uint8_t MessageControl;         // receiving: command bit of that message's first fragment
  uint32_t DataSetLimit = 0;      // receiving: the most bytes one data set may take; 0 = no limit
  // sending: the peer's maximum PDU length (its MaximumLengthReceived; 0 =
  // no limit), which no PDU sent exceeds. Until an association says
  // otherwise, fragments of FragmentSize.
  uint32_t PeerMaximumLength = FragmentSize + PDVHeaderBytes;

  PDataTF();
  virtual ~PDataTF();

  // Sends everything queued in MessageBuffer's outgoing side into link as
  // P-DATA-TF PDUs filled up to PeerMaximumLength each, on PresentationContextID
  // with bit 0 of SendControl; the last fragment carries PDVLastBit. Nothing
  // is sent when MessageBuffer is empty. Length is left as it was. Returns 1,
  // or 0 when link's WriteFailed is set: the bytes did not all leave.
  int Write(Buffer& link);

  // Reads PDVs of the current P-DATA-TF PDU (type byte already consumed; when
  // Length is 0 a new PDU header follows) into MessageBuffer until a last
  // fragment completes a message or the PDU ends. What follows a completed
  // message in the same PDU stays unread, and Length tells how much. Every
  // fragment of one message must carry the context ID and command bit of its
  // first, a command set ends within CommandSetLimit bytes and a data set
  // within DataSetLimit; a fragment that would pass either is refused before
  // any of it is read or room made for it. Returns a
  // PDataReadResult; after anything but PDataReadDone the association is
  // unusable and MessageBuffer holds an incomplete message.
  int ReadBody(Buffer& link);

  // Empties MessageBuffer in both directions and forgets a PDU in progress.
  void ResetMessage();
  // Drops what MessageBuffer holds in one direction; Length is kept.
  void DropOutgoingMessage();
  void DropIncomingMessage();
};

}  // namespace dimsekit
