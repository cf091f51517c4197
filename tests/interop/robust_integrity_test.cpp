// Integrity over pydicom's sample corpus: every file the toolkit loads is
// carried through a file written in each native syntax (the three element
// syntaxes and deflate), and through an association whose one context was
// negotiated in each of them, and must come out element for element equal
// to what went in. A sample with compressed pixel data goes in its own
// syntax instead, and is refused in the native ones.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "tests/interop/robust_integrity.h"
#include <dimsekit/coding/pass_through.h>
#include "tests/tool/robust_peer.h"

namespace dimsekit {

using namespace robust;

namespace {

const char* const CorpusDirectory = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
const char* const CarrierClass = "1.2.840.10008.5.1.4.1.1.7";  // secondary capture: any data set travels on it
const char* const Syntaxes[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
                                "1.2.840.10008.1.2.1.99"};

struct Sample {
  std::string Path;
  std::string Canonical;
  const TransferSyntaxRow* Own;  // the syntax of the file
  bool Encapsulated;             // its pixel data are fragments: it travels in its own syntax only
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
    const TransferSyntaxRow* own = TransferSyntaxOfObject(object.get());
    const bool encapsulated = PixelDataFormOf(object.get()) == EncapsulatedPixelData;
    samples.push_back({path, CanonicalBytes(object.get()), own, encapsulated});
  }
  return samples;
}

// Accepts every syntax of the table, in the requester's order.
class AnySyntaxAcceptor : public PDU_Service {
 public:
  int AcceptTransferSyntax(TransferSyntax& syntax) override { return FindTransferSyntax(syntax.UID.GetBuffer()) != nullptr; }
};

// The native syntaxes, then the own syntax of every compressed sample.
std::vector<const char*> SyntaxesFor(const std::vector<Sample>& samples) {
  std::vector<const char*> syntaxes(std::begin(Syntaxes), std::end(Syntaxes));
  for (const Sample& sample : samples)
    if (sample.Encapsulated && sample.Own &&
        std::find(syntaxes.begin(), syntaxes.end(), sample.Own->UID) == syntaxes.end())
      syntaxes.push_back(sample.Own->UID);
  return syntaxes;
}

// Whether the sample may travel in syntax: compressed pixel data only in
// their own syntax, and nothing else in a compressed one here.
bool Carries(const Sample& sample, const char* syntax) {
  if (sample.Encapsulated) return sample.Own && std::strcmp(sample.Own->UID, syntax) == 0;
  return IsNativeSyntax(*FindTransferSyntax(syntax));
}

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
  int compared = 0, refused = 0;
  for (const char* syntax : SyntaxesFor(samples_)) {
    for (const Sample& sample : samples_) {
      SCOPED_TRACE(sample.Path + " as " + syntax);
      std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(sample.Path.c_str()));
      ASSERT_NE(object, nullptr);
      object->SetString(0x0002, 0x0010, syntax, TypeUI, 0);
      std::string written = dir + "/written.dcm";
      // A compressed sample is refused in a native syntax. (Renamed into
      // another compressed syntax it cannot be told from one that came in
      // it: the meta group is the record of where an object came from.)
      if (sample.Encapsulated && IsNativeSyntax(*FindTransferSyntax(syntax))) {
        testing::internal::CaptureStdout();  // the refusal is reported
        EXPECT_FALSE(codec.SaveDICOMFile(written.c_str(), Part10Format, object.get()));
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot encode"), std::string::npos);
        ++refused;
        continue;
      }
      if (!Carries(sample, syntax)) continue;
      ASSERT_TRUE(codec.SaveDICOMFile(written.c_str(), Part10Format, object.get()));
      std::unique_ptr<DICOMDataObject> back(codec.LoadDICOMFile(written.c_str()));
      ASSERT_NE(back, nullptr);
      std::string bytes = CanonicalBytes(back.get());
      EXPECT_TRUE(bytes == sample.Canonical) << "differs after the round trip";
      ++compared;
    }
  }
  std::printf("INTEGRITY files: %zu samples, %zu bytes (%d unloadable skipped), %d round trips, %d refusals\n",
              samples_.size(), bytes_, unloadable_, compared, refused);
  EXPECT_GT(refused, 0);
  std::remove((dir + "/written.dcm").c_str());
  std::remove(dir.c_str());
}

TEST_F(IntegrityCorpus, DataSetsSentInEverySyntaxArriveEqual) {
  size_t carried = 0;
  for (const char* syntax : SyntaxesFor(samples_)) {
    SCOPED_TRACE(syntax);
    std::vector<const Sample*> sent;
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
        if (!Carries(sample, syntax)) {
          // A compressed sample on a context of another syntax is refused
          // before anything is sent.
          if (sample.Encapsulated) {
            testing::internal::CaptureStdout();
            EXPECT_EQ(requester.Write(object.get(), UID(CarrierClass)), 0) << sample.Path;
            testing::internal::GetCapturedStdout();
          }
          continue;
        }
        // Each data set goes behind a command set that announces it, as
        // the association keeps messages in DIMSE order.
        DICOMCommandObject command;
        command.SetUInt16(0x0000, 0x0100, 0x0001, 0);
        command.SetUInt16(0x0000, 0x0800, 0x0102, 0);
        EXPECT_EQ(requester.Write(&command, UID(CarrierClass)), 1);
        EXPECT_EQ(requester.Write(object.get(), UID(CarrierClass)), 1) << sample.Path;
        sent.push_back(&sample);
      }
      requester.Close();
    }
    acceptor.join();
    ASSERT_EQ(arrived.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
      EXPECT_TRUE(arrived[i] == sent[i]->Canonical) << sent[i]->Path << " differs after the association";
    carried += sent.size();
  }
  std::printf("INTEGRITY association: %zu samples, %zu carried in their syntaxes\n", samples_.size(), carried);
  EXPECT_GT(carried, samples_.size());
}

}  // namespace dimsekit
