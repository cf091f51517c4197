// What the dimsekit tables send and talk to: small CT files written with
// the toolkit, and a scripted storage provider on a loopback association
// that answers each C-STORE with the status a test chose for its SOP
// Instance UID (0000H otherwise), and can end the association after a
// number of stores.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/dimse/loopback.h"
#include "tests/support/linkless_codec.h"
#include "tests/support/sample_ct.h"
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/dimse/uid_elements.h>

namespace dimsekit {

namespace clipeers {

// "1.2.999.7.4112.2.58.6093.17.9.<n>": the instance UID of sample n.
inline std::string SampleUID(int n) { return "1.2.999.7.4112.2.58.6093.17.9." + std::to_string(n); }

// Writes a 4 x 4 CT in transferSyntax as path, instance SampleUID(n). True when written.
inline bool WriteSample(const std::string& path, int n, const char* transferSyntax = "1.2.840.10008.1.2.1") {
  sample_ct::Shape shape;
  shape.TransferSyntax = transferSyntax;
  shape.Rows = shape.Columns = 4;
  std::string uid = SampleUID(n);
  shape.InstanceUID = uid.c_str();
  std::unique_ptr<DICOMObject> object(sample_ct::Build(shape));
  LinklessCodec codec;
  return codec.SaveDICOMFile(path.c_str(), Part10Format, object.get());
}

struct StoreAnswer {
  uint16_t Status;
  std::string ErrorComment;
};

// CT storage that answers as answers say, counting the stores it took.
class ScriptedStorage : public CTStorage {
 public:
  std::map<std::string, StoreAnswer> Answers;  // by SOP Instance UID
  std::atomic<int> Stores{0};
  std::string LastComment;

  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service*) override {
    ++Stores;
    UID instance;
    UIDFromVR(instance, dataSet->GetVR(0x0008, 0x0018));
    auto found = Answers.find(instance.GetBuffer());
    LastComment = found == Answers.end() ? "" : found->second.ErrorComment;
    return found == Answers.end() ? 0x0000 : found->second.Status;
  }
  const char* GetErrorComment() override { return LastComment.c_str(); }
};

// Serves one association with storage; after endAfter stores (0: never)
// the connection is reset, as a peer that crashed.
inline void ServeStores(PDU_Service& pdu, ScriptedStorage& storage, int endAfter = 0) {
  ServeCommands(pdu, [&storage, endAfter](PDU_Service& p, DICOMCommandObject& command) {
    DICOMDataObject dataSet;
    if (endAfter && storage.Stores == endAfter) {
      ResetConnection(p.Link);
      return false;
    }
    return storage.Read(&p, &command, &dataSet) != 0;
  });
}

}  // namespace clipeers

}  // namespace dimsekit
