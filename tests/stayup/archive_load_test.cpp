// Load through the real programs: 200 associations at once of 20 images
// each into dimsekit archive (every image kept once, element for element
// as sent, and every one found by C-FIND at the IMAGE level), and 32 at
// once through dimsekit relay over TLS into dimsekit receive (every image
// kept once, element for element as sent). Each prints a LOAD line.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/coding/codec_fixture.h"
#include "tests/stayup/archive_checks.h"
#include "tests/stayup/dimsekit_faults.h"
#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/index_record.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

using namespace faults;

namespace {

const int ImagesEach = 20;
// Senders associations at once, each storing ImagesEach images on its own
// association; the associations that stored every image answered Success.
int StoreConcurrently(int port, int senders, Ledger& ledger, bool tls) {
  std::atomic<int> whole{0};
  std::vector<std::thread> threads;
  for (int sender = 0; sender < senders; ++sender) {
    threads.emplace_back([&] {
      PDU_Service pdu;
      if (tls) pdu.Link.TLS = ClientTLS();
      if (!robust::ConnectTo(pdu, port, {CTImageStorageUID})) return;
      int stored = 0;
      for (int n = 1; n <= ImagesEach; ++n) stored += StoreInto(pdu, ledger, static_cast<uint16_t>(n)) == 0;
      pdu.Close();
      if (stored == ImagesEach) ++whole;
    });
  }
  for (std::thread& thread : threads) thread.join();
  return whole;
}

// Moves object's elements but its file meta group (0002) into body.
void WithoutMetaGroup(DICOMObject& object, DICOMDataObject& body) {
  while (VR* vr = object.Pop()) {
    if (vr->Group == 0x0002)
      delete vr;
    else
      body.Push(vr);
  }
}

// Every answered image is in folder once (the folder holds exactly them),
// each element as it was sent; the number of elements compared.
uint32_t ExpectKeptOnceAsSent(const std::string& folder, Ledger& ledger) {
  std::vector<std::string> answered = ledger.All();
  std::vector<std::string> names = ArchiveFileNames(folder);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>(answered.begin(), answered.end()))
      << "the folder holds other files than the answered images";
  EXPECT_EQ(names.size(), answered.size()) << "an image kept twice";
  uint32_t compared = 0;
  for (const std::string& uid : answered) {
    SCOPED_TRACE(uid);
    std::unique_ptr<DICOMDataObject> kept = storefolder::Load(folder + "/" + uid);
    if (!kept) {
      ADD_FAILURE() << "not kept";
      continue;
    }
    DICOMDataObject keptBody, sentBody;
    std::unique_ptr<DICOMDataObject> sent(storefolder::CT(uid, Ledger::Marker, 16, 16));
    WithoutMetaGroup(*kept, keptBody);
    WithoutMetaGroup(*sent, sentBody);
    compared += ExpectSameElements(&sentBody, &keptBody, false);
    if (testing::Test::HasFailure()) break;
  }
  return compared;
}

void Load(const std::string& target, int senders, int whole, size_t answered, size_t kept, uint32_t elements,
          double seconds, const std::string& more = "") {
  std::printf("LOAD | %s | %d associations x %d images at once | %d whole | %zu answered / %zu kept | %u elements "
              "compared | %.1f s%s\n",
              target.c_str(), senders, ImagesEach, whole, answered, kept, elements, seconds, more.c_str());
  std::fflush(stdout);
}

TEST(ArchiveLoad, TwoHundredAssociationsAtOnceAreKeptOnceAsSentAndFound) {
  const int senders = 200;
  ASSERT_TRUE(stayup::RaiseDescriptorLimit(8192));
  const std::string folder = MakeTempDir("archive-load");
  Program archive;
  const int port = FreePort();
  ASSERT_TRUE(archive.Start({"archive", std::to_string(port), "-o", folder, "-q", "--max-associations", "256"}, port));
  Ledger ledger("1.2.999.7.4112.2.58.6093.17.31");
  const double start = Now();
  const int whole = StoreConcurrently(port, senders, ledger, false);
  const double seconds = Now() - start;
  EXPECT_EQ(whole, senders);
  EXPECT_EQ(ledger.Count(), static_cast<size_t>(senders * ImagesEach));
  ASSERT_TRUE(archive.Running());
  const uint32_t elements = ExpectKeptOnceAsSent(folder, ledger);
  bool ok = false;
  const std::set<std::string> found = FoundInstances(port, false, ok, 60);
  ASSERT_TRUE(ok) << "the C-FIND did not go through";
  std::vector<std::string> answered = ledger.All();
  EXPECT_EQ(found, std::set<std::string>(answered.begin(), answered.end())) << "C-FIND finds other instances";
  Load("archive", senders, whole, ledger.Count(), ledger.Count() - ledger.Missing(folder).size(), elements, seconds,
       " | C-FIND finds " + std::to_string(found.size()));
  archive.Kill();
  std::filesystem::remove_all(folder);
}

TEST(RelayLoad, ThirtyTwoAssociationsAtOnceOverTLSAreKeptOnceAsSent) {
  if (!TestCertificates().Error.empty()) GTEST_SKIP() << TestCertificates().Error;
  const int senders = 32;
  ASSERT_TRUE(stayup::RaiseDescriptorLimit(8192));
  const std::string folder = MakeTempDir("relay-load");
  Program receive, relay;
  ASSERT_TRUE(StartReceive(receive, folder));
  ASSERT_TRUE(StartRelay(relay, receive.Port(), "", TLSServerOptions("--in-tls")));
  Ledger ledger("1.2.999.7.4112.2.58.6093.17.32");
  const double start = Now();
  const int whole = StoreConcurrently(relay.Port(), senders, ledger, true);
  const double seconds = Now() - start;
  EXPECT_EQ(whole, senders);
  EXPECT_EQ(ledger.Count(), static_cast<size_t>(senders * ImagesEach));
  EXPECT_TRUE(receive.Running());
  EXPECT_TRUE(relay.Running());
  const uint32_t elements = ExpectKeptOnceAsSent(folder, ledger);
  Load("relay over TLS into receive", senders, whole, ledger.Count(),
       ledger.Count() - ledger.Missing(folder).size(), elements, seconds);
  relay.Kill();
  receive.Kill();
  std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace dimsekit
