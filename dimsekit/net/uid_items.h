// The UID-carrying items: ApplicationContext (10H), AbstractSyntax (30H),
// TransferSyntax (40H), ImplementationClassUID (52H) and
// ImplementationVersionName (55H). The payload is the text alone, no pad
// byte, no terminator:
//   [type][00][length u16]["text"]   e.g. 40 00 00 11 "1.2.840.10008.1.2"
#pragma once

#include <cstdint>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class UIDItem {
 public:
  uint8_t ItemType;   // item type code, set by each item class
  uint8_t Reserved1;  // 0 when built here; kept as received
  uint16_t Length;    // payload bytes after the 4-byte header; Size recomputes it, Write sends it as stored
  dimsekit::UID UID;          // the text: a UID, an application context name or a version name

  explicit UIDItem(uint8_t itemType);
  UIDItem(uint8_t itemType, const dimsekit::UID& value);

  void Set(const dimsekit::UID& value);  // takes value (Length follows at the next Size)
  // Length = the text's character count; returns the size on the wire, Length + 4.
  uint32_t Size();
  // Header and text, then Flush. Returns 1.
  int Write(Buffer& buffer);
  // Type byte into ItemType, then ReadBody.
  int Read(Buffer& buffer);
  // Reserved byte, length, text. A text longer than 64 characters keeps its
  // first 64 and the rest is read and dropped, so the stream stays on the
  // next item; the result is then 0. 0 also when the buffer's source ended
  // (ReadFailed is then set). 1 otherwise.
  int ReadBody(Buffer& buffer);
};

class ApplicationContext : public UIDItem {
 public:
  ApplicationContext();
  ApplicationContext(const dimsekit::UID& name);  // NOLINT: built from a UID like the UID itself
};

class AbstractSyntax : public UIDItem {
 public:
  AbstractSyntax();
  AbstractSyntax(const dimsekit::UID& uid);  // NOLINT
};

class TransferSyntax : public UIDItem {
 public:
  TransferSyntax();
  TransferSyntax(const dimsekit::UID& uid);  // NOLINT
};

class ImplementationClassUID : public UIDItem {
 public:
  ImplementationClassUID();
  ImplementationClassUID(const dimsekit::UID& uid);  // NOLINT
};

class ImplementationVersionName : public UIDItem {
 public:
  ImplementationVersionName();
  ImplementationVersionName(const dimsekit::UID& name);  // NOLINT
};

// Reads length bytes of text into uid: at most 64 are kept (the count is the
// kept characters) and the rest is read and dropped. 1 when all fitted, 0
// when the text was cut or the source ended (ReadFailed then set).
int ReadItemText(Buffer& buffer, dimsekit::UID& uid, uint32_t length);
// Reads and drops count bytes in bounded pieces. 1 on success; 0 when the
// source ended (ReadFailed then set).
int SkipItemBytes(Buffer& buffer, uint32_t count);

}  // namespace dimsekit
