// Test support for byte layouts: a buffer that serves a byte vector and
// fails past its end, and tables of records checked against exact bytes.
// Buffers are big endian, as an association's own buffer is.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "tests/support/bytes.h"
#include "tests/support/capture_buffer.h"
#include <dimsekit/coding/buffer.h>

namespace dimsekit {

namespace wire {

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
  CaptureBuffer capture(BigEndian);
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
    EXPECT_EQ(ToHex(row.Expected), ToHex(bytes));
    EXPECT_EQ(row.Expected.size(), size);
    EXPECT_EQ(ToHex(row.Expected), ToHex(row.ReadBack(row.Expected)));
  }
}

}  // namespace wire

}  // namespace dimsekit
