// The user information item of an association request as the acceptor
// reads it: maximum length, implementation class UID and version name, SCP/SCU
// role selection (the last one kept) and any other sub-item, which ends the
// read. What was kept is then written and read again: the second read must
// succeed and keep the same values, and a role selection kept whole must
// come back the same through its own Write and Read.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "tests/support/capture_buffer.h"
#include <dimsekit/net/user_information.h>

using namespace dimsekit;

namespace {

MemoryBuffer* SourceOf(const uint8_t* data, size_t size) {
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);
  return new MemoryBuffer(copy, static_cast<uint32_t>(size), 1, BigEndian);
}

template <class Record>
Bytes WrittenOf(Record& record) {
  CaptureBuffer capture(BigEndian);
  record.Write(capture);
  capture.Flush();
  return capture.Sent;
}

bool SameText(const UID& a, const UID& b) {
  return a.Length == b.Length && std::memcmp(a.GetBuffer(), b.GetBuffer(), a.Length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  std::unique_ptr<MemoryBuffer> source(SourceOf(data, size));
  UserInformation info;
  info.Read(*source);
  info.Size();
  Bytes written = WrittenOf(info);

  std::unique_ptr<MemoryBuffer> again(SourceOf(written.data(), written.size()));
  UserInformation reread;
  if (reread.Read(*again) != 1 || again->PendingIn != 0) std::abort();
  if (reread.MaximumLength.Get() != info.MaximumLength.Get()) std::abort();
  if (!SameText(reread.ImplementationClassUID.UID, info.ImplementationClassUID.UID)) std::abort();
  if (!SameText(reread.ImplementationVersionName.UID, info.ImplementationVersionName.UID)) std::abort();

  RoleSelection& role = info.RoleSelection;
  if (role.UIDLength && role.UID.Length == role.UIDLength) {
    role.Size();
    Bytes roleBytes = WrittenOf(role);
    std::unique_ptr<MemoryBuffer> roleSource(SourceOf(roleBytes.data(), roleBytes.size()));
    RoleSelection back;
    if (back.Read(*roleSource) != 1 || !SameText(back.UID, role.UID) || back.SCURole != role.SCURole ||
        back.SCPRole != role.SCPRole)
      std::abort();
  }
  return 0;
}
