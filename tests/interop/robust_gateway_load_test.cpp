// Load through one gateway: 32 associations at once through `dicom -fe`,
// each storing 20 distinct images, to storescp (one process per
// association). Every image must arrive exactly once, and each stored data
// set must equal the one sent, element for element.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/interop/robust_integrity.h"
#include "tests/tool/robust_peer.h"

namespace dimsekit {

using namespace robust;

namespace {

const int Associations = 32;
const int ImagesPerAssociation = 20;

std::string InstanceUID(int association, int image) {
  return "1.2.826.0.1.3680043.2.1143.77." + std::to_string(association + 1) + "." + std::to_string(image + 1);
}

// The sample CT with its own SOP Instance UID.
DICOMDataObject* Image(CodecService& codec, const std::string& instance) {
  // Reads the file anew on each call, so every caller gets an object of its own to delete, or null
  // when the load fails.
  DICOMDataObject* image = codec.LoadDICOMFile((std::string(TEST_DATA_DIR) + "/ct_explicit_little.dcm").c_str());
  if (image) image->SetString(0x0008, 0x0018, instance.c_str(), TypeUI, 0);
  return image;
}

// A directory that cannot be opened gives an empty list, just as an empty one does. The order is
// whatever readdir returns.
std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') files.push_back(directory + "/" + entry->d_name);
    closedir(dir);
  }
  return files;
}

}  // namespace

TEST(RobustGatewayLoad, ThirtyTwoAssociationsOfTwentyImagesArriveOnceAndIntact) {
  if (!HaveProgram("storescp")) GTEST_SKIP() << "DCMTK is not installed";
  MachineLock returnPorts("gateway-return-ports");
  std::string received = MakeTempDir("gateway-load");
  BackgroundProgram archive, gateway;
  int archivePort = FreePort();
  ASSERT_TRUE(archive.Start({"storescp", "--fork", "-aet", "ARCHIVE", "-od", received, std::to_string(archivePort)}));
  ASSERT_TRUE(WaitForPort(archivePort, 10));
  int gatewayPort = FreePort();
  ASSERT_TRUE(gateway.Start({DICOM_BINARY, "-fe", std::to_string(gatewayPort), "127.0.0.1", std::to_string(archivePort)},
                            DIMSEKIT_BUILD_DIR));
  ASSERT_TRUE(WaitForPort(gatewayPort, 10));

  // What was sent, by SOP Instance UID.
  std::map<std::string, std::string> sent;
  // Guards sent while the threads run; after the joins it is read without the lock.
  std::mutex sentLock;
  std::atomic<int> answered{0};
  std::vector<std::thread> users;
  for (int a = 0; a < Associations; ++a) {
    // a is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    users.emplace_back([&, a] {
      PDU_Service pdu;
      // A thread that gives up here or below reports nothing itself: its images are missing from
      // answered, so one failed connection leaves 620 of 640.
      if (!ConnectTo(pdu, gatewayPort, {CTImageStorageUID})) return;
      for (int i = 0; i < ImagesPerAssociation; ++i) {
        std::string instance = InstanceUID(a, i);
        std::unique_ptr<DICOMDataObject> image(Image(pdu, instance));
        // A second copy, because CanonicalBytes empties the object it encodes and image must still
        // be whole for the store.
        std::unique_ptr<DICOMDataObject> copy(Image(pdu, instance));
        if (!image || !copy) return;
        {
          std::lock_guard<std::mutex> hold(sentLock);
          // Recorded before the store, so an image that is sent but not answered is still looked
          // for among the arrivals.
          sent[instance] = CanonicalBytes(copy.get());
        }
        if (StoreWorks(pdu, image.get(), CTImageStorageUID, instance.c_str(), static_cast<uint16_t>(i + 1))) ++answered;
      }
      pdu.Close();
    });
  }
  for (std::thread& user : users) user.join();
  EXPECT_EQ(answered.load(), Associations * ImagesPerAssociation);

  // storescp writes each file as it arrives; give the last ones a moment.
  std::vector<std::string> files;
  // Polls for about ten seconds at most, and stops early once there are as many files as images
  // recorded.
  for (int wait = 0; wait < 100; ++wait) {
    files = FilesIn(received);
    if (files.size() >= sent.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The count says nothing of whether the last file is complete, or whether a surplus one follows,
  // hence the pause and a fresh listing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  files = FilesIn(received);
  EXPECT_EQ(files.size(), static_cast<size_t>(Associations * ImagesPerAssociation));
  std::map<std::string, int> arrivals;
  LinklessCodec codec;
  for (const std::string& file : files) {
    std::unique_ptr<DICOMDataObject> stored(codec.LoadDICOMFile(file.c_str()));
    ASSERT_NE(stored, nullptr) << file;
    // Must come before CanonicalBytes, which drains stored and the UID with it.
    char* instance = stored->CopyText(0x0008, 0x0018, 64);
    ASSERT_NE(instance, nullptr) << file;
    std::string uid(instance);
    std::free(instance);
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
    ++arrivals[uid];
    auto expected = sent.find(uid);
    ASSERT_NE(expected, sent.end()) << "unexpected image " << uid;
    std::string bytes = CanonicalBytes(stored.get());
    EXPECT_EQ(Hash(bytes), Hash(expected->second)) << uid << " differs";
  }
  // Indexing adds a zero for a UID that never arrived, so a lost image fails as 0 and a doubled
  // one as 2.
  for (const auto& entry : sent) EXPECT_EQ(arrivals[entry.first], 1) << entry.first;
  std::printf("LOAD gateway: %d associations x %d images, %zu files compared\n", Associations, ImagesPerAssociation,
              files.size());
}

}  // namespace dimsekit
