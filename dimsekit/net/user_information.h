// User information item (50H) and its sub-items. Written: the header, then
// MaximumLength, ImplementationClassUID, every RoleSelection in order, and
// ImplementationVersionName (also when empty, as a bare header):
//   [50 00 00 15][51 00 00 04 00 00 40 00][52 00 00 05 "1.2.3"][55 00 00 00]
//   with one role: ...[52 ...][54 00 00 09 00 05 "1.2.3" 00 01][55 ...]
// Read: those four kinds (one RoleSelection kept per SOP class, a later one
// for the same class replacing the earlier); any other sub-item ends the read
// of the item, which is then skipped to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/net/uid_items.h>

namespace dimsekit {

// Maximum length sub-item (51H): [51 00 00 04][u32 MaximumLengthReceived].
class MaximumLength {
 public:
  uint8_t ItemType;                // 51H
  uint8_t Reserved1;               // 0 when built here; kept as received
  uint16_t Length;                 // always 4 after Size or ReadBody
  uint32_t MaximumLengthReceived;  // largest P-DATA-TF PDU this end takes; 0 until set

  MaximumLength();
  void Set(uint32_t maximum) { MaximumLengthReceived = maximum; }
  uint32_t Get() const { return MaximumLengthReceived; }

  uint32_t Size();  // 8
  int Write(Buffer& buffer);  // flushed; 1
  int Read(Buffer& buffer);
  // The received length is not consulted: the sub-item is always 8 bytes.
  int ReadBody(Buffer& buffer);
};

// SCP/SCU role selection sub-item (54H), PS3.7 D.3.3.4:
//   [54 00 <u16 Length>][u16 UID length]["uid"][SCU role][SCP role]
// In a request: the roles the requester proposes to take for the SOP class
// (1 = it may act so); in an acceptance: which of them the acceptor grants.
class RoleSelection {
 public:
  uint8_t ItemType;   // 54H
  uint8_t Reserved1;  // 0 when built here; kept as received
  uint16_t Length;    // UID count + 4; set by Size, stored as received by ReadBody
  uint16_t UIDLength; // the UID length field: set by Size, as received by ReadBody (may exceed 64)
  dimsekit::UID UID;          // the SOP class UID
  uint8_t SCURole;    // 1: the requester may act as SCU
  uint8_t SCPRole;    // 1: the requester may act as SCP

  RoleSelection();
  RoleSelection(const dimsekit::UID& sopClass, uint8_t scu, uint8_t scp);

  uint32_t Size();             // Length + 4
  int Write(Buffer& buffer);   // flushed; 1
  int Read(Buffer& buffer);
  // Fields in wire order; the sub-item takes UIDLength + 8 bytes in all. A
  // UID longer than 64 characters keeps its first 64, the rest is dropped
  // and the result is 0; 0 also at once when the source ended (ReadFailed set).
  int ReadBody(Buffer& buffer);
};

// Role selection items kept of one user information item: one per abstract
// syntax, and a request holds at most 128 presentation contexts. Further
// items are read past, so a peer cannot make the list grow without end.
const size_t MaximumRoleSelections = 128;

class UserInformation {
 public:
  uint8_t ItemType;   // 50H
  uint8_t Reserved1;  // 0 when built here; kept as received
  uint16_t Length;    // payload bytes after the header; Size recomputes it, ReadBody stores it as received
  dimsekit::MaximumLength MaximumLength;
  dimsekit::ImplementationClassUID ImplementationClassUID;
  dimsekit::ImplementationVersionName ImplementationVersionName;
  // One per SOP class, in the order first proposed or answered; all are written.
  std::vector<dimsekit::RoleSelection> RoleSelections;
  int LengthsAddUp;  // set by ReadBody: 1 when every sub-item, those read past included, fit Length exactly

  UserInformation();

  // Length = 8 + (4 + class UID count) + the role selections' sizes + (4 +
  // version name count); sets the sub-item lengths too. Returns Length + 4.
  uint32_t Size();
  // Header, maximum length, implementation class UID, role selections,
  // version name; each flushed. Returns 1.
  int Write(Buffer& buffer);
  int Read(Buffer& buffer);
  // Reads sub-items until Length is used up. An unknown sub-item (53H and
  // others) skips the rest of the item and the result is 0, so the stream
  // ends right after the item; the skipped rest is walked by its sub-item
  // lengths, so LengthsAddUp still tells a well-formed item from a damaged
  // one. 0 also when the sub-items overrun Length, when a text had to be
  // cut, or at once when the source ended (ReadFailed set).
  // The caller runs Size afterwards so the lengths describe what was kept.
  int ReadBody(Buffer& buffer);

  // The role selection for sopClass, null when there is none.
  const dimsekit::RoleSelection* FindRole(const dimsekit::UID& sopClass) const;
  // Keeps role: replaces the one of its SOP class, else appends it while
  // fewer than MaximumRoleSelections are kept. 1 when it was kept.
  int SetRole(const dimsekit::RoleSelection& role);
};

}  // namespace dimsekit
