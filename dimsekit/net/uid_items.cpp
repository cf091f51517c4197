// The five UID-carrying items share one layout: header, then the text
// exactly as long as Length says.
#include <dimsekit/net/uid_items.h>

#include <dimsekit/net/pdu_types.h>

namespace dimsekit {

namespace {
const uint32_t SkipPieceBytes = 4096;  // scratch size for bytes read and dropped
}

// Both a cut text and an ended source give 0; ReadFailed tells them apart. With a length of 70,
// the first 64 characters are kept, 6 are skipped and the result is 0, yet uid is usable.
int ReadItemText(Buffer& buffer, dimsekit::UID& uid, uint32_t length) {
  uint32_t kept = length < dimsekit::UID::Capacity ? length : dimsekit::UID::Capacity;
  char text[dimsekit::UID::Capacity];
  // A length of 0 reads nothing and is no failure: uid becomes empty and the result is 1.
  if (kept && !buffer.Read(text, kept)) {
    buffer.ReadFailed = 1;
    uid.Set("");
    return 0;
  }
  uid.Set(text, kept);
  if (length == kept) return 1;
  // No UID is longer than 64 characters: keep what fits, drop the rest so
  // the next item is read from its own first byte.
  SkipItemBytes(buffer, length - kept);
  return 0;
}

// The fixed scratch bounds stack use whatever count a peer's length field leads to: 10000 bytes go
// as 4096, 4096 and 1808. A count of 0 reads nothing and succeeds.
int SkipItemBytes(Buffer& buffer, uint32_t count) {
  unsigned char scratch[SkipPieceBytes];
  while (count > 0) {
    uint32_t piece = count < SkipPieceBytes ? count : SkipPieceBytes;
    if (!buffer.Read(scratch, piece)) {
      buffer.ReadFailed = 1;
      return 0;
    }
    count -= piece;
  }
  return 1;
}

UIDItem::UIDItem(uint8_t itemType) : ItemType(itemType), Reserved1(0), Length(0), UID() {}

UIDItem::UIDItem(uint8_t itemType, const dimsekit::UID& value) : ItemType(itemType), Reserved1(0), Length(0), UID(value) {}

void UIDItem::Set(const dimsekit::UID& value) { UID = value; }

// Call this before Write: the constructors and Set do not derive Length from the text, and Write
// sends only as many characters as Length says. For "1.2.840.10008.1.2" Length becomes 17 and the
// result is 21.
uint32_t UIDItem::Size() {
  Length = static_cast<uint16_t>(UID.Length);
  return Length + ItemHeaderBytes;
}

int UIDItem::Write(Buffer& buffer) {
  buffer << ItemType << Reserved1 << Length;
  buffer.Write(UID.Text, Length <= dimsekit::UID::Capacity ? Length : dimsekit::UID::Capacity);
  buffer.Flush();
  return 1;
}

int UIDItem::Read(Buffer& buffer) {
  buffer >> ItemType;
  if (buffer.ReadFailed) return 0;
  return ReadBody(buffer);
}

// Starts after the type byte, so a caller that has already read that byte to choose the item class
// can enter here; ItemType then keeps the constructor's code.
int UIDItem::ReadBody(Buffer& buffer) {
  buffer >> Reserved1 >> Length;
  // Length decides how many bytes are taken next, so it is used only once the header has arrived.
  if (buffer.ReadFailed) return 0;
  return ReadItemText(buffer, UID, Length);
}

ApplicationContext::ApplicationContext() : UIDItem(ApplicationContextType) {}
ApplicationContext::ApplicationContext(const dimsekit::UID& name) : UIDItem(ApplicationContextType, name) {}

AbstractSyntax::AbstractSyntax() : UIDItem(AbstractSyntaxType) {}
AbstractSyntax::AbstractSyntax(const dimsekit::UID& uid) : UIDItem(AbstractSyntaxType, uid) {}

TransferSyntax::TransferSyntax() : UIDItem(TransferSyntaxType) {}
TransferSyntax::TransferSyntax(const dimsekit::UID& uid) : UIDItem(TransferSyntaxType, uid) {}

ImplementationClassUID::ImplementationClassUID() : UIDItem(ImplementationClassUIDType) {}
ImplementationClassUID::ImplementationClassUID(const dimsekit::UID& uid) : UIDItem(ImplementationClassUIDType, uid) {}

// The version name is held as a UID too, so the same 64-character limit applies to it.
ImplementationVersionName::ImplementationVersionName() : UIDItem(ImplementationVersionNameType) {}
ImplementationVersionName::ImplementationVersionName(const dimsekit::UID& name)
    : UIDItem(ImplementationVersionNameType, name) {}

}  // namespace dimsekit
