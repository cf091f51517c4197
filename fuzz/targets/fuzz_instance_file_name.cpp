// The name a kept object's file gets from the SOP Instance UID a peer
// sent (FolderStorage, dimsekit receive): any value either gives no name
// or a name of digits and dots only, without an empty component, that
// fits its capacity, so no value ever names a path outside the folder.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include <dimsekit/dimse/folder_storage.h>
#include <dimsekit/model/vr.h>

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  VR instance(0x0008, 0x0018, static_cast<uint32_t>(size), size ? 1 : 0);
  if (size) std::memcpy(instance.Data, data, size);
  char name[StoredNameCapacity];
  std::memset(name, 'x', sizeof name);
  if (!InstanceFileName(&instance, name)) return 0;
  const size_t length = strnlen(name, sizeof name);
  if (length == 0 || length == sizeof name) std::abort();
  for (size_t i = 0; i < length; ++i) {
    const bool dot = name[i] == '.';
    if (!dot && (name[i] < '0' || name[i] > '9')) std::abort();
    if (dot && (i == 0 || i + 1 == length || name[i - 1] == '.')) std::abort();
  }
  return 0;
}
