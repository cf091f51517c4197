// Small provider applications built the way an application uses the
// service classes: by deriving from them and filling in the hooks.
//   KeepingStorage<Base>  a storage provider that keeps every received object in memory
//   EchoStoreProvider     verification + storage for any SOP class
//   MemoryArchive         a few in-memory objects with query and retrieve providers over them
//   Rendezvous            a provider and its user meeting at a known response
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/dimse/command_inspection.h"
#include "tests/dimse/loopback.h"
#include <dimsekit/dimse/generic_storage.h>
#include <dimsekit/dimse/run_time_class_storage.h>
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/dimse/uid_elements.h>

namespace dimsekit {

// A deep-enough copy of a flat data set (sequence items are not copied).
inline DICOMDataObject* CopyDataSet(DICOMDataObject* source) {
  auto copy = std::make_unique<DICOMDataObject>();
  std::vector<VR*> taken;
  while (std::unique_ptr<VR> vr{source->Pop()}) {
    if (vr->Element == 0x0000) continue;
    copy->Push(CloneVR(vr.get()));
    taken.push_back(vr.release());
  }
  for (VR* vr : taken) source->Push(vr);
  return copy.release();
}

// Text value of an element with trailing spaces and zeros cut, "" when absent.
inline std::string TextOf(DICOMObject* object, uint16_t group, uint16_t element) {
  VR* vr = object->GetVR(group, element);
  if (!vr || !vr->Data) return "";
  std::string text(static_cast<const char*>(vr->Data), vr->Length);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Keeps each received data set; answers with the scripted statuses in turn
// (0000H once the script is used up).
template <class Base>
class KeepingStorage : public Base {
 public:
  std::vector<DICOMDataObject*> Kept;
  std::vector<uint16_t> Statuses;

  ~KeepingStorage() override {
    for (DICOMDataObject* data : Kept) delete data;
  }

  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service*) override {
    auto kept = std::make_unique<DICOMDataObject>();
    while (std::unique_ptr<VR> vr{dataSet->Pop()})
      if (kept->Push(vr.get())) vr.release();
    Kept.push_back(kept.release());  // deleted with this provider
    size_t index = Kept.size() - 1;
    return index < Statuses.size() ? Statuses[index] : 0x0000;
  }
};

// Answers C-ECHO and C-STORE of any SOP class until the association ends.
class EchoStoreProvider {
 public:
  Verification Echo;
  KeepingStorage<GenericStorage> Store;
  int Unanswered = 0;

  void Serve(PDU_Service& pdu) {
    ServeCommands(
        pdu,
        [this](PDU_Service& link, DICOMCommandObject& command) {
          if (Echo.Read(&link, &command)) return true;
          DICOMDataObject dataSet;
          return Store.Read(&link, &command, &dataSet) != 0;
        },
        &Unanswered);
  }
};

// Tags of a small study-level archive record.
const uint16_t G08 = 0x0008, G10 = 0x0010, G20 = 0x0020;
const uint16_t SOPClassUIDTag = 0x0016, SOPInstanceUIDTag = 0x0018, StudyDateTag = 0x0020, LevelTag = 0x0052;
const uint16_t PatientNameTag = 0x0010, PatientIDTag = 0x0020, StudyInstanceUIDTag = 0x000D;

// One image of the archive: class, instance, patient and study.
inline DICOMDataObject* MakeImage(const char* sopClass, const char* instance, const char* patientID,
                                  const char* studyUID, const char* studyDate = "20240101") {
  DICOMDataObject* image = new DICOMDataObject;
  image->SetString(G08, SOPClassUIDTag, sopClass, TypeUI, 0);
  image->SetString(G08, SOPInstanceUIDTag, instance, TypeUI, 0);
  image->SetString(G08, StudyDateTag, studyDate, TypeDA, 1);
  image->SetString(G10, PatientNameTag, "DOE^JOHN", TypePN, 1);
  image->SetString(G10, PatientIDTag, patientID, TypeLO, 1);
  image->SetString(G20, StudyInstanceUIDTag, studyUID, TypeUI, 0);
  return image;
}

// A study-level identifier for the studies of patientID.
inline DICOMDataObject* StudyIdentifier(const char* patientID) {
  DICOMDataObject* identifier = new DICOMDataObject;
  identifier->SetString(0x0008, 0x0052, "STUDY", TypeCS, 1);
  identifier->SetString(0x0010, 0x0020, patientID, TypeLO, 1);
  identifier->Push(new VR(0x0020, 0x000D, 0, 0));
  return identifier;
}

// Makes a provider meet the user's message at a known point: at step 1 of
// its responses (preparing result 1 or fetching object 1: step 0 is already
// answered, and the peer was last watched before step 1), it lets the user
// go on and waits (bounded) until the user's next message has arrived, so
// that the watch before step 2 finds it.
struct Rendezvous {
  std::atomic<bool> Reached{false};

  void AtSecondResult(PDU_Service* pdu, int index) {
    if (index != 1) return;
    Reached = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pdu->IncomingWaiting() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  bool WaitUntilReached() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Reached && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Reached;
  }
};

// Elements of a received identifier that are no keys: the level, and the
// transfer syntax (0002,0010) that the association notes in every received object.
inline bool IsKey(const ElementRow& row) {
  return row.Group != 0x0002 && !(row.Group == G08 && row.Element == LevelTag);
}

// A record matches when every key of the identifier with a value other
// than "*" holds that value in the record.
inline bool Matches(DICOMDataObject* record, DICOMDataObject* identifier) {
  for (const ElementRow& key : Rows(identifier)) {
    if (!IsKey(key)) continue;
    std::string wanted = key.Value;
    while (!wanted.empty() && (wanted.back() == ' ' || wanted.back() == '\0')) wanted.pop_back();
    if (wanted.empty() || wanted == "*") continue;
    if (TextOf(record, key.Group, key.Element) != wanted) return false;
  }
  return true;
}

// The identifier's keys filled from record; the level is left to LevelText.
inline DICOMDataObject* Answer(DICOMDataObject* record, DICOMDataObject* identifier) {
  DICOMDataObject* answer = new DICOMDataObject;
  for (const ElementRow& key : Rows(identifier)) {
    if (!IsKey(key)) continue;
    VR* value = record->GetVR(key.Group, key.Element);
    answer->Push(value ? CloneVR(value) : new VR(key.Group, key.Element, 0, 0));
  }
  return answer;
}

// In-memory images with a study-root query provider and a retrieve
// provider over them. Destinations are known by title.
class MemoryArchive {
 public:
  std::vector<DICOMDataObject*> Images;

  ~MemoryArchive() {
    for (DICOMDataObject* image : Images) delete image;
  }

  class Query : public StudyRootQuery {
   public:
    explicit Query(MemoryArchive& archive) : archive_(archive) { LevelText = "STUDY"; }
    int Accept = 1;  // AcceptQuery's answer
    int Collect = 1;  // whether CollectResults succeeds
    std::function<void(PDU_Service*, int)> OnPrepare;  // called with the result's index

    int AcceptQuery(PDU_Service*, DICOMCommandObject*, DICOMDataObject*) override { return Accept; }
    int CollectResults(DICOMDataObject* identifier, Array<DICOMDataObject*>& results) override {
      if (!Collect) return 0;
      // One answer per study.
      std::vector<std::string> studies;
      for (DICOMDataObject* image : archive_.Images) {
        std::string study = TextOf(image, G20, StudyInstanceUIDTag);
        if (!Matches(image, identifier) || std::find(studies.begin(), studies.end(), study) != studies.end())
          continue;
        studies.push_back(study);
        results.Add(Answer(image, identifier));
      }
      return 1;
    }
    int PrepareResult(PDU_Service* pdu, DICOMCommandObject*, DICOMDataObject*) override {
      if (OnPrepare) OnPrepare(pdu, prepared_);
      ++prepared_;
      return 1;
    }

   private:
    MemoryArchive& archive_;
    int prepared_ = 0;
  };

  class Retrieve : public StudyRootRetrieve {
   public:
    explicit Retrieve(MemoryArchive& archive) : archive_(archive) {}
    int Accept = 1;
    int Collect = 1;
    std::vector<int> RefusedFetches;             // 0-based calls of FetchObject that fail
    std::map<std::string, std::string> Ports;    // destination title -> port on 127.0.0.1
    std::vector<std::string> ResolvedTitles;     // every title ResolveDestination was given
    RunTimeClassStorage Storage;                 // sends the fetched copies
    // Called with the requester's association and the 0-based call of FetchObject.
    std::function<void(PDU_Service*, int)> OnFetch;
    // Entries name their object in a private element instead of (0008,0018).
    bool EntriesWithoutInstance = false;

    int AcceptRetrieve(PDU_Service* pdu, DICOMCommandObject*, DICOMDataObject*) override {
      requester_ = pdu;
      return Accept;
    }
    int CollectObjects(DICOMDataObject* identifier, Array<DICOMDataObject*>& entries) override {
      if (!Collect) return 0;
      for (DICOMDataObject* image : archive_.Images) {
        if (!Matches(image, identifier)) continue;
        DICOMDataObject* entry = new DICOMDataObject;
        entry->Push(CloneVR(image->GetVR(G08, SOPClassUIDTag)));
        VR* instance = CloneVR(image->GetVR(G08, SOPInstanceUIDTag));
        if (EntriesWithoutInstance) instance->Group = PrivateInstanceGroup;
        entry->Push(instance);
        entries.Add(entry);
      }
      return 1;
    }
    int FetchObject(DICOMDataObject* entry, DICOMDataObject*& dataSet, StandardStorage*& storage) override {
      int call = fetches_++;
      if (OnFetch) OnFetch(requester_, call);
      if (std::find(RefusedFetches.begin(), RefusedFetches.end(), call) != RefusedFetches.end()) return 0;
      std::string instance = TextOf(entry, EntriesWithoutInstance ? PrivateInstanceGroup : G08, SOPInstanceUIDTag);
      for (DICOMDataObject* image : archive_.Images) {
        if (TextOf(image, G08, SOPInstanceUIDTag) != instance) continue;
        dataSet = CopyDataSet(image);
        Storage.SetUID(dataSet);
        storage = &Storage;
        return 1;
      }
      return 0;
    }
    int ResolveDestination(const char* destination, char* callingTitle, char* host, char* port) override {
      ResolvedTitles.push_back(destination);
      // Titles usually arrive space padded.
      std::string title(destination);
      while (!title.empty() && title.back() == ' ') title.pop_back();
      auto known = Ports.find(title);
      if (known == Ports.end()) return 0;
      std::snprintf(callingTitle, ResolvedTitleBytes, "%s", "ARCHIVE");
      std::snprintf(host, ResolvedHostBytes, "%s", LoopbackHost);
      std::snprintf(port, ResolvedPortBytes, "%s", known->second.c_str());
      return 1;
    }

   private:
    static const uint16_t PrivateInstanceGroup = 0x0009;
    MemoryArchive& archive_;
    int fetches_ = 0;
    PDU_Service* requester_ = nullptr;
  };

  Query Find{*this};
  Retrieve Move{*this};
  Verification Echo;
  int Unanswered = 0;

  // Offers every command to the echo, query and retrieve providers.
  void Serve(PDU_Service& pdu) {
    ServeCommands(
        pdu,
        [this](PDU_Service& link, DICOMCommandObject& command) {
          return Echo.Read(&link, &command) || Find.Read(&link, &command) || Move.Read(&link, &command);
        },
        &Unanswered);
  }
};

// Images of patient P1 in distinct studies, and one of P2.
inline void FillArchive(MemoryArchive& archive, int studies) {
  for (int i = 1; i <= studies; ++i) {
    std::string n = std::to_string(i);
    archive.Images.push_back(MakeImage(CTStorageUID, ("1.2.3.1." + n).c_str(), "P1", ("1.2.3.100." + n).c_str()));
  }
  archive.Images.push_back(MakeImage(CTStorageUID, "1.2.3.9.1", "P2", "1.2.3.900"));
}

}  // namespace dimsekit
