// Integrity through the gateway: pydicom's uncompressed samples (those whose
// file names one of the three element syntaxes, or none) sent to `dicom -fe`,
// one association each, reach storescp, and every stored data set is element
// for element equal to the one sent. The gateway's associations use the
// toolkit's default negotiation, which offers and accepts implicit VR little
// endian only, so that is the syntax they travel in here; the other two are
// covered between the toolkit's own ends (robust_integrity_test).
// Compressed pixel data travels only in its own transfer syntax, which these
// contexts do not offer.
// storescp drops (FFFC,FFFC) data set trailing padding as it stores, so
// that element is left out of both sides.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <memory>

#include "tests/interop/robust_integrity.h"
#include "tests/tool/robust_peer.h"

namespace dimsekit {

using namespace robust;

namespace {

const char* const CorpusDirectory = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
const char* const CarrierClass = "1.2.840.10008.5.1.4.1.1.2";  // CT image storage: the samples travel as CT images
const char* const Syntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"};
const char* const RelayedSyntax = Syntaxes[0];  // what a plain PDU_Service accepts

std::vector<std::string> Files(const std::string& directory, const std::string& suffix) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name[0] != '.' && name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
        files.push_back(directory + "/" + name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool Uncompressed(DICOMObject* object) {
  char* text = object->CopyText(0x0002, 0x0010, 64);
  std::string uid = text ? text : "";
  std::free(text);
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
  if (uid.empty()) return true;
  for (const char* syntax : Syntaxes)
    if (uid == syntax) return true;
  return false;
}

std::string InstanceOf(DICOMObject* object) {
  char* text = object->CopyText(0x0008, 0x0018, 64);
  std::string uid = text ? text : "";
  std::free(text);
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
  return uid;
}

}  // namespace

TEST(RobustGatewayIntegrity, CorpusThroughTheGatewayArrivesEqual) {
  if (!HaveProgram("storescp")) GTEST_SKIP() << "DCMTK is not installed";
  std::vector<std::string> corpus = Files(CorpusDirectory, ".dcm");
  if (corpus.empty()) GTEST_SKIP() << "pydicom's sample files are not installed";
  MachineLock returnPorts("gateway-return-ports");
  // storescp stores what arrives implicit VR in implicit VR, with sequences
  // of defined length: only the dictionary tells those from plain values, so
  // both sides are read with it (the codecs fall back to GlobalRTC).
  ASSERT_TRUE(GlobalRTC.LoadFile(DIMSEKIT_BUILD_DIR "/dd.txt"));
  LinklessCodec codec;
  int number = 0, compared = 0;
  {
    const char* syntax = RelayedSyntax;
    SCOPED_TRACE(syntax);
    std::string received = MakeTempDir("gateway-integrity");
    BackgroundProgram archive, gateway;
    int archivePort = FreePort();
    ASSERT_TRUE(archive.Start({"storescp", "-aet", "ARCHIVE", "-od", received, std::to_string(archivePort)}));
    ASSERT_TRUE(WaitForPort(archivePort, 10));
    int gatewayPort = FreePort();
    ASSERT_TRUE(gateway.Start({DICOM_BINARY, "-fe", std::to_string(gatewayPort), "127.0.0.1",
                               std::to_string(archivePort)}, DIMSEKIT_BUILD_DIR));
    ASSERT_TRUE(WaitForPort(gatewayPort, 10));
    std::map<std::string, std::pair<std::string, std::string>> sent;  // instance -> (sample, canonical)
    for (const std::string& path : corpus) {
      OneSyntaxRequester requester(syntax);
      std::unique_ptr<DICOMDataObject> object(requester.LoadDICOMFile(path.c_str()));
      if (!object) continue;
      if (!Uncompressed(object.get())) {
        continue;
      }
      std::string instance = "1.2.826.0.1.3680043.2.1143.99." + std::to_string(++number);
      object->SetString(0x0008, 0x0016, CarrierClass, TypeUI, 0);
      object->SetString(0x0008, 0x0018, instance.c_str(), TypeUI, 0);
      std::unique_ptr<DICOMDataObject> copy(requester.LoadDICOMFile(path.c_str()));
      copy->SetString(0x0008, 0x0016, CarrierClass, TypeUI, 0);
      copy->SetString(0x0008, 0x0018, instance.c_str(), TypeUI, 0);
      sent[instance] = {path, CanonicalBytes(copy.get(), true)};
      ASSERT_TRUE(ConnectTo(requester, gatewayPort, {CarrierClass}));
      requester.Link.SetReceiveTimeout(10);
      EXPECT_TRUE(StoreWorks(requester, object.get(), CarrierClass, instance.c_str(), static_cast<uint16_t>(number)))
          << path;
      requester.Close();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::map<std::string, int> arrivals;
    for (const std::string& file : Files(received, "")) {
      std::unique_ptr<DICOMDataObject> stored(codec.LoadDICOMFile(file.c_str()));
      ASSERT_NE(stored, nullptr) << file;
      std::string instance = InstanceOf(stored.get());
      ++arrivals[instance];
      auto expected = sent.find(instance);
      if (expected == sent.end()) {
        ADD_FAILURE() << "unexpected " << file;
      } else {
        std::string bytes = CanonicalBytes(stored.get(), true);
        const std::string& want = expected->second.second;
        size_t at = 0;
        while (at < bytes.size() && at < want.size() && bytes[at] == want[at]) ++at;
        EXPECT_TRUE(bytes == want) << expected->second.first << " differs at byte " << at << " of " << want.size()
                                   << " (stored " << bytes.size() << ")";
        ++compared;
      }
      std::remove(file.c_str());
    }
    for (const auto& entry : sent) EXPECT_EQ(arrivals[entry.first], 1) << entry.second.first;
    std::remove(received.c_str());
  }
  std::printf("INTEGRITY gateway: %d data sets sent, %d stored files compared\n", number, compared);
}

}  // namespace dimsekit
