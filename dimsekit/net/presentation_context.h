// Presentation context items. Proposed (20H): header, ID, three reserved
// bytes, the abstract syntax sub-item, the transfer syntax sub-items:
//   [20 00 00 2e][01 00 00 00][30 00 00 11 "1.2.840.10008.1.1"][40 00 00 11 "1.2.840.10008.1.2"]
// Answered (21H): header, ID, reserved, result, reserved, one transfer syntax:
//   [21 00 00 19][01 00 00 00][40 00 00 11 "1.2.840.10008.1.2"]
#pragma once

#include <cstdint>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/model/array.h>
#include <dimsekit/net/uid_items.h>

namespace dimsekit {

class PresentationContext {
 public:
  uint8_t ItemType;               // 20H
  uint8_t Reserved1;              // 0 when built here; kept as received
  uint16_t Length;                // payload bytes after the header; set by Size
  uint8_t PresentationContextID;  // odd, drawn from the unique-number counter at construction
  uint8_t Reserved2, Reserved3, Reserved4;  // 0 when built here; kept as received
  AbstractSyntax AbstractItem;
  Array<TransferSyntax> TransferItems;  // proposal order; owned

  // Draws an odd ID from the unique-number counter. Every construction
  // draws, copies too (a copy then takes the original's ID).
  PresentationContext();
  PresentationContext(const AbstractSyntax& abstractSyntax);  // NOLINT
  // Copies every member; the copy owns its own transfer syntaxes.
  PresentationContext(const PresentationContext& other);
  PresentationContext& operator=(const PresentationContext& other);

  int AddTransferSyntax(TransferSyntax& syntax);  // appends a copy; 1
  // Sets the lengths of the abstract syntax, each transfer syntax and the
  // context: 4 + (4 + abstract) + sum of (4 + transfer). Returns Length + 4.
  uint32_t Size();
  // Sends what Length and the sub-items hold (call Size first). 0 when there
  // is no transfer syntax (header and abstract syntax have been sent), else 1.
  int Write(Buffer& buffer);
  int Read(Buffer& buffer);
  // The first sub-item is taken as the abstract syntax and every later one as
  // a transfer syntax, whatever their type bytes. 1 when the sub-items fill
  // Length exactly; 0 when they do not, when a text had to be cut, or when the
  // source ended (then at once, ReadFailed set).
  int ReadBody(Buffer& buffer);
};

class PresentationContextAccept {
 public:
  uint8_t ItemType;               // 21H
  uint8_t Reserved1;              // 0 when built here; kept as received
  uint16_t Length;                // payload bytes after the header; set by Size (the AC reader too)
  uint8_t PresentationContextID;  // plain draw from the counter at construction; the answered ID
  uint8_t Reserved2;
  uint8_t Result;                 // ContextAcceptance .. ContextTransferSyntaxesNotSupported; 2 at construction
  uint8_t Reserved3;
  TransferSyntax TransferItem;    // the accepted transfer syntax (empty when none was)

  // ID = low 8 bits of a plain draw from the counter. Copies do not draw.
  PresentationContextAccept();

  // Length = 4 + (4 + transfer syntax count). Returns Length + 4.
  uint32_t Size();
  // Header, fixed fields and the transfer syntax sub-item, flushed. Returns 1.
  int Write(Buffer& buffer);
  int Read(Buffer& buffer);
  // Reads the fixed fields and one transfer syntax sub-item whatever Length
  // says (the AC reader recomputes Length afterwards). 0 when the text had to
  // be cut or the source ended (ReadFailed set); else 1.
  int ReadBody(Buffer& buffer);
};

}  // namespace dimsekit
