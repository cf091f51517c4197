// The limits an accepted association is held to (AssociationLimits), each
// run out by a scripted peer with limits of a second or so: a peer that says
// nothing, one that stops in the middle of a message, one that trickles it,
// one that never answers a release, one that never reads, and a data set
// larger than allowed. Each time the acceptor reports what ran out at level
// 3 and the peer sees the association end (an A-ABORT, or a close for a
// request that never came); the waits of the test are bounded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/loopback_peer.h"
#include "tests/support/pdu_bytes.h"
#include "tests/support/report_recorder.h"
#include "tests/support/process.h"
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

const double PeerWaitSeconds = 10;  // far beyond every limit used here

// Short limits for every case; each case shortens what it runs out.
AssociationLimits ShortLimits() {
  AssociationLimits limits;
  limits.RequestSeconds = 30;
  limits.ReleaseSeconds = 30;
  limits.IdleSeconds = 30;
  limits.ProgressSeconds = 30;
  limits.SendSeconds = 30;
  return limits;
}

Bytes VerificationRequest() {
  return AssociateRQBytes("ACCEPTOR", "REQUESTER", {{1, VerificationUID, {ImplicitLEUID}}});
}

// A command set announcing a data set (0000,0800 = 0000H), implicit VR little endian.
Bytes CommandWithDataSet() {
  Bytes command;
  auto element = [&](uint16_t tag, uint16_t value) {
    command.push_back(0x00); command.push_back(0x00);
    command.push_back(static_cast<uint8_t>(tag)); command.push_back(static_cast<uint8_t>(tag >> 8));
    command.push_back(2); command.push_back(0); command.push_back(0); command.push_back(0);
    command.push_back(static_cast<uint8_t>(value)); command.push_back(static_cast<uint8_t>(value >> 8));
  };
  element(0x0100, 0x0001);
  element(0x0110, 7);
  element(0x0800, 0x0000);
  return command;
}

// One acceptor on a thread: it accepts one connection under limits and, once
// the association is up, runs its step (which may be nothing).
class OneAcceptor {
 public:
  explicit OneAcceptor(const AssociationLimits& limits, std::function<void(PDU_Service&)> step = nullptr)
      : port_(FreePort()) {
    listener_.Listen(std::to_string(port_).c_str());
    thread_ = std::thread([this, limits, step] {
      if (!listener_.Accept()) return;
      service_.Limits = limits;
      if (service_.AcceptConnection(listener_.TakeDataSocket()) && step) step(service_);
    });
  }
  ~OneAcceptor() { Join(); }
  int Port() const { return port_; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  PDU_Service& Service() { return service_; }

 private:
  int port_;
  Socket listener_;
  PDU_Service service_;
  std::thread thread_;
};

// Connects, proposes Verification and reads the acceptance.
void Associate(LoopbackPeer& peer, int port) {
  ASSERT_TRUE(peer.Connect(port));
  ASSERT_TRUE(peer.Send(VerificationRequest()));
  Bytes answer;
  ASSERT_TRUE(peer.ReadPDU(answer));
  ASSERT_EQ(answer[0], 0x02);
}

// The peer's view of the end: an A-ABORT and then the close.
void ExpectAbortThenClose(LoopbackPeer& peer) {
  Bytes pdu;
  ASSERT_TRUE(peer.ReadPDU(pdu, PeerWaitSeconds)) << "the association did not end";
  EXPECT_EQ(pdu[0], 0x07) << ToHex(pdu);
  EXPECT_TRUE(peer.WaitClosed(PeerWaitSeconds));
}

void ReadMessage(PDU_Service& service) {
  DICOMObject message;
  service.Read(&message);
}

TEST(AssociationLimits, ARequestThatDoesNotComeInTimeClosesTheConnection) {
  ReportRecorder reports;
  AssociationLimits limits = ShortLimits();
  limits.RequestSeconds = 1;
  for (bool trickle : {false, true}) {
    SCOPED_TRACE(trickle ? "trickled request" : "silent peer");
    OneAcceptor acceptor(limits);
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(acceptor.Port()));
    if (trickle) {
      // A byte every 100 ms never gets the request whole within the second.
      Bytes request = VerificationRequest();
      for (size_t i = 0; i < 20 && peer.Send(Bytes(1, request[i])); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(peer.WaitClosed(PeerWaitSeconds)) << "the connection was kept";
    acceptor.Join();
    EXPECT_FALSE(acceptor.Service().Link.Connected);
  }
  EXPECT_TRUE(reports.Has("3: No A-ASSOCIATE-RQ within 1 seconds: connection closed"));
}

// What the peer does after the acceptance, and what the acceptor says when
// it gives up on it.
struct ReadLimitCase {
  const char* Name;
  void (*Shorten)(AssociationLimits&);
  void (*Peer)(LoopbackPeer&);
  const char* Report;
};

const ReadLimitCase ReadLimitCases[] = {
    {"nothing after the acceptance", [](AssociationLimits& l) { l.IdleSeconds = 1; }, [](LoopbackPeer&) {},
     "3: Nothing from the peer for 1 seconds: association aborted"},
    {"half a PDU, then nothing", [](AssociationLimits& l) { l.ProgressSeconds = 1; },
     [](LoopbackPeer& peer) {
       Bytes pdu = PDataBytes({{1, 0x03, CommandWithDataSet()}});
       peer.Send(Bytes(pdu.begin(), pdu.begin() + 12));
     },
     "3: Message stalled for 1 seconds: association aborted"},
    // Ten bytes a second, each gap far below the progress limit: only the
    // rate rule (one second plus a second per 100 bytes) ends it.
    {"a PDU at ten bytes a second",
     [](AssociationLimits& l) {
       l.ProgressSeconds = 1;
       l.MinimumRate = 100;
     },
     [](LoopbackPeer& peer) {
       Bytes pdu = PDataBytes({{1, 0x02, Bytes(400, 0)}});
       for (size_t i = 0; i < 60 && peer.Send(Bytes(1, pdu[i])); ++i)
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
     },
     "3: Message slower than 100 bytes per second: association aborted"},
};

class ReadLimits : public testing::TestWithParam<ReadLimitCase> {};

TEST_P(ReadLimits, APeerBehindItsLimitIsAbortedAndTheReportSaysWhich) {
  ReportRecorder reports;
  AssociationLimits limits = ShortLimits();
  GetParam().Shorten(limits);
  OneAcceptor acceptor(limits, ReadMessage);
  LoopbackPeer peer;
  Associate(peer, acceptor.Port());
  std::thread script([&] { GetParam().Peer(peer); });
  ExpectAbortThenClose(peer);
  script.join();
  acceptor.Join();
  EXPECT_TRUE(reports.Has(GetParam().Report));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLimits, testing::ValuesIn(ReadLimitCases),
                         [](const testing::TestParamInfo<ReadLimitCase>& info) {
                           std::string name;
                           for (const char* c = info.param.Name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// The fragment that would pass the bound is refused from its PDV header
// alone: the peer never sends its bytes, and the abort comes anyway.
TEST(AssociationLimits, ADataSetPastTheBoundIsAbortedBeforeItsBytesArrive) {
  ReportRecorder reports;
  AssociationLimits limits = ShortLimits();
  limits.DataSetLimit = 4096;
  OneAcceptor acceptor(limits, [](PDU_Service& service) {
    DICOMCommandObject command;
    if (!service.Read(&command)) return;
    DICOMDataObject data;
    service.Read(&data);
  });
  LoopbackPeer peer;
  Associate(peer, acceptor.Port());
  ASSERT_TRUE(peer.Send(PDataBytes({{1, 0x03, CommandWithDataSet()}})));
  ASSERT_TRUE(peer.Send(PDataBytes({{1, 0x00, Bytes(4000, 0)}})));
  // A PDU whose one PDV claims 200 more bytes: its header only.
  Bytes header = Hex("04 00 00 00 00 ce  00 00 00 ca 01 00");
  ASSERT_TRUE(peer.Send(header));
  ExpectAbortThenClose(peer);
  acceptor.Join();
  EXPECT_TRUE(reports.Has("3: Data set larger than 4 KiB: association aborted"));
}

TEST(AssociationLimits, AReleaseThatIsNotAnsweredIsAborted) {
  ReportRecorder reports;
  AssociationLimits limits = ShortLimits();
  limits.ReleaseSeconds = 1;
  OneAcceptor acceptor(limits, [](PDU_Service& service) { service.Close(); });
  LoopbackPeer peer;
  Associate(peer, acceptor.Port());
  Bytes release;
  ASSERT_TRUE(peer.ReadPDU(release, PeerWaitSeconds));
  EXPECT_EQ(ToHex(release), "05 00 00 00 00 04 00 00 00 00");
  ExpectAbortThenClose(peer);
  acceptor.Join();
  EXPECT_TRUE(reports.Has("3: No A-RELEASE-RP within 1 seconds: association aborted"));
}

// A peer that reads nothing: the send gives up, says so, and closes the
// connection rather than wait again to send an A-ABORT it would not take.
TEST(AssociationLimits, APeerThatNeverReadsEndsTheSend) {
  ReportRecorder reports;
  AssociationLimits limits = ShortLimits();
  limits.SendSeconds = 1;
  int written = -1;
  OneAcceptor acceptor(limits, [&](PDU_Service& service) {
    // Far more than the loopback buffers of both ends hold.
    DICOMDataObject data;
    const uint32_t size = 64u << 20;
    VR* pixels = new VR(0x7FE0, 0x0010, size, 1);
    std::memset(pixels->Data, 0, size);
    data.Push(pixels);
    written = service.Write(&data, static_cast<uint8_t>(1));
  });
  LoopbackPeer peer;
  Associate(peer, acceptor.Port());
  acceptor.Join();
  EXPECT_EQ(written, 0);
  EXPECT_FALSE(acceptor.Service().Link.Connected);
  EXPECT_TRUE(reports.Has("3: Peer took nothing for 1 seconds: association aborted"));
}

}  // namespace

}  // namespace dimsekit
