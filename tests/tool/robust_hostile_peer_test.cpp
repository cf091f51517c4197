// Hostile peers against the repeating servers of dicom: a raw socket sends
// what no proper peer would (nothing, half a PDU, lengths that lie, over-long
// UIDs, too many contexts, unknown types, noise). Each time the server must
// end that association with an A-ABORT or a close, must not reserve memory
// for lengths it never received, and must serve a proper echo next.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/tool/robust_cases.h"
#include "tests/tool/robust_peer.h"

namespace dimsekit {

using namespace robust;

namespace {

// Sends one case (after a proper association, when the case needs one),
// then half-closes: the server must close within the bound and answer
// nothing but what its mode allows. A server that closes with bytes of ours
// unread resets the connection, which may drop its last PDU: a close is as
// good as an abort.
void PlayCase(int port, const HostileCase& hostile, const std::vector<int>& allowed) {
  LoopbackPeer peer;
  ASSERT_TRUE(peer.Connect(port));
  if (hostile.AssociateFirst) {
    peer.Send(EchoAssociateRQ());
    Bytes answer;
    ASSERT_TRUE(peer.ReadPDU(answer));
    ASSERT_EQ(uint8_t(answer[0]), 0x02) << "the proper request was not accepted";
  }
  peer.Send(hostile.Sent);
  peer.ShutdownWrite();
  Bytes received;
  EXPECT_TRUE(peer.ReadUntilClosed(received)) << "the server kept the connection open";
  for (int type : PduTypes(received))
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), type), allowed.end()) << "PDU type " << type;
}

class HostilePeers : public testing::TestWithParam<const char*> {};

// Answers a server may give: an acceptance or rejection of a request, an
// abort, a release reply; the echo server also sends its answer and then
// releases whatever the read brought.
std::vector<int> AllowedAnswers(const std::string& mode) {
  if (mode == "-se") return {0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  return {0x02, 0x03, 0x06, 0x07};
}

bool DescriptorsSettle(int pid, int expected) {
  for (int i = 0; i < 100; ++i) {
    if (OpenDescriptors(pid) <= expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

TEST_P(HostilePeers, EveryCaseEndsCleanlyAndTheNextPeerIsServed) {
  DicomServer server;
  ASSERT_TRUE(server.Start({GetParam()}));
  ASSERT_TRUE(EchoWorks(server.Port, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long sizeBefore = StatusKB(server.Program.Pid(), "VmSize");
  const int descriptorsBefore = OpenDescriptors(server.Program.Pid());

  // A peer that connects and sends nothing, then goes away.
  {
    LoopbackPeer silent;
    ASSERT_TRUE(silent.Connect(server.Port));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(EchoWorks(server.Port, 2)) << "after a silent peer";

  uint16_t messageID = 3;
  for (const HostileCase& hostile : HostileCases()) {
    SCOPED_TRACE(hostile.Name);
    PlayCase(server.Port, hostile, AllowedAnswers(GetParam()));
    ASSERT_TRUE(server.Program.Running()) << "the server ended";
    EXPECT_TRUE(EchoWorks(server.Port, messageID++)) << "the next peer was not served";
  }

  // Lengths that were never sent reserved nothing: the address space grew
  // by far less than one such length (a few MiB of allocator arenas).
  const long sizeAfter = StatusKB(server.Program.Pid(), "VmSize");
  const long peakAfter = StatusKB(server.Program.Pid(), "VmPeak");
  EXPECT_LT(sizeAfter - sizeBefore, 256 * 1024) << "VmSize kB before " << sizeBefore << " after " << sizeAfter;
  EXPECT_LT(peakAfter - sizeBefore, 512 * 1024) << "VmPeak kB " << peakAfter;
  EXPECT_TRUE(DescriptorsSettle(server.Program.Pid(), descriptorsBefore))
      << OpenDescriptors(server.Program.Pid()) << " descriptors open, " << descriptorsBefore << " before";
}

INSTANTIATE_TEST_SUITE_P(Robust, HostilePeers, testing::Values("-se", "-sc"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param + 1) == "se" ? std::string("RepeatingEchoServer")
                                                                      : std::string("CombinedServerLoop");
                         });

// An acceptor with a short receive time-out gives up on a peer that
// connects and sends nothing, and closes the connection.
TEST(RobustSilentPeer, AcceptorWithAShortTimeoutGivesUp) {
  int port = FreePort();
  std::thread silent([port] {
    LoopbackPeer peer;
    if (!peer.Connect(port, 20)) return;
    Bytes received;
    peer.ReadUntilClosed(received, 20);
  });
  PDU_Service acceptor;
  acceptor.Link.SetReceiveTimeout(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(acceptor.Listen(std::to_string(port).c_str()), 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10);
  EXPECT_FALSE(acceptor.Link.Connected);
  silent.join();
}

namespace {

// A data set of the SOP class CT whose (0008,1115) sequences nest levels
// deep (one item each), built as objects.
DICOMDataObject* NestedImage(int levels) {
  DICOMDataObject* top = new DICOMDataObject;
  top->Push(TextElement(0x0008, 0x0016, CTImageStorageUID));
  top->Push(TextElement(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1143.88"));
  DICOMObject* level = top;
  for (int i = 0; i < levels; ++i) {
    VR* sequence = new VR(0x0008, 0x1115, 0, 0);
    sequence->TypeCode = TypeSQ;
    level->Push(sequence);
    DICOMDataObject* item = new DICOMDataObject;
    item->Push(TextElement(0x0008, 0x1150, CTImageStorageUID));
    level->Push(item);
    level = item;
  }
  return top;
}

}  // namespace

// The deepest nesting the decoders accept is stored (and released, for
// -ss on a thread of its own with a small stack); one level more is refused:
// that association ends, and the next is served.
TEST(RobustNesting, DeepestAcceptedDataSetIsStoredAndOneLevelMoreIsRefused) {
  for (const char* mode : {"-ss", "-sc"}) {
    SCOPED_TRACE(mode);
    DicomServer server;
    ASSERT_TRUE(server.Start({mode}));
    {
      PDU_Service pdu;
      ASSERT_TRUE(ConnectTo(pdu, server.Port, {CTImageStorageUID}));
      std::unique_ptr<DICOMDataObject> image(NestedImage(64));
      EXPECT_TRUE(StoreWorks(pdu, image.get(), CTImageStorageUID, "1.2.826.0.1.3680043.2.1143.88", 1));
      image.reset(NestedImage(65));
      EXPECT_FALSE(StoreWorks(pdu, image.get(), CTImageStorageUID, "1.2.826.0.1.3680043.2.1143.88", 2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(server.Program.Running());
    PDU_Service pdu;
    ASSERT_TRUE(ConnectTo(pdu, server.Port, {CTImageStorageUID}));
    std::unique_ptr<DICOMDataObject> image(NestedImage(3));
    EXPECT_TRUE(StoreWorks(pdu, image.get(), CTImageStorageUID, "1.2.826.0.1.3680043.2.1143.88", 3));
    pdu.Close();
  }
}

}  // namespace dimsekit
