// Peers that hold a server by time, against the real program with short
// test settings: one that never sends its request, one that goes silent
// after the acceptance, one that trickles a message, one that never reads
// the answers. Each is cut off after its limit with the toolkit's report,
// and a proper store is served next; for -sc, -ss and the gateway.
#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <poll.h>

#include "tests/stayup/stayup_support.h"

namespace dimsekit {

using namespace stayup;

namespace {

const std::vector<std::string> ShortSettings = {
    "DIMSEKIT_REQUEST_SECONDS=1", "DIMSEKIT_IDLE_SECONDS=1",  "DIMSEKIT_PROGRESS_SECONDS=1",
    "DIMSEKIT_MINIMUM_RATE=100",  "DIMSEKIT_SEND_SECONDS=1"};
const double BoundSeconds = 15;  // far beyond every setting above

// The program under test: a server, or a gateway in front of one.
class Target {
 public:
  explicit Target(const std::string& kind) : kind_(kind) {}
  bool Start() {
    if (kind_ != "gateway") return program_.Start({kind_}, ShortSettings);
    return remote_.Start({"-sc"}) && program_.StartGateway(remote_.Port, ShortSettings);
  }
  int Port() const { return program_.Port; }
  // True once the program's standard output holds line (bounded wait).
  bool Reported(const std::string& line) {
    for (int i = 0; i < BoundSeconds * 10; ++i) {
      if (program_.Program.Out().find("DICOM ERROR " + line + "\n") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  bool Running() { return program_.Program.Running(); }
  std::string Output() { return program_.Program.Out() + program_.Program.Err(); }

 private:
  std::string kind_;
  Dicom remote_;
  Dicom program_;
};

// Implicit VR little endian: one element of a command set.
void PutElement(Bytes& out, uint16_t element, const Bytes& value) {
  out += Bytes{0, 0, static_cast<uint8_t>(element & 0xFF), static_cast<uint8_t>(element >> 8)};
  const uint32_t length = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((length >> (8 * i)) & 0xFF));
  out += value;
}
Bytes US(uint16_t value) { return Bytes{static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)}; }

Bytes EchoRequestPDU(uint16_t messageID) {
  Bytes command;
  PutElement(command, 0x0002, BytesOf(VerificationUID) + Bytes{0});
  PutElement(command, 0x0100, US(0x0030));
  PutElement(command, 0x0110, US(messageID));
  PutElement(command, 0x0800, US(0x0101));
  return PDataBytes(1, 0x03, command);
}

// For -ss, whose associations end at an echo, the request proposes CT as well.
Bytes ProposalRQ() {
  return AssociateRQBytes("DICOM", "TESTER", {{1, VerificationUID, {ImplicitLEUID}}, {3, CTImageStorageUID, {ImplicitLEUID}}});
}

bool Associate(LoopbackPeer& peer, int port) {
  Bytes answer;
  return peer.Connect(port) && peer.Send(ProposalRQ()) && peer.ReadPDU(answer) && answer[0] == 0x02;
}

// The first PDU type the program sends before it closes, 0 when none; false
// when it did not close within the bound.
bool EndsWith(LoopbackPeer& peer, int& type) {
  Bytes received;
  if (!peer.ReadUntilClosed(received, BoundSeconds)) return false;
  std::vector<int> types = PduTypes(received);
  type = types.empty() ? 0 : types.front();
  return true;
}

class StayUpTimeOuts : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    target_.reset(new Target(GetParam()));
    ASSERT_TRUE(target_->Start());
  }
  void TearDown() override {
    if (!target_) return;
    EXPECT_TRUE(target_->Running());
    EXPECT_TRUE(StoreOneImage(target_->Port(), 9)) << "the next peer was not served";
  }
  std::unique_ptr<Target> target_;
};

TEST_P(StayUpTimeOuts, ASilentConnectionIsClosedAfterTheRequestTimeOut) {
  LoopbackPeer peer;
  ASSERT_TRUE(peer.Connect(target_->Port()));
  int type = -1;
  ASSERT_TRUE(EndsWith(peer, type)) << "the connection was kept";
  EXPECT_EQ(type, 0);
  EXPECT_TRUE(target_->Reported("No A-ASSOCIATE-RQ within 1 seconds: connection closed"));
}

TEST_P(StayUpTimeOuts, AnAssociationSilentAfterItsAcceptanceIsAborted) {
  LoopbackPeer peer;
  ASSERT_TRUE(Associate(peer, target_->Port()));
  int type = -1;
  ASSERT_TRUE(EndsWith(peer, type)) << "the association was kept";
  EXPECT_EQ(type, 0x07);
  EXPECT_TRUE(target_->Reported("Nothing from the peer for 1 seconds: association aborted"));
}

// Five bytes a second, each gap far below the progress limit: only the
// trickle rule (a second plus one per 100 bytes) ends it.
TEST_P(StayUpTimeOuts, ATrickledMessageIsAborted) {
  LoopbackPeer peer;
  ASSERT_TRUE(Associate(peer, target_->Port()));
  Bytes echo = EchoRequestPDU(3);
  for (size_t i = 0; i < 10 && i < echo.size(); ++i) {
    peer.Send(Slice(echo, i, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  int type = -1;
  ASSERT_TRUE(EndsWith(peer, type)) << "the association was kept";
  EXPECT_EQ(type, 0x07);
  EXPECT_TRUE(target_->Reported("Message slower than 100 bytes per second: association aborted"));
}

// A connection to port with a small receive buffer that has proposed
// Verification and CT and read the acceptance; -1 when that failed.
int AssociateWithoutReading(int port) {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Bytes request = ProposalRQ();
  char header[6];
  if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(handle, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()) ||
      recv(handle, header, sizeof header, MSG_WAITALL) != 6 || header[0] != 0x02) {
    close(handle);
    return -1;
  }
  std::vector<char> rest(PduLength(Bytes(header, header + 6)));
  if (recv(handle, rest.data(), rest.size(), MSG_WAITALL) != static_cast<ssize_t>(rest.size())) {
    close(handle);
    return -1;
  }
  return handle;
}

// A peer that sends echo requests and reads none of the answers: once the
// server's sends stop going out it gives up on the peer, says so and closes
// the connection. (-ss answers no echo, and the gateway takes one request at
// a time: its case is below.)
TEST(StayUpNeverReadingPeers, TheCombinedServerCutsOffAPeerThatNeverReads) {
  Target target("-sc");
  ASSERT_TRUE(target.Start());
  int handle = AssociateWithoutReading(target.Port());
  ASSERT_GE(handle, 0);
  // Echo requests until neither end's buffers take more for half a second.
  Bytes echo = EchoRequestPDU(5);
  size_t sent = 0;
  for (int stalled = 0; stalled < 50 && sent < 400000;) {
    ssize_t n = send(handle, echo.data(), echo.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(echo.size())) {
      ++sent;
      stalled = 0;
      continue;
    }
    if (n > 0) {  // the rest of a PDU cut short goes when there is room
      send(handle, echo.data() + n, echo.size() - static_cast<size_t>(n), MSG_NOSIGNAL);
      ++sent;
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
    ++stalled;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(target.Reported("Peer took nothing for 1 seconds: association aborted")) << sent << " requests sent";
  close(handle);
  EXPECT_TRUE(StoreOneImage(target.Port(), 9)) << "the next peer was not served";
}

// The gateway's client asks for an echo and never reads: the remote answers
// with a response that carries a data set of 32 MB, which the gateway can
// never hand on. It gives up on the client after the send time-out and
// ends both sides.
TEST(StayUpNeverReadingPeers, TheGatewayCutsOffAClientThatNeverReads) {
  const int remotePort = FreePort();
  Socket listener;
  ASSERT_TRUE(listener.Listen(std::to_string(remotePort).c_str()));
  std::thread remote([&] {
    if (!listener.Accept()) return;
    PDU_Service service;
    service.Link.SetReceiveTimeout(static_cast<int>(BoundSeconds));
    if (!service.AcceptConnection(listener.TakeDataSocket())) return;
    DICOMCommandObject request;
    if (!service.Read(&request)) return;
    const uint8_t context = service.CommandContextID;
    DICOMCommandObject response;
    response.Push(robust::TextElement(0x0000, 0x0002, VerificationUID));
    PushCommandUS(&response, CommandFieldElement, CEchoRSPCommand);
    PushCommandUS(&response, MessageIDBeingRespondedToElement, request.GetUInt16(0x0000, 0x0110));
    PushCommandUS(&response, DataSetTypeElement, 0x0000);
    PushCommandUS(&response, StatusElement, 0x0000);
    DICOMDataObject data;
    const uint32_t size = 32u << 20;
    VR* value = new VR(0x0009, 0x1010, size, 1);
    std::memset(value->Data, 'x', size);
    data.Push(value);
    if (service.Write(&response, context)) service.Write(&data, context);
    DICOMObject rest;
    while (service.Read(&rest)) rest.Reset();
  });
  Dicom gateway;
  ASSERT_TRUE(gateway.StartGateway(remotePort, ShortSettings));
  int handle = AssociateWithoutReading(gateway.Port);
  ASSERT_GE(handle, 0);
  Bytes echo = EchoRequestPDU(7);
  ASSERT_EQ(send(handle, echo.data(), echo.size(), MSG_NOSIGNAL), static_cast<ssize_t>(echo.size()));
  bool reported = false;
  for (int i = 0; i < BoundSeconds * 10 && !reported; ++i) {
    reported = gateway.Program.Out().find("DICOM ERROR Peer took nothing for 1 seconds: association aborted\n") !=
               std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(reported);
  close(handle);
  remote.join();
  EXPECT_TRUE(gateway.Program.Running());
}

INSTANTIATE_TEST_SUITE_P(Programs, StayUpTimeOuts, testing::Values("-sc", "-ss", "gateway"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           const std::string kind = info.param;
                           return kind == "-sc" ? std::string("CombinedServer")
                                                : kind == "-ss" ? std::string("StoreServer") : std::string("Gateway");
                         });

}  // namespace

}  // namespace dimsekit
