// Byte strings for tests, the fuzz targets and the benchmarks: the one Bytes
// type, its concatenation and slices, text in and out, and hex both ways:
// Hex("04 00 'AB'") makes bytes, ToHex prints them as "04 00 41 42".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dimsekit {

typedef std::vector<uint8_t> Bytes;

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes operator+(Bytes a, const Bytes& b) { return a += b; }

inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline std::string TextOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// At most count bytes from offset from (none when from is past the end).
inline Bytes Slice(const Bytes& bytes, size_t from, size_t count = std::string::npos) {
  if (from >= bytes.size()) return Bytes();
  size_t end = count < bytes.size() - from ? from + count : bytes.size();
  return Bytes(bytes.begin() + from, bytes.begin() + end);
}

// "40 00 00 11 '1.2.840.10008.1.2'": pairs of hex digits, blanks between
// them ignored; text in single or double quotes is taken as its characters.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      size_t end = text.find(c, i + 1);
      if (end == std::string::npos) end = text.size();
      out.insert(out.end(), text.begin() + i + 1, text.begin() + end);
      i = end;
      continue;
    }
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

// "04 00 0a": two lower-case digits a byte, one blank between bytes.
inline std::string ToHex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace dimsekit
