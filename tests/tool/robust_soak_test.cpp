// Soak runs against the repeating servers: thousands of associations one
// after another, with the server's open descriptors and resident memory
// read from /proc after a warm-up and at the end (printed as SOAK lines).
// They take seconds on loopback. Under AddressSanitizer the freed memory it
// holds in quarantine makes resident memory grow by design, so there only
// the descriptors are compared (LeakSanitizer finds leaks there instead).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "tests/tool/robust_peer.h"

namespace dimsekit {

using namespace robust;

namespace {

const int EchoAssociations = 5000;
const int StoreAssociations = 200;
const int StoresPerAssociation = 10;
const int WarmUp = 100;
// Resident memory may move by allocator noise; a leak of even a few hundred
// bytes per association would show as megabytes here.
const long RSSSlackKB = 2048;

struct Figures {
  int Pid;
  long RSSKB;
  int Descriptors;
  void Take(int pid) {
    Pid = pid;
    RSSKB = StatusKB(pid, "VmRSS");
    Descriptors = OpenDescriptors(pid);
  }
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool MemoryComparable = false;
#else
const bool MemoryComparable = true;
#endif

void Print(const char* what, const Figures& start, const Figures& end) {
  std::printf("SOAK %s; descriptors %d -> %d; VmRSS %ld kB -> %ld kB\n", what, start.Descriptors, end.Descriptors,
              start.RSSKB, end.RSSKB);
  std::fflush(stdout);
}

void ExpectFlat(const Figures& start, const Figures& end) {
  EXPECT_LE(end.Descriptors, start.Descriptors);
  if (MemoryComparable) {
    EXPECT_LT(end.RSSKB - start.RSSKB, RSSSlackKB);
  }
}

}  // namespace

TEST(RobustSoak, FiveThousandEchoesAgainstTheRepeatingEchoServer) {
  DicomServer server;
  ASSERT_TRUE(server.Start({"-se"}));
  Figures start{}, end{};
  for (int i = 0; i < EchoAssociations; ++i) {
    ASSERT_TRUE(EchoWorks(server.Port, static_cast<uint16_t>(i + 1))) << "association " << i;
    if (i + 1 == WarmUp) start.Take(server.Program.Pid());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  end.Take(server.Program.Pid());
  Print("dicom -se: 5000 echo associations", start, end);
  ExpectFlat(start, end);
}

TEST(RobustSoak, TwoThousandStoresAgainstTheCombinedServerLoop) {
  DicomServer server;
  ASSERT_TRUE(server.Start({"-sc"}));
  std::string sample = std::string(TEST_DATA_DIR) + "/ct_implicit.dcm";
  Figures start{}, end{};
  uint16_t messageID = 1;
  for (int a = 0; a < StoreAssociations; ++a) {
    PDU_Service pdu;
    ASSERT_TRUE(ConnectTo(pdu, server.Port, {VerificationUID, CTImageStorageUID})) << "association " << a;
    for (int s = 0; s < StoresPerAssociation; ++s) {
      std::unique_ptr<DICOMDataObject> image(pdu.LoadDICOMFile(sample.c_str()));
      ASSERT_NE(image, nullptr);
      std::string instance = "1.2.826.0.1.3680043.2.1143.9." + std::to_string(messageID);
      image->SetString(0x0008, 0x0018, instance.c_str(), TypeUI, 0);  // the server checks it is the request's
      EXPECT_TRUE(StoreWorks(pdu, image.get(), CTImageStorageUID, instance.c_str(), messageID++));
    }
    pdu.Close();
    if (a + 1 == WarmUp / StoresPerAssociation) start.Take(server.Program.Pid());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  end.Take(server.Program.Pid());
  Print("dicom -sc: 2000 C-STOREs on 200 associations", start, end);
  ExpectFlat(start, end);
}

// For valgrind (make soak, disabled here): 100 associations to a server
// started by the caller on the port given as DIMSEKIT_SOAK_PORT; echoes
// only for the echo server, half echoes and half C-STOREs for the others.
int GivenPort() {
  const char* port = std::getenv("DIMSEKIT_SOAK_PORT");
  return port ? std::atoi(port) : 0;
}

TEST(RobustSoak, DISABLED_HundredEchoesToAGivenServer) {
  int port = GivenPort();
  if (!port) GTEST_SKIP() << "no DIMSEKIT_SOAK_PORT";
  ASSERT_TRUE(WaitForPort(port, 60));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(EchoWorks(port, static_cast<uint16_t>(i + 1))) << i;
}

void StoreTimes(int port, int times) {
  std::string sample = std::string(TEST_DATA_DIR) + "/ct_implicit.dcm";
  for (int i = 0; i < times; ++i) {
    PDU_Service pdu;
    ASSERT_TRUE(ConnectTo(pdu, port, {VerificationUID, CTImageStorageUID})) << i;
    std::unique_ptr<DICOMDataObject> image(pdu.LoadDICOMFile(sample.c_str()));
    ASSERT_NE(image, nullptr);
    image->SetString(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1143.10", TypeUI, 0);
    EXPECT_TRUE(StoreWorks(pdu, image.get(), CTImageStorageUID, "1.2.826.0.1.3680043.2.1143.10", 7));
    pdu.Close();
  }
}

TEST(RobustSoak, DISABLED_HundredEchoesAndStoresToAGivenServer) {
  int port = GivenPort();
  if (!port) GTEST_SKIP() << "no DIMSEKIT_SOAK_PORT";
  ASSERT_TRUE(WaitForPort(port, 60));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(EchoWorks(port, static_cast<uint16_t>(i + 1))) << i;
  StoreTimes(port, 50);
}

// The store server answers no echo: a hundred stores.
TEST(RobustSoak, DISABLED_HundredStoresToAGivenServer) {
  int port = GivenPort();
  if (!port) GTEST_SKIP() << "no DIMSEKIT_SOAK_PORT";
  ASSERT_TRUE(WaitForPort(port, 60));
  StoreTimes(port, 100);
}

}  // namespace dimsekit
