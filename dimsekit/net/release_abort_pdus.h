// A-RELEASE-RQ (05H), A-RELEASE-RP (06H) and A-ABORT (07H): ten bytes each.
//   [05 00 00 00 00 04][00 00 00 00]           release request (06H: reply)
//   [07 00 00 00 00 04][00][00][source][reason]  e.g. 07 00 00 00 00 04 00 00 02 02
// Their readers take the reserved byte, the 32-bit length and exactly four
// more bytes; the received length is not used to size the read.
#pragma once

#include <cstdint>

#include <dimsekit/coding/buffer.h>

namespace dimsekit {

class AReleaseRQ {
 public:
  uint8_t PDUType;     // 05H
  uint8_t Reserved1;
  uint32_t Length;     // 4 when written
  uint32_t Reserved2;

  AReleaseRQ();
  virtual ~AReleaseRQ();

  uint32_t Size();            // Length = 4; returns 10
  int Write(Buffer& buffer);  // flushed; 1
  int Read(Buffer& buffer);
  int ReadBody(Buffer& buffer);  // 0 when the source ended (ReadFailed set), else 1
};

class AReleaseRP {
 public:
  uint8_t PDUType;     // 06H
  uint8_t Reserved1;
  uint32_t Length;     // 4 when written
  uint32_t Reserved2;

  AReleaseRP();
  virtual ~AReleaseRP();

  uint32_t Size();
  int Write(Buffer& buffer);
  int Read(Buffer& buffer);
  int ReadBody(Buffer& buffer);
};

class AAbortRQ {
 public:
  uint8_t PDUType;     // 07H
  uint8_t Reserved1;
  uint32_t Length;     // 4 when written
  uint8_t Reserved2;
  uint8_t Reserved3;
  uint8_t Source;      // AbortSource...; default 0 (service user); set anew before each abort the toolkit sends
  uint8_t Reason;      // AbortReason...; default 0 (not specified)

  AAbortRQ();
  virtual ~AAbortRQ();

  uint32_t Size();
  int Write(Buffer& buffer);
  int Read(Buffer& buffer);
  int ReadBody(Buffer& buffer);
};

}  // namespace dimsekit
