// Test support for byte layouts: byte vectors written as text, a buffer that
// records what is sent, and a buffer that serves a byte vector and fails
// past its end. Both are big endian, as an association's own buffer is.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dimsekit/coding/buffer.h>

namespace dimsekit {

namespace wire {

typedef std::vector<uint8_t> Bytes;

// "40 00 00 11 '1.2.840.10008.1.2'": hex pairs, and text in single quotes
// taken as its characters.
inline Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) end = text.size();
      out.insert(out.end(), text.begin() + i + 1, text.begin() + end);
      i = end + 1;
    } else if (std::isxdigit(static_cast<unsigned char>(c)) && i + 1 < text.size()) {
      out.push_back(static_cast<uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
      i += 2;
    } else {
      ++i;
    }
  }
  return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::string Show(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Records every SendRaw; has nothing to read.
class Capture : public Buffer {
 public:
  Bytes Sent;
  int Sends = 0;

  Capture() { ReadOrder = WriteOrder = BigEndian; }
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char* data, uint32_t count) override {
    Sent.insert(Sent.end(), data, data + count);
    ++Sends;
    return 1;
  }
};

// Serves bytes, then reports the end of its source.
inline std::unique_ptr<MemoryBuffer> Source(const Bytes& bytes) {
  uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  return std::unique_ptr<MemoryBuffer>(new MemoryBuffer(block, static_cast<uint32_t>(bytes.size()), 1, BigEndian));
}

// What is left unread in a source.
inline Bytes Rest(Buffer& source) {
  Bytes out(source.PendingIn);
  if (!out.empty()) source.Read(out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

// Writes a record through its Write and returns the bytes.
template <class Record>
Bytes Written(Record& record) {
  Capture capture;
  record.Write(capture);
  capture.Flush();
  return capture.Sent;
}

// Reads bytes into a fresh record with Read, then writes it again: what the
// reader kept is then compared with what was read. Fails the test when the
// read reports a fault or leaves bytes unread.
template <class Record>
Bytes ReadThenWritten(const Bytes& bytes) {
  auto source = Source(bytes);
  Record record;
  if (record.Read(*source) != 1 || source->PendingIn != 0) return Bytes();
  record.Size();
  return Written(record);
}

// One row of a byte-layout table.
struct LayoutRow {
  const char* Name;
  std::function<Bytes(uint32_t& size)> WriteIt;  // builds the record, runs Size (into size) and Write
  std::function<Bytes(const Bytes&)> ReadBack;    // reads the bytes into a fresh record and writes it
  Bytes Expected;
};

// Every row writes exactly its bytes, its Size counts them, and reading them
// back keeps every field.
template <size_t Count>
void CheckLayouts(const LayoutRow (&rows)[Count]) {
  for (const LayoutRow& row : rows) {
    SCOPED_TRACE(row.Name);
    uint32_t size = 0;
    Bytes bytes = row.WriteIt(size);
    EXPECT_EQ(Show(row.Expected), Show(bytes));
    EXPECT_EQ(row.Expected.size(), size);
    EXPECT_EQ(Show(row.Expected), Show(row.ReadBack(row.Expected)));
  }
}

}  // namespace wire

}  // namespace dimsekit
