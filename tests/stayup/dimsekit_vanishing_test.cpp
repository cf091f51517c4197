// What goes away under dimsekit receive and dimsekit relay, plain and over
// TLS: the room on the disk (the receive's folder on a file system of 256
// KiB of its own), and a peer on either side of the relay (the client
// resets in the middle of a data set, the receive behind the relay is
// killed between stores). Nothing is answered Success that is not kept
// whole, nothing half is kept, and the next good peer is served. Each case
// prints a FAULT line with its figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/stayup/dimsekit_faults.h"
#include "tests/stayup/dimsekit_scene.h"
#include "tests/support/capture_buffer.h"
#include "tests/support/linkless_codec.h"

namespace dimsekit {

using namespace faults;

namespace {

// Every file in the folder is a whole image of the test, none a temporary.
void ExpectNothingHalf(const std::string& folder) {
  for (const std::string& name : storefolder::Names(folder)) {
    EXPECT_FALSE(storefolder::IsTemporary(name)) << name << " was left by a failed write";
    if (!storefolder::IsTemporary(name)) {
      EXPECT_TRUE(storefolder::IsWholeCT(folder + "/" + name, Ledger::Marker, 16, 16)) << name << " is not whole";
    }
  }
}

// The folder on a file system of 256 KiB: an object larger than all of it,
// and the stores past its end, are answered A700H, by receive and through
// the relay, none of them Success; nothing half is left, and once the file
// system grows the next store is kept.
class DimsekitFullDisk : public testing::TestWithParam<const char*> {};

TEST_P(DimsekitFullDisk, StoresPastTheEndAreRefusedAndNothingAnsweredIsLost) {
  if (!SmallDiskPossible()) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
  Scene setup(GetParam(), "", Scene::Small);
  ASSERT_TRUE(setup.Started());
  Ledger& ledger = setup.Stores();
  PDU_Service pdu;
  if (setup.TLS()) pdu.Link.TLS = ClientTLS();
  ASSERT_TRUE(robust::ConnectTo(pdu, setup.Port(), {CTImageStorageUID}));
  // First an object larger than the whole file system: its write fails part way.
  const std::string large = "1.2.999.7.4112.2.58.6093.17.16.1";
  std::unique_ptr<DICOMDataObject> image(storefolder::CT(large, Ledger::Marker, 512, 512));
  const uint16_t largeStatus = storefolder::StatusOf(storefolder::StoreAnswer(pdu, image.get(), large, 1));
  EXPECT_EQ(largeStatus, StoreOutOfResourcesStatus) << "an object of 512 KiB on a file system of 256 KiB";
  EXPECT_TRUE(storefolder::Names(setup.Folder()).empty()) << "part of it was left";
  uint16_t status = 0, messageID = 2;
  while (status == 0 && messageID < 1000) status = StoreInto(pdu, ledger, messageID++);
  EXPECT_EQ(status, StoreOutOfResourcesStatus) << "the first store past the end";
  const size_t keptWhenFull = ledger.Count();
  EXPECT_GT(keptWhenFull, 0u);
  int refused = 1;
  for (int i = 0; i < 3; ++i) {
    const uint16_t again = StoreInto(pdu, ledger, messageID++);
    EXPECT_EQ(again, StoreOutOfResourcesStatus) << "store " << i << " on the full disk";
    refused += again == StoreOutOfResourcesStatus;
  }
  EXPECT_EQ(ledger.Count(), keptWhenFull);
  ExpectNothingHalf(setup.Folder());
  EXPECT_TRUE(ledger.Missing(setup.Folder()).empty());
  pdu.Close();
  ASSERT_TRUE(setup.GrowDisk("1m"));
  const bool next = setup.NextServed();
  EXPECT_TRUE(next) << "no store kept once there was room";
  ExpectNothingHalf(setup.Folder());
  setup.CheckAfterwards();
  char outcome[128];
  std::snprintf(outcome, sizeof outcome,
                "512 KiB object %04XH; %zu small kept, then %04XH (%d of 4 stores); kept again once it grew to 1 MiB",
                largeStatus, keptWhenFull, status, refused);
  Figure(setup.Name(), "full disk: a 256 KiB file system", outcome, next, ledger.Count(), setup.Kept());
}

INSTANTIATE_TEST_SUITE_P(Programs, DimsekitFullDisk,
                         testing::Values("receive", "receive over TLS", "relay", "relay over TLS on both sides"),
                         SceneTestName);

// A CT data set of 128 x 128 pixels as it travels (implicit VR little endian).
Bytes EncodedCT(const std::string& instance) {
  std::unique_ptr<DICOMDataObject> image(storefolder::CT(instance, Ledger::Marker, 128, 128));
  LinklessCodec codec;
  CaptureBuffer encoded(LittleEndian);
  codec.Implicit_Encode(image.get(), encoded);
  return encoded.Take();
}

// Sends bytes from..to of a data set on context 3 in fragments of 2000, the
// last one flagged when to is the end; false once the peer has gone.
template <class Peer>
bool SendFragments(Peer& peer, const Bytes& data, size_t from, size_t to) {
  for (size_t at = from; at < to; at += 2000) {
    const size_t count = std::min<size_t>(2000, to - at);
    if (!peer.Send(PDataBytes(3, at + count == data.size() ? 0x02 : 0x00, Slice(data, at, count)))) return false;
  }
  return true;
}

// After the receive behind the relay was killed: the relay is still up,
// and once a receive runs again on the folder the next good peer is
// served and nothing half is left.
bool ServedAgain(Scene& setup) {
  EXPECT_TRUE(setup.UnderTest().Running()) << "relay ended";
  if (!setup.StartReceiveAgain()) {
    ADD_FAILURE() << "receive did not start again";
    return false;
  }
  const bool next = setup.NextServed();
  EXPECT_TRUE(next);
  ExpectNothingHalf(setup.Folder());
  setup.CheckAfterwards();
  return next;
}

// A peer that vanishes on either side of the relay: the client resets the
// connection (under its TLS session, when it speaks TLS) in the middle of
// a data set, and nothing of that object is kept; the receive behind the
// relay is killed between stores, and the client's next store is not
// answered Success, or killed while a data set streams through to it. The
// relay stays up and relays the next good peer, to a receive started again.
class DimsekitRelayVanishing : public testing::TestWithParam<const char*> {};

TEST_P(DimsekitRelayVanishing, APeerThatVanishesOnEitherSideLeavesTheRelayServing) {
  Scene setup(GetParam());
  ASSERT_TRUE(setup.Started());
  {
    FaultPeer client(setup.TLS());
    ASSERT_TRUE(Associate(client, setup.Port()));
    const std::string instance = "1.2.999.7.4112.2.58.6093.17.15.1";
    const Bytes data = EncodedCT(instance);
    ASSERT_TRUE(client.Send(StoreRequestPDU(instance, 1)));
    ASSERT_TRUE(SendFragments(client, data, 0, data.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // RST instead of FIN, and no TLS close_notify: the client vanished.
    linger abrupt{1, 0};
    ::setsockopt(client.Handle(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  bool next = setup.NextServed();
  EXPECT_TRUE(next);
  EXPECT_EQ(storefolder::Names(setup.Folder()).size(), setup.Stores().Count()) << "a half object was kept";
  ExpectNothingHalf(setup.Folder());
  setup.CheckAfterwards();
  Figure(setup.Name(), "the client resets in the middle of a data set" + std::string(setup.TLS() ? " (under TLS)" : ""),
         "relay and receive up, nothing of it kept", next, setup.Stores().Count(), setup.Kept());

  PDU_Service client;
  if (setup.TLS()) client.Link.TLS = ClientTLS();
  ASSERT_TRUE(robust::ConnectTo(client, setup.Port(), {CTImageStorageUID}));
  ASSERT_EQ(StoreInto(client, setup.Stores(), 1), 0);
  setup.KillReceive();
  const uint16_t after = StoreInto(client, setup.Stores(), 2);
  EXPECT_NE(after, 0) << "a store was answered Success with no receive behind the relay";
  client.Close();
  next = ServedAgain(setup);
  char outcome[128];
  std::snprintf(outcome, sizeof outcome, "the next store answered %04XH, relay up", after);
  Figure(setup.Name(), "receive behind the relay killed between stores", outcome, next, setup.Stores().Count(),
         setup.Kept());

  // The receive killed while the relay streams a data set to it: the
  // client hears no Success, and whatever the killed receive left is no
  // whole file once a receive starts again on the folder.
  const std::string instance = "1.2.999.7.4112.2.58.6093.17.15.2";
  uint16_t status = 0xFFFF;
  int answerType = 0;  // the PDU the client had back, 0 when none
  size_t temporaries = 0;
  {
    FaultPeer streaming(setup.TLS());
    ASSERT_TRUE(Associate(streaming, setup.Port()));
    const Bytes data = EncodedCT(instance);
    ASSERT_TRUE(streaming.Send(StoreRequestPDU(instance, 1)));
    ASSERT_TRUE(SendFragments(streaming, data, 0, data.size() / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    setup.KillReceive();
    for (const std::string& name : storefolder::Names(setup.Folder())) temporaries += storefolder::IsTemporary(name);
    SendFragments(streaming, data, data.size() / 2, data.size());
    Bytes answer;
    if (streaming.ReadPDU(answer)) {
      status = AnswerStatus(answer);
      answerType = answer[0];
    }
    Bytes rest;
    EXPECT_TRUE(streaming.ReadUntilClosed(rest)) << "the client was kept waiting";
  }
  EXPECT_NE(status, 0) << "a store whose receive was killed was answered Success";
  next = ServedAgain(setup);
  char answered[32] = "no PDU";
  if (answerType == 0x07) std::snprintf(answered, sizeof answered, "A-ABORT");
  if (answerType == 0x04) std::snprintf(answered, sizeof answered, "%04XH", status);
  std::snprintf(outcome, sizeof outcome, "the store answered %s, relay up; %zu temporaries left by the kill",
                answered, temporaries);
  Figure(setup.Name(), "receive behind the relay killed in the middle of a data set", outcome, next,
         setup.Stores().Count(), setup.Kept());
}

INSTANTIATE_TEST_SUITE_P(Programs, DimsekitRelayVanishing,
                         testing::Values("relay", "relay over TLS", "relay originating TLS",
                                         "relay over TLS on both sides"),
                         SceneTestName);

}  // namespace

}  // namespace dimsekit
