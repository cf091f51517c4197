// The folder storage provider on loopback associations: each received
// object becomes one Part-10 file named by its SOP Instance UID when that
// is a valid UID, with the meta group of its arrival (context syntax,
// calling title); duplicates go beside or replace; a failed write is
// answered with its failure status and Error Comment and leaves nothing;
// and threads keeping the same UIDs at once leave every object whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/coding/file_size_limit.h"
#include "tests/dimse/test_providers.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/folder_storage.h>

namespace dimsekit {

namespace {

const char* const ExplicitLittleUID = "1.2.840.10008.1.2.1";

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

bool IsDrawnName(const std::string& name) { return name.rfind("unnamed-", 0) == 0; }

// A provider that also accepts explicit VR little endian, so that the
// context, not a default, decides the syntax of the file.
class ExplicitAcceptor : public PDU_Service {
 public:
  int AcceptTransferSyntax(TransferSyntax& syntax) override {
    return std::strcmp(syntax.UID.GetBuffer(), ExplicitLittleUID) == 0 || PDU_Service::AcceptTransferSyntax(syntax);
  }
};
class ExplicitRequester : public PDU_Service {
 public:
  int AddTransferSyntaxes(PresentationContext& context) override {
    TransferSyntax only{UID(ExplicitLittleUID)};
    context.AddTransferSyntax(only);
    return 1;
  }
};

LoopbackProvider::Serve ServeFolder(FolderStorage& store) {
  return [&store](PDU_Service& pdu) {
    ServeCommands(pdu, [&store](PDU_Service& link, DICOMCommandObject& command) {
      DICOMDataObject dataSet;
      return store.Read(&link, &command, &dataSet) != 0;
    });
  };
}

// A CT or MR image whose SOP Instance UID is instance, padded to even
// length as it travels.
DICOMDataObject* Image(const char* sopClass, std::string instance, const char* patientID = "P1") {
  if (instance.size() % 2) instance += '\0';
  DICOMDataObject* image = MakeImage(sopClass, "1.2.3", patientID, "1.2.826.0.1.3680043.2.1125.1");
  VR probe;
  probe.Group = 0x0008;
  probe.Element = 0x0018;
  image->DeleteVR(&probe);
  image->Push(MakeVR(0x0008, 0x0018, instance, TypeUI));
  return image;
}

// Sends image as a C-STORE-RQ of its class and returns the response (empty
// when none came).
DICOMCommandObject* Store(PDU_Service& user, const char* sopClass, DICOMDataObject* image) {
  FixedUID<CStoreRQ> request(sopClass);
  if (!request.Write(&user, image)) return nullptr;
  DICOMCommandObject* response = new DICOMCommandObject;
  if (!user.Read(response)) {
    delete response;
    return nullptr;
  }
  return response;
}

}  // namespace

TEST(InstanceFileName, OnlyAValidUIDNamesAFile) {
  const std::string longest = "1." + std::string(62, '9');
  const struct Row {
    const char* name;
    std::string value;
    std::string expected;  // empty: no valid UID, a drawn name instead
  } rows[] = {
      {"a UID", "1.2.840.113619.2.55.3", "1.2.840.113619.2.55.3"},
      {"its NUL pad", std::string("1.2.3\0", 6), "1.2.3"},
      {"a space pad", "1.2.34 ", "1.2.34"},
      {"one component", "7", "7"},
      {"leading zeros, which some equipment sends", "1.02.003", "1.02.003"},
      {"64 characters", longest, longest},
      {"empty", "", ""},
      {"only a pad", std::string("\0\0", 2), ""},
      {"a parent folder", "..", ""},
      {"a path", "../../etc/passwd", ""},
      {"a slash", "1.2/3", ""},
      {"the root", "/", ""},
      {"a line feed", "1.2\n3", ""},
      {"an inner NUL", std::string("1.2\0.3", 6), ""},
      {"65 characters", longest + "9", ""},
      {"an empty component", "1..2", ""},
      {"a leading dot", ".1.2", ""},
      {"a trailing dot", "1.2.", ""},
      {"letters", "1.2.abc", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VR* vr = MakeVR(0x0008, 0x0018, row.value);
    char name[StoredNameCapacity];
    EXPECT_EQ(InstanceFileName(vr, name), !row.expected.empty());
    delete vr;
    EXPECT_EQ(std::string(name), row.expected);
  }
  char name[StoredNameCapacity];
  EXPECT_FALSE(InstanceFileName(nullptr, name));
}

TEST(FolderStorage, KeepsEachObjectWithTheMetaGroupOfItsArrival) {
  std::string dir = MakeTempDir("dimsekit_folder") + "/incoming";
  FolderStorage store;
  ASSERT_EQ(store.Open(dir.c_str()), 1) << store.FailureReason();
  LoopbackProvider loop(ServeFolder(store), [] { return new ExplicitAcceptor; });
  ExplicitRequester user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {CTStorageUID, MRStorageUID}, "MODALITY"));

  DICOMDataObject* image = Image(CTStorageUID, "1.2.3.4.5");
  std::vector<ElementRow> sent = Rows(image);
  CTStorage sender;
  EXPECT_EQ(sender.Write(&user, image), 1);
  delete image;
  // The same instance again, and an MR image whose UID would climb out.
  image = Image(CTStorageUID, "1.2.3.4.5", "P2");
  EXPECT_EQ(sender.Write(&user, image), 1);
  delete image;
  image = Image(MRStorageUID, "../../escaped");
  std::unique_ptr<DICOMCommandObject> response(Store(user, MRStorageUID, image));
  delete image;
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetUInt16(0x0000, 0x0900), SuccessStatus);
  EXPECT_EQ(response->GetVR(0x0000, 0x0902), nullptr) << "no Error Comment on success";
  user.Close();
  loop.Finish();

  std::vector<std::string> names = NamesIn(dir);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "1.2.3.4.5");
  EXPECT_EQ(names[1], "1.2.3.4.5_2");
  EXPECT_TRUE(IsDrawnName(names[2])) << names[2];
  EXPECT_FALSE(std::filesystem::exists(dir + "/../../escaped"));

  PDU_Service codec;
  std::unique_ptr<DICOMDataObject> kept(codec.LoadDICOMFile((dir + "/1.2.3.4.5").c_str()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(TextOf(kept.get(), 0x0002, 0x0002), CTStorageUID);
  EXPECT_EQ(TextOf(kept.get(), 0x0002, 0x0003), "1.2.3.4.5");
  EXPECT_EQ(TextOf(kept.get(), 0x0002, 0x0010), ExplicitLittleUID) << "the syntax of the context it came on";
  EXPECT_EQ(TextOf(kept.get(), 0x0002, 0x0012), DefaultImplementationClassUID);
  EXPECT_EQ(TextOf(kept.get(), 0x0002, 0x0013), DefaultImplementationVersion);
  EXPECT_EQ(TextOf(kept.get(), 0x0002, 0x0016), "MODALITY");
  std::vector<ElementRow> rows = Rows(kept.get());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const ElementRow& row) { return row.Group == 0x0002; }),
             rows.end());
  EXPECT_EQ(rows, sent);
  kept.reset(codec.LoadDICOMFile((dir + "/1.2.3.4.5_2").c_str()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(TextOf(kept.get(), 0x0010, 0x0020), "P2");
  std::filesystem::remove_all(std::filesystem::path(dir).parent_path());
}

TEST(FolderStorage, ReplacingDuplicatesKeepsOneFilePerInstance) {
  std::string dir = MakeTempDir("dimsekit_folder");
  FolderStorage store;
  store.ReplaceDuplicates = 1;
  ASSERT_EQ(store.Open(dir.c_str()), 1);
  for (const char* patient : {"FIRST", "SECOND"}) {
    DICOMDataObject* image = Image(CTStorageUID, "1.2.9", patient);
    StoreOutcome outcome;
    EXPECT_EQ(store.Keep(image, nullptr, outcome), SuccessStatus);
    EXPECT_STREQ(outcome.FileName, "1.2.9");
    delete image;
  }
  DICOMDataObject* image = Image(CTStorageUID, "1.2.9", "LAST");
  EXPECT_EQ(store.HandleStore(image, nullptr), SuccessStatus);
  delete image;
  EXPECT_STREQ(store.Last().FileName, "1.2.9");
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"1.2.9"});
  PDU_Service codec;
  std::unique_ptr<DICOMDataObject> kept(codec.LoadDICOMFile((dir + "/1.2.9").c_str()));
  ASSERT_TRUE(kept);
  EXPECT_EQ(TextOf(kept.get(), 0x0010, 0x0020), "LAST");
  // Drawn names never replace: two objects without a usable UID are two files.
  for (int i = 0; i < 2; ++i) {
    image = Image(CTStorageUID, "");
    EXPECT_EQ(store.HandleStore(image, nullptr), SuccessStatus);
    delete image;
  }
  EXPECT_EQ(NamesIn(dir).size(), 3u);
  std::filesystem::remove_all(dir);
}

TEST(FolderStorage, FailedWriteIsAnsweredAsAFailureWithItsCauseAndLeavesNothing) {
  std::string dir = MakeTempDir("dimsekit_folder");
  FolderStorage store;
  ASSERT_EQ(store.Open(dir.c_str()), 1);
  LoopbackProvider loop(ServeFolder(store));
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {CTStorageUID}));

  std::unique_ptr<DICOMCommandObject> response;
  {
    // Writes past a few bytes fail (EFBIG), as on a disk that is full for this file.
    FileSizeLimit limit(200);
    DICOMDataObject* image = Image(CTStorageUID, "1.2.3.4.7");
    response.reset(Store(user, CTStorageUID, image));
    delete image;
  }
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetUInt16(0x0000, 0x0900), ProcessingFailureStatus);
  EXPECT_EQ(TextOf(response.get(), 0x0000, 0x0902), "write failed: File too large");
  EXPECT_EQ(TextOf(response.get(), 0x0000, 0x1000), "1.2.3.4.7");
  EXPECT_TRUE(NamesIn(dir).empty());

  // The folder taken away under the provider: the create fails.
  std::filesystem::remove_all(dir);
  DICOMDataObject* image = Image(CTStorageUID, "1.2.3.4.8");
  CTStorage sender;
  EXPECT_EQ(sender.Write(&user, image), 0);
  delete image;
  EXPECT_EQ(sender.ResponseStatus, ProcessingFailureStatus);
  user.Close();
  loop.Finish();
  EXPECT_STREQ(store.Last().ErrorComment, "create failed: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir));

  FolderStorage unopened;
  image = Image(CTStorageUID, "1.2.3");
  EXPECT_EQ(unopened.HandleStore(image, nullptr), ProcessingFailureStatus);
  delete image;
  EXPECT_STREQ(unopened.GetErrorComment(), "no storage folder is open");
}

TEST(FolderStorage, OpenRefusesWhatIsNoWritableFolderAndClearsLeftovers) {
  std::string dir = MakeTempDir("dimsekit_folder");
  ASSERT_TRUE(WriteFile(dir + "/file", "x"));
  FolderStorage store;
  EXPECT_EQ(store.Open((dir + "/file").c_str()), 0);
  EXPECT_STREQ(store.FailureReason(), "Not a directory");
  ASSERT_TRUE(WriteFile(dir + "/" + TemporaryFilePrefix + "77-1", "half"));
  EXPECT_EQ(store.Open(dir.c_str()), 1);
  EXPECT_EQ(store.LeftoversRemoved(), 1u);
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"file"});
  std::filesystem::remove_all(dir);
}

// Eight threads keep 50 objects each into one folder at once, drawing their
// SOP Instance UIDs from ten: every store is a file of its own, whole, and
// holds the object that store was given.
TEST(FolderStorageConcurrency, SimultaneousStoresOfOneUIDLeaveEveryObjectWhole) {
  std::string dir = MakeTempDir("dimsekit_folder");
  FolderStorage store;
  ASSERT_EQ(store.Open(dir.c_str()), 1);
  const int Threads = 8, PerThread = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < PerThread; ++i) {
        std::string marker = std::to_string(t) + "-" + std::to_string(i);
        DICOMDataObject* image = Image(CTStorageUID, "1.2.826.0.1." + std::to_string(i % 10), marker.c_str());
        image->Push(MakeVR(0x0019, 0x1010, std::string(20000, static_cast<char>('A' + t)), TypeOB));
        StoreOutcome outcome;
        if (store.Keep(image, nullptr, outcome) != SuccessStatus) ++failures;
        delete image;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  std::vector<std::string> names = NamesIn(dir);
  EXPECT_EQ(names.size(), static_cast<size_t>(Threads * PerThread));
  std::set<std::string> markers;
  PDU_Service codec;
  for (const std::string& name : names) {
    std::unique_ptr<DICOMDataObject> kept(codec.LoadDICOMFile((dir + "/" + name).c_str()));
    ASSERT_TRUE(kept) << name;
    std::string marker = TextOf(kept.get(), 0x0010, 0x0020);
    VR* payload = kept->GetVR(0x0019, 0x1010);
    ASSERT_TRUE(payload && payload->Length == 20000) << name;
    EXPECT_EQ(static_cast<const char*>(payload->Data)[19999], 'A' + (marker[0] - '0')) << name;
    EXPECT_EQ(name.substr(0, name.find('_')), "1.2.826.0.1." + std::to_string(std::stoi(marker.substr(2)) % 10));
    markers.insert(marker);
  }
  EXPECT_EQ(markers.size(), static_cast<size_t>(Threads * PerThread)) << "every store is kept once";
  std::filesystem::remove_all(dir);
}

}  // namespace dimsekit
