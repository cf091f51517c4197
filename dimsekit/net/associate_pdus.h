// A-ASSOCIATE-RQ (01H), A-ASSOCIATE-AC (02H) and A-ASSOCIATE-RJ (03H).
// RQ and AC share the fixed part, then carry items:
//   [01 00 <u32 Length>][00 01][00 00][called 16][calling 16][32 zeros]
//   [10 application context][20 presentation context]...[50 user information]
// (the AC carries 21H answers instead of 20H proposals). RJ is ten bytes:
//   [03 00 00 00 00 04][00][result][source][reason]   e.g. 03 00 00 00 00 04 00 01 01 07
//
// PDU_Service derives from all of these at once, so the shared member names
// (PDUType, Length, ...) are reached as AAssociateRQ::Length there, and the
// item type ApplicationContext as dimsekit::ApplicationContext (the member of the
// same name hides it inside the class).
#pragma once

#include <cstdint>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/model/array.h>
#include <dimsekit/net/items.h>

namespace dimsekit {

// Largest A-ASSOCIATE body taken in. A proposal of every storage class with
// several transfer syntaxes each stays far below it; a larger length is
// taken as a broken link rather than read for minutes or held in memory.
const uint32_t AssociateBodyCapacity = 1024 * 1024;

class AAssociateRQ {
 public:
  uint8_t PDUType;            // 01H
  uint8_t Reserved1;          // 0 when built here; kept as received
  uint32_t Length;            // bytes after the length field; set by Size, as received by ReadBody
  uint16_t ProtocolVersion;   // 1
  uint16_t Reserved2;
  char CalledAETitle[17];     // 16 characters on the wire, space padded; the 17th byte is always NUL
  char CallingAETitle[17];
  uint8_t Reserved3[32];      // zeros when built here
  dimsekit::ApplicationContext ApplicationContext;
  Array<PresentationContext> ProposedContextItems;  // in order; owned, each owning its transfer syntaxes
  UserInformation UserInfo;

  AAssociateRQ();
  AAssociateRQ(const AAssociateRQ&) = delete;
  AAssociateRQ& operator=(const AAssociateRQ&) = delete;
  virtual ~AAssociateRQ();

  // Sixteen spaces, then the first min(strlen, 16) characters of title over them.
  void SetCalledAETitle(const char* title);
  void SetCallingAETitle(const char* title);
  void ClearPresentationContexts();  // removes and destroys every proposed context
  void AddPresentationContext(PresentationContext& context);  // appends a copy owning its transfer syntaxes

  // Sets Length and every item length; returns Length + 6.
  uint32_t Size();
  // Size, then the PDU, flushed piece by piece. Returns 1.
  int Write(Buffer& buffer);
  // Type byte into PDUType, then ReadBody.
  int Read(Buffer& buffer);
  // The rest after the type byte. Exactly 6 + Length bytes are taken from
  // buffer whatever the items inside say, so the stream stays on the next
  // PDU. The contexts held before are dropped first. 1 when the items fill
  // Length exactly; 0 when they do not, when an unlisted item type appears
  // (the rest of the PDU is dropped; what came before is kept), or when a
  // text had to be cut. 0 at once when the source ended: buffer.ReadFailed is
  // then set, which tells a broken link from a malformed PDU. A Length beyond
  // 1 MiB is treated the same way, without reading the body.
  int ReadBody(Buffer& buffer);
};

class AAssociateAC {
 public:
  uint8_t PDUType;            // 02H
  uint8_t Reserved1;
  uint32_t Length;            // bytes after the length field; set by Size, as received by ReadBody
  uint16_t ProtocolVersion;   // 1
  uint16_t Reserved2;
  char CalledAETitle[17];     // 16 characters on the wire, space padded; the 17th byte is always NUL
  char CallingAETitle[17];
  uint8_t Reserved3[32];
  dimsekit::ApplicationContext ApplicationContext;
  Array<PresentationContextAccept> AcceptContextItems;  // answers in order; owned
  UserInformation UserInfo;

  AAssociateAC();
  AAssociateAC(const AAssociateAC&) = delete;
  AAssociateAC& operator=(const AAssociateAC&) = delete;
  virtual ~AAssociateAC();

  void SetCalledAETitle(const char* title);
  void SetCallingAETitle(const char* title);
  void ClearPresentationContexts();  // removes every answer
  void AddPresentationContextAccept(PresentationContextAccept& context);  // appends a copy

  uint32_t Size();
  int Write(Buffer& buffer);
  int Read(Buffer& buffer);
  // As AAssociateRQ::ReadBody, with 21H answers; a 20H item is unlisted here.
  int ReadBody(Buffer& buffer);
};

class AAssociateRJ {
 public:
  uint8_t PDUType;    // 03H
  uint8_t Reserved1;
  uint32_t Length;    // 4 when written
  uint8_t Reserved2;
  uint8_t Result;     // RejectedPermanent (default) or RejectedTransient
  uint8_t Source;     // RejectSource...; default 3
  uint8_t Reason;     // Reject...; default 1

  AAssociateRJ();
  virtual ~AAssociateRJ();

  uint32_t Size();  // Length = 4; returns 10
  int Write(Buffer& buffer);  // flushed; 1
  int Read(Buffer& buffer);
  // Reserved byte, length, then exactly four bytes (the length is not used
  // to size the read). 0 when the source ended (ReadFailed set), else 1.
  int ReadBody(Buffer& buffer);
};

}  // namespace dimsekit
