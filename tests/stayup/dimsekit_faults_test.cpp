// Faults against dimsekit receive and dimsekit relay (in front of a
// receive), plain and over TLS (the relay terminating it, or originating
// it), run as real processes with short limits: the hostile peers of
// the robustness table, peers that hold an association by time (silent,
// trickling, never reading, a message that never ends), descriptor
// exhaustion, and kill -9 at random points during stores (the full disk
// and the vanishing peers are dimsekit_vanishing_test.cpp's). After each,
// the next good peer is served, and every store answered Success is a
// whole file in the folder. Each case prints a FAULT line with its figures.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/stayup/dimsekit_faults.h"
#include "tests/stayup/dimsekit_scene.h"
#include "tests/support/capture_buffer.h"
#include "tests/tool/robust_cases.h"
#include <dimsekit/coding/deflate.h>

namespace dimsekit {

using namespace faults;

namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// The first PDU type sent before the close (0: none) and when it came;
// false when the connection stayed open past the bound.
template <class Peer>
bool EndsWithin(Peer& peer, int& type, double& seconds, double since) {
  Bytes received;
  if (!peer.ReadUntilClosed(received, BoundSeconds)) return false;
  seconds = Now() - since;
  std::vector<int> types = PduTypes(received);
  type = types.empty() ? 0 : types.front();
  return true;
}

class DimsekitFaults : public testing::TestWithParam<const char*> {};

TEST_P(DimsekitFaults, HostilePeersEndCleanlyAndTheNextPeerIsServed) {
  Scene setup(GetParam());
  ASSERT_TRUE(setup.Started());
  ASSERT_TRUE(setup.NextServed());
  const int pid = setup.UnderTest().Pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long sizeBefore = robust::StatusKB(pid, "VmSize");
  const int descriptorsBefore = robust::OpenDescriptors(pid);
  // A relay may pass on whatever its remote answers.
  const std::set<int> allowed =
      setup.Name().rfind("relay", 0) == 0 ? std::set<int>{2, 3, 4, 5, 6, 7} : std::set<int>{2, 3, 6, 7};
  const HostileTally tally = PlayHostileCases(
      setup.Port(), setup.TLS(), allowed, [&] { return setup.UnderTest().Running(); },
      [&] { return setup.NextServed(); });
  ASSERT_TRUE(setup.UnderTest().Running()) << "it ended";
  int cases = tally.Cases, closed = tally.Closed, served = tally.Served;
  if (setup.TLS()) {
    // A plain-TCP peer on the TLS port: the table's random bytes for a ClientHello.
    ++cases;
    const bool ended = PlainPeerOnTLSPortEnds(setup.Port());
    const bool next = setup.NextServed();
    EXPECT_TRUE(next) << "the next peer after a plain one was not served";
    closed += ended;
    served += next;
  }
  const long sizeAfter = robust::StatusKB(pid, "VmSize");
  EXPECT_LT(sizeAfter - sizeBefore, 256 * 1024) << "VmSize kB before " << sizeBefore << " after " << sizeAfter;
  EXPECT_TRUE(DescriptorsSettle(pid, descriptorsBefore))
      << robust::OpenDescriptors(pid) << " descriptors open, " << descriptorsBefore << " before";
  setup.CheckAfterwards();
  Figure(setup.Name(),
         std::to_string(cases) + " hostile peers of the robustness table" +
             (setup.TLS() ? " (inside TLS, and one plain-TCP peer)" : ""),
         std::to_string(closed) + " closed, VmSize +" + std::to_string(sizeAfter - sizeBefore) + " kB, descriptors " +
             std::to_string(descriptorsBefore) + " -> " + std::to_string(robust::OpenDescriptors(pid)),
         served == cases, setup.Stores().Count(), setup.Stores().Count() - setup.Stores().Missing(setup.Folder()).size());
}

// Peers that hold an association by time; each is cut off within the bound.
// (The never-reading peer cannot read what ended it: CutOff stands for it.)
const int CutOff = -2;

TEST_P(DimsekitFaults, PeersThatHoldByTimeAreCutOffAndTheNextPeerIsServed) {
  Scene setup(GetParam());
  ASSERT_TRUE(setup.Started());
  const int pid = setup.UnderTest().Pid();
  auto report = [&](const std::string& name, bool ended, int type, double seconds, int expectedType) {
    EXPECT_TRUE(ended) << name << ": the connection was kept";
    if (ended) {
      EXPECT_EQ(type, expectedType) << name;
    }
    const bool next = setup.NextServed();
    EXPECT_TRUE(next) << name << ": the next peer was not served";
    char outcome[96];
    std::snprintf(outcome, sizeof outcome, "%s after %s", type == 7 ? "A-ABORT" : type == 0 ? "closed" : "cut off",
                  Seconds(seconds).c_str());
    Figure(setup.Name(), name, ended ? outcome : "KEPT OPEN", next, setup.Stores().Count(),
           setup.Stores().Count() - setup.Stores().Missing(setup.Folder()).size());
  };
  {
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(setup.Port()));
    int type = -1;
    double seconds = 0;
    const bool ended = EndsWithin(peer, type, seconds, Now());
    report("silent: connects, sends nothing (request limit 1 s)", ended, type, seconds, 0);
  }
  {
    FaultPeer peer(setup.TLS());
    ASSERT_TRUE(Associate(peer, setup.Port()));
    int type = -1;
    double seconds = 0;
    const bool ended = EndsWithin(peer, type, seconds, Now());
    report("silent after the acceptance (idle limit 2 s)", ended, type, seconds, 7);
  }
  {
    // Five bytes a second: only the trickle rule (1 s plus 1 s per 100 bytes) ends it.
    FaultPeer peer(setup.TLS());
    ASSERT_TRUE(Associate(peer, setup.Port()));
    const double start = Now();
    Bytes echo = EchoRequestPDU(3);
    for (size_t i = 0; i < 20 && i < echo.size() && peer.Quiet(0.2); ++i) peer.Send(Slice(echo, i, 1));
    int type = -1;
    double seconds = 0;
    const bool ended = EndsWithin(peer, type, seconds, start);
    report("trickling: 5 bytes a second", ended, type, seconds, 7);
  }
  {
    // Echo requests until neither end takes more; the answers are never
    // read. receive gives up on the peer once its sends stop going out (its
    // descriptors drop back) while the peer still holds its end unread. The
    // relay takes one request at a time (no asynchronous operations are
    // negotiated) and ends the association at the second; its never-reading
    // client with a large answer is the gateway's own stay-up test.
    const int descriptorsBefore = robust::OpenDescriptors(pid);
    FaultPeer peer(setup.TLS());
    ASSERT_TRUE(peer.Connect(setup.Port()));
    int small = 4096;
    setsockopt(peer.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Bytes answer;
    ASSERT_TRUE(peer.Send(ProposalRQ()) && peer.ReadPDU(answer) && answer[0] == 0x02);
    const double start = Now();
    Bytes echo = EchoRequestPDU(5);
    size_t sent = 0;
    for (int stalled = 0; stalled < 50 && sent < 200000 && Now() - start < BoundSeconds;) {
      const ssize_t n = peer.TrySend(echo);
      if (n == static_cast<ssize_t>(echo.size())) {
        ++sent;
        stalled = 0;
      } else if (n > 0) {
        peer.Send(Slice(echo, static_cast<size_t>(n)));
        ++sent;
      } else if (n == 0) {
        ++stalled;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        break;
      }
    }
    const bool gaveUp = DescriptorsSettle(pid, descriptorsBefore);
    const double seconds = Now() - start;
    Bytes rest;
    peer.ReadUntilClosed(rest, BoundSeconds);
    report(std::string(setup.Name().rfind("relay", 0) == 0 ? "requests without waiting for answers: "
                                               : "never reading: ") +
               std::to_string(sent) + " echo requests, no answer read",
           gaveUp, CutOff, seconds, CutOff);
  }
  {
    // A C-STORE whose data set never ends: fragments without the last
    // flag at full speed, up to 64 MiB; the 4 MiB data set limit ends it.
    const long peakBefore = robust::StatusKB(pid, "VmHWM");
    FaultPeer peer(setup.TLS());
    ASSERT_TRUE(Associate(peer, setup.Port()));
    const double start = Now();
    peer.Send(StoreRequestPDU("1.2.999.7.4112.2.58.6093.17.12.1", 1));
    const Bytes fragment = PDataBytes(3, 0x00, Bytes(16000, 0x5A));
    size_t sent = 0;
    while (sent < (64u << 20) && peer.Send(fragment)) sent += fragment.size();
    int type = -1;
    double seconds = 0;
    const bool ended = EndsWithin(peer, type, seconds, start);
    const long peakGrowth = robust::StatusKB(pid, "VmHWM") - peakBefore;
    EXPECT_LT(peakGrowth, 32 * 1024) << "the peak resident memory grew by " << peakGrowth << " kB";
    report("endless message: " + std::to_string(sent >> 20) + " MiB sent, peak RSS +" +
               std::to_string(peakGrowth) + " kB",
           ended, type == 0 ? 7 : type, seconds, 7);
  }
  setup.CheckAfterwards();
}

// A deflated data set of 256 MiB of zeros, 256 KiB on the wire: well
// inside the 4 MiB a data set may take as it arrives. Inflating it is held
// to the same limit, so it is refused (not answered Success) without the
// program taking the memory it would inflate to.
const char* const DeflatedLEUID = "1.2.840.10008.1.2.1.99";

Bytes DeflateBomb(const std::string& instance) {
  CaptureBuffer plain(LittleEndian), deflated(LittleEndian);
  DataSetDeflater deflater(deflated);
  Bytes head;
  auto element = [&head](uint16_t group, uint16_t element, const char* vr, const Bytes& value) {
    head += Bytes{static_cast<uint8_t>(group & 0xFF), static_cast<uint8_t>(group >> 8),
                  static_cast<uint8_t>(element & 0xFF), static_cast<uint8_t>(element >> 8),
                  static_cast<uint8_t>(vr[0]), static_cast<uint8_t>(vr[1])};
    head += US(static_cast<uint16_t>(value.size())) + value;
  };
  element(0x0008, 0x0016, "UI", UIDValue(CTImageStorageUID));
  element(0x0008, 0x0018, "UI", UIDValue(instance));
  element(0x0009, 0x0010, "LO", BytesOf("DIMSEKIT"));
  const uint32_t size = 256u << 20;
  head += Bytes{0x09, 0x00, 0x10, 0x10, 'O', 'B', 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) head[head.size() - 4 + i] = static_cast<uint8_t>((size >> (8 * i)) & 0xFF);
  plain.Write(head.data(), static_cast<uint32_t>(head.size()));
  const Bytes zeros(1u << 20, 0);
  for (uint32_t done = 0; done < size; done += zeros.size()) {
    plain.Write(zeros.data(), static_cast<uint32_t>(zeros.size()));
    deflater.Take(plain);
  }
  deflater.Finish();
  deflated.Flush();
  return deflated.Sent;
}

TEST_P(DimsekitFaults, ADeflatedDataSetInflatesNoFurtherThanTheDataSetLimit) {
  Scene setup(GetParam());
  ASSERT_TRUE(setup.Started());
  const int pid = setup.UnderTest().Pid();
  const long peakBefore = std::max(robust::StatusKB(pid, "VmHWM"), robust::StatusKB(setup.Receive().Pid(), "VmHWM"));
  const std::string instance = "1.2.999.7.4112.2.58.6093.17.17.1";
  const Bytes bomb = DeflateBomb(instance);
  FaultPeer peer(setup.TLS());
  Bytes answer;
  const Bytes request = AssociateRQBytes("DICOM", "TESTER", {{3, CTImageStorageUID, {DeflatedLEUID}}});
  ASSERT_TRUE(peer.Connect(setup.Port()));
  ASSERT_TRUE(peer.Send(request) && peer.ReadPDU(answer));
  ASSERT_EQ(answer[0], 0x02);
  const double start = Now();
  peer.Send(StoreRequestPDU(instance, 1));
  for (size_t at = 0; at < bomb.size(); at += 16000) {
    const bool last = at + 16000 >= bomb.size();
    if (!peer.Send(PDataBytes(3, last ? 0x02 : 0x00, Slice(bomb, at, 16000)))) break;
  }
  // The answer, if one comes, is not Success; then release.
  Bytes received;
  uint16_t status = 0xFFFF;
  const bool answered = peer.ReadPDU(answer, BoundSeconds);
  const double seconds = Now() - start;
  if (answered && answer[0] == 0x04) {
    status = AnswerStatus(answer);
    peer.Send(Pdu(0x05, Bytes(4, 0)));
  }
  peer.ReadUntilClosed(received, BoundSeconds);
  EXPECT_NE(status, 0x0000) << "a data set past the limit was answered Success";
  const long peakGrowth =
      std::max(robust::StatusKB(pid, "VmHWM"), robust::StatusKB(setup.Receive().Pid(), "VmHWM")) - peakBefore;
  EXPECT_LT(peakGrowth, 64 * 1024) << "the peak resident memory grew by " << peakGrowth << " kB";
  EXPECT_TRUE(storefolder::Names(setup.Folder()).empty()) << "the object was kept";
  const bool next = setup.NextServed();
  EXPECT_TRUE(next);
  setup.CheckAfterwards();
  char outcome[128];
  std::snprintf(outcome, sizeof outcome, "answered %04XH after %s, peak RSS +%ld kB", status, Seconds(seconds).c_str(),
                peakGrowth);
  const std::string name = "deflated data set of 256 MiB in " + std::to_string(bomb.size() >> 10) + " KiB (limit 4 MiB)";
  Figure(setup.Name(), name, std::string(outcome), next, setup.Stores().Count(),
         setup.Stores().Count() - setup.Stores().Missing(setup.Folder()).size());
}

// 100 connections held open against a limit of 64 descriptors: accepting
// fails for a while; once they close, the next peer is served.
TEST_P(DimsekitFaults, DescriptorExhaustionIsSurvived) {
  Scene setup(GetParam(), "ulimit -n 64");
  ASSERT_TRUE(setup.Started());
  {
    stayup::HeldConnections held;
    ASSERT_EQ(held.Open(setup.Port(), 100), 100u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(setup.UnderTest().Running()) << "it ended out of descriptors";
  }
  const bool next = setup.NextServed();
  EXPECT_TRUE(next);
  setup.CheckAfterwards();
  Figure(setup.Name(), "descriptor exhaustion: 100 connections held, limit 64", "survived, held ones closed", next,
         setup.Stores().Count(), setup.Stores().Count() - setup.Stores().Missing(setup.Folder()).size());
}

INSTANTIATE_TEST_SUITE_P(Programs, DimsekitFaults,
                         testing::Values("receive", "relay", "receive over TLS", "relay over TLS",
                                         "relay originating TLS"),
                         SceneTestName);

// receive (plain, and over TLS) killed with SIGKILL at 20 random points while a sender stores
// on association after association: every store answered Success is a
// whole file, every file under a final name is whole, and a receive
// started again on the folder removes what the killed writers left and
// serves the next peer.
class DimsekitKill : public testing::TestWithParam<bool> {};

TEST_P(DimsekitKill, KilledTwentyTimesDuringStoresLosesNothingAnswered) {
  const bool tls = GetParam();
  const std::vector<std::string> options = tls ? TLSServerOptions() : std::vector<std::string>{};
  const std::string folder = MakeTempDir("dimsekit-kill");
  Ledger ledger("1.2.999.7.4112.2.58.6093.17.13");
  std::mt19937 random(20261225);
  std::set<std::string> leftovers;
  int rounds = 0;
  for (int round = 0; round < 20; ++round) {
    Program receive;
    ASSERT_TRUE(StartReceive(receive, folder, FreePort(), options));
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      while (!stop) {
        PDU_Service pdu;
        if (tls) pdu.Link.TLS = ClientTLS();
        if (!robust::ConnectTo(pdu, receive.Port(), {CTImageStorageUID})) return;
        for (uint16_t n = 1; n <= 5; ++n)
          if (StoreInto(pdu, ledger, n) != 0) return;
        pdu.Close();
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 400));
    receive.Kill();
    stop = true;
    sender.join();
    ++rounds;
    for (const std::string& name : storefolder::Names(folder)) {
      if (storefolder::IsTemporary(name)) {
        leftovers.insert(name);
        continue;
      }
      EXPECT_TRUE(storefolder::IsWholeCT(folder + "/" + name, Ledger::Marker, 16, 16)) << name << " is not whole";
    }
    ASSERT_TRUE(ledger.Missing(folder).empty()) << "round " << round << ": " << ledger.Missing(folder).front();
  }
  Program receive;
  ASSERT_TRUE(StartReceive(receive, folder, FreePort(), options));
  const bool next = NextPeerServed(receive.Port(), ledger, tls);
  EXPECT_TRUE(next);
  for (const std::string& name : storefolder::Names(folder))
    EXPECT_FALSE(storefolder::IsTemporary(name)) << name << " was left after a new start";
  EXPECT_TRUE(ledger.Missing(folder).empty());
  Figure(tls ? "receive over TLS" : "receive", "kill -9 at random points during stores, " + std::to_string(rounds) + " times",
         std::to_string(storefolder::Names(folder).size()) + " files whole, " + std::to_string(leftovers.size()) +
             " temporaries seen and removed by the next start",
         next, ledger.Count(), ledger.Count() - ledger.Missing(folder).size());
}

INSTANTIATE_TEST_SUITE_P(Programs, DimsekitKill, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "ReceiveOverTLS" : "Receive");
});

}  // namespace

}  // namespace dimsekit
