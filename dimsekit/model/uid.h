// UID: a fixed holder of one UID or text of up to 64 characters. A 32-bit
// character count and a zero-filled 65-byte text area; copied by value,
// compared as NUL-terminated text.
#pragma once

#include <cstdint>
#include <cstring>

namespace dimsekit {

struct UID {
  static const uint32_t Capacity = 64;  // significant characters at most

  uint32_t Length;          // characters held (a received NUL pad counts)
  char Text[Capacity + 1];  // the characters, then zeros to the end

  UID() : Length(0) { std::memset(Text, 0, sizeof Text); }
  UID(const char* text) { Set(text); }  // NOLINT: UIDs are built from literals everywhere

  // Takes at most Capacity characters of text; the rest of the area is zeroed.
  void Set(const char* text) { Set(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0); }
  void Set(const char* data, uint32_t length) {
    std::memset(Text, 0, sizeof Text);
    if (length > Capacity) length = Capacity;
    if (length) std::memcpy(Text, data, length);
    Length = length;
  }
  const char* GetBuffer() const { return Text; }
  uint32_t GetSize() const { return Length; }

  bool operator==(const UID& other) const { return std::strcmp(Text, other.Text) == 0; }
  bool operator!=(const UID& other) const { return !(*this == other); }
};

}  // namespace dimsekit
