// User information (50H) with its maximum length (51H), implementation
// class UID (52H), role selection (54H) and implementation version name (55H)
// sub-items.
#include <dimsekit/net/user_information.h>

#include <dimsekit/net/pdu_types.h>

namespace dimsekit {

MaximumLength::MaximumLength()
    : ItemType(MaximumLengthType), Reserved1(0), Length(0), MaximumLengthReceived(0) {}

uint32_t MaximumLength::Size() {
  Length = MaximumLengthBodyBytes;
  return Length + ItemHeaderBytes;
}

int MaximumLength::Write(Buffer& buffer) {
  buffer << ItemType << Reserved1 << Length << MaximumLengthReceived;
  buffer.Flush();
  return 1;
}

int MaximumLength::Read(Buffer& buffer) {
  buffer >> ItemType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

int MaximumLength::ReadBody(Buffer& buffer) {
  buffer >> Reserved1 >> Length >> MaximumLengthReceived;
  Length = MaximumLengthBodyBytes;  // the received length is not consulted
  return buffer.ReadFailed ? 0 : 1;
}

RoleSelection::RoleSelection()
    : ItemType(RoleSelectionType), Reserved1(0), Length(0), UIDLength(0), UID(), SCURole(0), SCPRole(0) {}

RoleSelection::RoleSelection(const dimsekit::UID& sopClass, uint8_t scu, uint8_t scp)
    : ItemType(RoleSelectionType), Reserved1(0), Length(0), UIDLength(0), UID(sopClass), SCURole(scu), SCPRole(scp) {
  Size();
}

uint32_t RoleSelection::Size() {
  UIDLength = static_cast<uint16_t>(UID.Length);
  Length = static_cast<uint16_t>(UIDLength + RoleSelectionFixedBytes);
  return Length + ItemHeaderBytes;
}

int RoleSelection::Write(Buffer& buffer) {
  buffer << ItemType << Reserved1 << Length << UIDLength;
  buffer.Write(UID.Text, UIDLength <= dimsekit::UID::Capacity ? UIDLength : dimsekit::UID::Capacity);
  buffer << SCURole << SCPRole;
  buffer.Flush();
  return 1;
}

int RoleSelection::Read(Buffer& buffer) {
  buffer >> ItemType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

int RoleSelection::ReadBody(Buffer& buffer) {
  buffer >> Reserved1 >> Length >> UIDLength;
  if (buffer.ReadFailed) return 0;
  int ok = ReadItemText(buffer, UID, UIDLength);
  if (!ok && buffer.ReadFailed) return 0;
  buffer >> SCURole >> SCPRole;
  if (buffer.ReadFailed) return 0;
  return ok;
}

UserInformation::UserInformation() : ItemType(UserInformationType), Reserved1(0), Length(0), LengthsAddUp(1) {}

uint32_t UserInformation::Size() {
  // The version name is counted also when empty, because it is always written.
  uint32_t length = MaximumLength.Size() + ImplementationClassUID.Size() + ImplementationVersionName.Size();
  for (dimsekit::RoleSelection& role : RoleSelections) length += role.Size();
  Length = static_cast<uint16_t>(length);
  return Length + ItemHeaderBytes;
}

int UserInformation::Write(Buffer& buffer) {
  buffer << ItemType << Reserved1 << Length;
  buffer.Flush();
  MaximumLength.Write(buffer);
  ImplementationClassUID.Write(buffer);
  for (dimsekit::RoleSelection& role : RoleSelections) role.Write(buffer);
  ImplementationVersionName.Write(buffer);
  return 1;
}

const RoleSelection* UserInformation::FindRole(const dimsekit::UID& sopClass) const {
  for (const dimsekit::RoleSelection& role : RoleSelections)
    if (role.UID == sopClass) return &role;
  return nullptr;
}

int UserInformation::SetRole(const dimsekit::RoleSelection& role) {
  for (dimsekit::RoleSelection& kept : RoleSelections)
    if (kept.UID == role.UID) {
      kept = role;
      return 1;
    }
  if (RoleSelections.size() >= MaximumRoleSelections) return 0;
  RoleSelections.push_back(role);
  return 1;
}

int UserInformation::Read(Buffer& buffer) {
  buffer >> ItemType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

namespace {

// Reads past the rest of a user information item, left bytes long, whose
// first sub-item type byte is already taken: sub-item by sub-item while the
// headers fit, the rest at once. 1 when the sub-items fill left exactly.
int SkipSubItems(Buffer& buffer, int32_t left) {
  for (;;) {
    uint8_t reserved = 0;
    uint16_t length = 0;
    if (left < 3) break;
    buffer >> reserved >> length;
    if (buffer.ReadFailed) return 0;
    left -= 3;
    if (length > left) break;
    if (!SkipItemBytes(buffer, length)) return 0;
    left -= length;
    if (left == 0) return 1;
    uint8_t type = 0;
    buffer >> type;  // the next sub-item's type, of no further interest
    if (buffer.ReadFailed) return 0;
    --left;
  }
  if (left > 0) SkipItemBytes(buffer, static_cast<uint32_t>(left));
  return 0;
}

}  // namespace

int UserInformation::ReadBody(Buffer& buffer) {
  LengthsAddUp = 0;
  RoleSelections.clear();
  buffer >> Reserved1 >> Length;
  if (buffer.ReadFailed) return 0;
  int ok = 1;
  int32_t remaining = Length;
  while (remaining > 0) {
    uint8_t type = 0;
    buffer >> type;
    if (buffer.ReadFailed) return 0;
    int read = 1;
    switch (type) {
      case MaximumLengthType:
        read = MaximumLength.ReadBody(buffer);
        remaining -= MaximumLengthBodyBytes + ItemHeaderBytes;
        break;
      case ImplementationClassUIDType:
        read = ImplementationClassUID.ReadBody(buffer);
        remaining -= ImplementationClassUID.Length + ItemHeaderBytes;
        break;
      case RoleSelectionType: {
        dimsekit::RoleSelection role;
        read = role.ReadBody(buffer);
        remaining -= role.UIDLength + RoleSelectionFixedBytes + ItemHeaderBytes;
        if (buffer.ReadFailed) return 0;
        SetRole(role);
        break;
      }
      case ImplementationVersionNameType:
        read = ImplementationVersionName.ReadBody(buffer);
        remaining -= ImplementationVersionName.Length + ItemHeaderBytes;
        break;
      default:
        // Asynchronous operations window, extended negotiation, user
        // identity...: not kept. Skip the rest of the item (its type byte is
        // already read) so the stream stays aligned.
        LengthsAddUp = SkipSubItems(buffer, remaining - 1);
        return 0;
    }
    if (!read) {
      if (buffer.ReadFailed) return 0;
      ok = 0;
    }
  }
  LengthsAddUp = remaining == 0;
  return ok && remaining == 0;
}

}  // namespace dimsekit
