// What goes away under dimsekit receive and dimsekit relay, plain and over
// TLS: the room on the disk (the receive's folder on a file system of 256
// KiB of its own), and a peer on either side of the relay (the client
// resets in the middle of a data set, the receive behind the relay is
// killed between stores). Nothing is answered Success that is not kept
// whole, nothing half is kept, and the next good peer is served. Each case
// prints a FAULT line with its figures.
#include <gtest/gtest.h>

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

// The folder on a file system of 256 KiB: stores past its end are answered
// A700H, by receive and through the relay, none of them Success; nothing
// half is left, and once the file system grows the next store is kept.
class DimsekitFullDisk : public testing::TestWithParam<const char*> {};

TEST_P(DimsekitFullDisk, StoresPastTheEndAreRefusedAndNothingAnsweredIsLost) {
  if (!SmallDiskPossible()) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
  Scene setup(GetParam(), "", Scene::Small);
  ASSERT_TRUE(setup.Started());
  Ledger& ledger = setup.Stores();
  PDU_Service pdu;
  if (setup.TLS()) pdu.Link.TLS = ClientTLS();
  ASSERT_TRUE(robust::ConnectTo(pdu, setup.Port(), {CTImageStorageUID}));
  uint16_t status = 0, messageID = 1;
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
  std::snprintf(outcome, sizeof outcome, "%zu kept, then %04XH (%d of 4 stores); kept again once it grew to 1 MiB",
                keptWhenFull, status, refused);
  Figure(setup.Name(), "full disk: a 256 KiB file system", outcome, next, ledger.Count(), setup.Kept());
}

INSTANTIATE_TEST_SUITE_P(Programs, DimsekitFullDisk,
                         testing::Values("receive", "receive over TLS", "relay", "relay over TLS on both sides"),
                         SceneTestName);

// The first half of a CT data set as it travels (implicit VR little endian).
Bytes HalfADataSet(const std::string& instance) {
  std::unique_ptr<DICOMDataObject> image(storefolder::CT(instance, Ledger::Marker, 128, 128));
  LinklessCodec codec;
  CaptureBuffer encoded(LittleEndian);
  codec.Implicit_Encode(image.get(), encoded);
  const Bytes whole = encoded.Take();
  return Slice(whole, 0, whole.size() / 2);
}

// A peer that vanishes on either side of the relay: the client resets the
// connection (under its TLS session, when it speaks TLS) in the middle of
// a data set, and nothing of that object is kept; the receive behind the
// relay is killed between stores, and the client's next store is not
// answered Success. The relay stays up and relays the next good peer, to
// a receive started again.
class DimsekitRelayVanishing : public testing::TestWithParam<const char*> {};

TEST_P(DimsekitRelayVanishing, APeerThatVanishesOnEitherSideLeavesTheRelayServing) {
  Scene setup(GetParam());
  ASSERT_TRUE(setup.Started());
  {
    FaultPeer client(setup.TLS());
    ASSERT_TRUE(Associate(client, setup.Port()));
    const std::string instance = "1.2.999.7.4112.2.58.6093.17.15.1";
    const Bytes half = HalfADataSet(instance);
    ASSERT_TRUE(client.Send(StoreRequestPDU(instance, 1)));
    for (size_t at = 0; at < half.size(); at += 2000) ASSERT_TRUE(client.Send(PDataBytes(3, 0x00, Slice(half, at, 2000))));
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
  EXPECT_TRUE(setup.UnderTest().Running()) << "relay ended";
  ASSERT_TRUE(setup.StartReceiveAgain());
  next = setup.NextServed();
  EXPECT_TRUE(next);
  ExpectNothingHalf(setup.Folder());
  setup.CheckAfterwards();
  char outcome[96];
  std::snprintf(outcome, sizeof outcome, "the next store answered %04XH, relay up", after);
  Figure(setup.Name(), "receive behind the relay killed between stores", outcome, next, setup.Stores().Count(),
         setup.Kept());
}

INSTANTIATE_TEST_SUITE_P(Programs, DimsekitRelayVanishing,
                         testing::Values("relay", "relay over TLS", "relay originating TLS",
                                         "relay over TLS on both sides"),
                         SceneTestName);

}  // namespace

}  // namespace dimsekit
