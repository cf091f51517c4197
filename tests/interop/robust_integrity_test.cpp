// Integrity over pydicom's sample corpus: every file the toolkit loads is
// carried through a file written in each of the three element syntaxes, and
// through an association whose one context was negotiated in each of them,
// and must come out element for element equal to what went in.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "tests/interop/robust_integrity.h"
#include "tests/tool/robust_peer.h"

namespace dimsekit {

using namespace robust;

namespace {

const char* const CorpusDirectory = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
const char* const CarrierClass = "1.2.840.10008.5.1.4.1.1.7";  // secondary capture: any data set travels on it
const char* const Syntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"};

struct Sample {
  std::string Path;
  std::string Canonical;
};

// The corpus files the toolkit loads, each with its canonical bytes.
std::vector<Sample> LoadableSamples(int& unloadable) {
  std::vector<std::string> paths;
  if (DIR* dir = opendir(CorpusDirectory)) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".dcm") paths.push_back(std::string(CorpusDirectory) + "/" + name);
    }
    closedir(dir);
  }
  std::sort(paths.begin(), paths.end());
  std::vector<Sample> samples;
  unloadable = 0;
  LinklessCodec codec;
  for (const std::string& path : paths) {
    std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(path.c_str()));
    if (!object) {
      ++unloadable;
      continue;
    }
    samples.push_back({path, CanonicalBytes(object.get())});
  }
  return samples;
}

// Accepts the three element syntaxes, in the requester's order.
class AnySyntaxAcceptor : public PDU_Service {
 public:
  int AcceptTransferSyntax(TransferSyntax& syntax) override {
    for (const char* uid : Syntaxes)
      if (std::strcmp(syntax.UID.GetBuffer(), uid) == 0) return 1;
    return 0;
  }
};

class IntegrityCorpus : public testing::Test {
 protected:
  void SetUp() override {
    samples_ = LoadableSamples(unloadable_);
    if (samples_.empty()) GTEST_SKIP() << "pydicom's sample files are not installed";
    for (const Sample& sample : samples_) {
      EXPECT_GT(sample.Canonical.size(), 16u) << sample.Path << " encodes to (almost) nothing";
      bytes_ += sample.Canonical.size();
    }
  }
  std::vector<Sample> samples_;
  int unloadable_ = 0;
  size_t bytes_ = 0;
};

}  // namespace

TEST_F(IntegrityCorpus, FilesWrittenInEverySyntaxReadBackEqual) {
  std::string dir = MakeTempDir("integrity");
  LinklessCodec codec;
  int compared = 0;
  for (const char* syntax : Syntaxes) {
    for (const Sample& sample : samples_) {
      SCOPED_TRACE(sample.Path + " as " + syntax);
      std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(sample.Path.c_str()));
      ASSERT_NE(object, nullptr);
      object->SetString(0x0002, 0x0010, syntax, TypeUI, 0);
      std::string written = dir + "/written.dcm";
      ASSERT_TRUE(codec.SaveDICOMFile(written.c_str(), Part10Format, object.get()));
      std::unique_ptr<DICOMDataObject> back(codec.LoadDICOMFile(written.c_str()));
      ASSERT_NE(back, nullptr);
      std::string bytes = CanonicalBytes(back.get());
      EXPECT_TRUE(bytes == sample.Canonical) << "differs after the round trip";
      ++compared;
    }
  }
  std::printf("INTEGRITY files: %zu samples, %zu bytes (%d unloadable skipped) x 3 syntaxes, %d round trips\n",
              samples_.size(), bytes_, unloadable_, compared);
  std::remove((dir + "/written.dcm").c_str());
  std::remove(dir.c_str());
}

TEST_F(IntegrityCorpus, DataSetsSentInEverySyntaxArriveEqual) {
  for (const char* syntax : Syntaxes) {
    SCOPED_TRACE(syntax);
    int port = FreePort();
    std::vector<std::string> arrived;
    std::thread acceptor([&] {
      AnySyntaxAcceptor service;
      service.Link.SetReceiveTimeout(30);
      if (!service.Listen(std::to_string(port).c_str())) return;
      for (;;) {
        DICOMCommandObject command;
        DICOMDataObject received;
        if (!service.Read(&command) || !service.Read(&received)) break;
        arrived.push_back(CanonicalBytes(&received));
      }
    });
    ASSERT_TRUE(WaitForPort(port, 10));
    {
      OneSyntaxRequester requester(syntax);
      requester.AddAbstractSyntax(UID(CarrierClass));
      requester.SetLocalTitle("TESTER");
      requester.SetRemoteTitle("DICOM");
      requester.SetApplicationContext(UID(ApplicationContextUID));
      requester.Link.SetReceiveTimeout(30);
      ASSERT_EQ(requester.Connect("127.0.0.1", std::to_string(port).c_str()), 1);
      ASSERT_NE(requester.GetAcceptedPCID(UID(CarrierClass), UID(syntax)), 0);
      for (const Sample& sample : samples_) {
        std::unique_ptr<DICOMDataObject> object(requester.LoadDICOMFile(sample.Path.c_str()));
        ASSERT_NE(object, nullptr);
        // Each data set goes behind a command set that announces it, as
        // the association keeps messages in DIMSE order.
        DICOMCommandObject command;
        command.SetUInt16(0x0000, 0x0100, 0x0001, 0);
        command.SetUInt16(0x0000, 0x0800, 0x0102, 0);
        EXPECT_EQ(requester.Write(&command, UID(CarrierClass)), 1);
        EXPECT_EQ(requester.Write(object.get(), UID(CarrierClass)), 1) << sample.Path;
      }
      requester.Close();
    }
    acceptor.join();
    ASSERT_EQ(arrived.size(), samples_.size());
    for (size_t i = 0; i < samples_.size(); ++i)
      EXPECT_TRUE(arrived[i] == samples_[i].Canonical) << samples_[i].Path << " differs after the association";
  }
  std::printf("INTEGRITY association: %zu samples x 3 syntaxes\n", samples_.size());
}

}  // namespace dimsekit
