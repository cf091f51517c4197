// The user information item of an association request as the acceptor
// reads it: maximum length, implementation class UID and version name, SCP/SCU
// role selections (one per SOP class, at most MaximumRoleSelections) and
// any other sub-item, which ends the read. What was kept is then written and
// read again: the second read must succeed and keep the same values, the
// role selections (when none was cut) the same in the same order.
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
  if (info.RoleSelections.size() > MaximumRoleSelections) std::abort();
  // Role UIDs cut to 64 characters may fall together on the second read.
  bool rolesWhole = true;
  for (const RoleSelection& role : info.RoleSelections) rolesWhole = rolesWhole && role.UID.Length == role.UIDLength;
  info.Size();
  Bytes written = WrittenOf(info);

  std::unique_ptr<MemoryBuffer> again(SourceOf(written.data(), written.size()));
  UserInformation reread;
  if (reread.Read(*again) != 1 || again->PendingIn != 0) std::abort();
  if (reread.MaximumLength.Get() != info.MaximumLength.Get()) std::abort();
  if (!SameText(reread.ImplementationClassUID.UID, info.ImplementationClassUID.UID)) std::abort();
  if (!SameText(reread.ImplementationVersionName.UID, info.ImplementationVersionName.UID)) std::abort();
  if (!rolesWhole) return 0;
  if (reread.RoleSelections.size() != info.RoleSelections.size()) std::abort();
  for (size_t i = 0; i < info.RoleSelections.size(); ++i) {
    const RoleSelection& kept = info.RoleSelections[i];
    const RoleSelection& back = reread.RoleSelections[i];
    if (!SameText(back.UID, kept.UID) || back.SCURole != kept.SCURole || back.SCPRole != kept.SCPRole) std::abort();
  }
  return 0;
}
