// Verification and storage classes on loopback associations with this
// toolkit at both ends.
#include <gtest/gtest.h>

#include <memory>

#include "tests/dimse/test_providers.h"
#include "tests/support/syntax_fixtures.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/model/unique_number.h>

namespace dimsekit {

namespace {

// Drives the verification and storage classes mostly over real loopback associations: a provider
// serves behind LoopbackProvider, and a PDU_Service connects to its port and sends through the
// Write of the class under test. What the provider kept or left unanswered is checked only after
// the user's Close and the loop's Finish, when serving is over. A few tests need no peer and call
// Read or SetUID directly. Data sets are emptied by a successful Write, so tests that send
// repeatedly build a new image each time.
TEST(Verification, EchoSucceedsAndIsAnsweredOnce) {
  EchoStoreProvider provider;
  LoopbackProvider loop([&](PDU_Service& pdu) { provider.Serve(pdu); });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {VerificationUID}));
  Verification echo;
  EXPECT_EQ(echo.Write(&user), 1);
  EXPECT_EQ(echo.Write(&user), 1);
  user.Close();
  loop.Finish();
  EXPECT_EQ(provider.Unanswered, 0);
}

TEST(Verification, PaddedClassUIDIsAcceptedAndAnotherClassGetsNoAnswer) {
  EchoStoreProvider provider;
  LoopbackProvider loop([&](PDU_Service& pdu) { provider.Serve(pdu); });
  PDU_Service user;
  // CT is negotiated as well, so that the echo request naming that class has a context to travel
  // on.
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {VerificationUID, CTStorageUID}));

  // "1.2.840.10008.1.1" and one zero byte: the pad is taken off before comparing.
  FixedUID<CEchoRQ> padded(Padded(VerificationUID).data(), 18);
  FixedUID<CEchoRQ> otherClass(CTStorageUID);
  ASSERT_EQ(padded.Write(&user), 1);
  // These requests are sent without Verification, so the test must read each answer itself before
  // it expects the next one.
  DICOMCommandObject answer;
  ASSERT_EQ(user.Read(&answer), 1);
  EXPECT_EQ(answer.GetUInt16(0x0000, 0x0100), CEchoRSPCommand);

  ASSERT_EQ(otherClass.Write(&user), 1);
  // Set after the CT request has gone out, so that 301 marks only the echo that follows it.
  SetUniqueNumber(301);
  ASSERT_EQ(padded.Write(&user), 1);  // Message ID 301
  DICOMCommandObject next;
  // Answers come in order: had the CT request been answered, that reply would be read here first,
  // and its (0000,0120), the Message ID being responded to, would not be 301.
  ASSERT_EQ(user.Read(&next), 1);
  EXPECT_EQ(next.GetUInt16(0x0000, 0x0120), 301) << "the echo of another class was not answered";
  user.Close();
  loop.Finish();
  EXPECT_EQ(provider.Unanswered, 1);
}

TEST(Verification, WriteSucceedsWhateverTheAnswersStatus) {
  LoopbackProvider loop([](PDU_Service& pdu) {
    ServeCommands(pdu, [](PDU_Service& link, DICOMCommandObject& command) {
      return FixedUID<CEchoRSP>(VerificationUID).Write(&link, &command, 0xC000) != 0;
    });
  });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {VerificationUID}));
  Verification echo;
  // The answer carries 0xC000, yet the result is 1: Write reports that an answer came, not that
  // its status was a success.
  EXPECT_EQ(echo.Write(&user), 1);
  user.Close();
}

TEST(Verification, RecognitionFormAnswersNothing) {
  Verification echo;
  DICOMCommandObject request;
  request.Push(MakeVR(0x0000, 0x0002, VerificationUID));
  request.Push(MakeVR(0x0000, 0x0100, US(0x0030)));
  // With the command alone, Read only tells whether it is an echo request; it has no association
  // on which to answer.
  EXPECT_EQ(echo.Read(&request), 1);
  EXPECT_EQ(Rows(&request).size(), 2u) << "the request is left as it was";
  PDU_Service unconnected;
  // The answering form returns 0 when either the association or the command is missing.
  EXPECT_EQ(echo.Read(nullptr, &request), 0);
  EXPECT_EQ(echo.Read(&unconnected, nullptr), 0);
}

// A CT image as a storage user sends it.
DICOMDataObject* CTImage(const char* instance) {
  // The caller owns the image. The last two values are fixed, so images from here differ only in
  // their instance UID.
  return MakeImage(CTStorageUID, instance, "P1", "1.2.826.0.1.3680043.2.1125.1");
}

// A provider that offers every command to store alone.
LoopbackProvider::Serve ServeStore(KeepingStorage<CTStorage>& store) {
  // The store is captured by reference and must outlive the provider; callers therefore declare it
  // before their LoopbackProvider.
  return [&store](PDU_Service& pdu) {
    ServeCommands(pdu, [&store](PDU_Service& link, DICOMCommandObject& command) {
      // A new data set for each command keeps the elements of one store out of the next.
      DICOMDataObject dataSet;
      return store.Read(&link, &command, &dataSet) != 0;
    });
  };
}

TEST(StandardStorage, StoresAndTheProviderKeepsTheObject) {
  KeepingStorage<CTStorage> store;
  LoopbackProvider loop(ServeStore(store));
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {CTStorageUID}));
  std::unique_ptr<DICOMDataObject> image(CTImage("1.2.3.4.5"));
  // Taken before Write, which empties the image; afterwards there would be nothing left to compare
  // with.
  std::vector<ElementRow> sent = Rows(image.get());
  CTStorage sender;
  EXPECT_EQ(sender.Write(&user, image.get()), 1);
  EXPECT_TRUE(Rows(image.get()).empty()) << "sending empties the data set";
  user.Close();
  loop.Finish();
  ASSERT_EQ(store.Kept.size(), 1u);
  std::vector<ElementRow> received = Rows(store.Kept[0]);
  // Guards the access to the first row and its removal below.
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0], (ElementRow{0x0002, 0x0010, "1.2.840.10008.1.2"})) << "the syntax it arrived in";
  // The provider's copy has one element more than was sent, the transfer syntax in front. Without
  // it the two lists must match row for row.
  received.erase(received.begin());
  EXPECT_EQ(received, sent);
}

// A JPEG Baseline image in its own syntax: an offset table and one fragment.
DICOMDataObject* CompressedCTImage(const char* instance, const char* syntax) {
  DICOMDataObject* image = CTImage(instance);
  // The data set itself names its syntax, and Write picks the presentation context by it.
  image->SetString(0x0002, 0x0010, syntax, TypeUI, 0);
  // Before a double colon, name lookup passes over the parameter called syntax and finds the
  // namespace.
  syntax::PushFragments(*image);
  return image;
}

// The user proposes CT once in JPEG Baseline and once in the native
// syntaxes; the provider takes every syntax. Each request goes, with its
// data set, on the context that carries the data set as it is; an image in
// a syntax the provider did not accept is not sent at all.
TEST(StandardStorage, EachImageGoesWithItsRequestOnTheContextOfItsSyntax) {
  KeepingStorage<CTStorage> store;
  // The second argument makes the provider's service, so the test can have it accept every
  // transfer syntax instead of the default choice.
  LoopbackProvider loop(ServeStore(store), [] {
    PDU_Service* provider = new PDU_Service;
    provider->AcceptEveryTransferSyntax();
    return provider;
  });
  PDU_Service user;
  const char* const jpeg[] = {"1.2.840.10008.1.2.4.50"};
  const char* const native[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"};
  // Two separate proposals for one class give two contexts, so JPEG and native images can both be
  // sent on this association. The last argument is the number of syntaxes in the array.
  user.AddAbstractSyntax(UID(CTStorageUID), jpeg, 1);
  user.AddAbstractSyntax(UID(CTStorageUID), native, 2);
  // The list is empty because the contexts were already added by hand above.
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {}));
  CTStorage sender;
  std::unique_ptr<DICOMDataObject> compressed(CompressedCTImage("1.2.3.4.7", "1.2.840.10008.1.2.4.50"));
  EXPECT_EQ(sender.Write(&user, compressed.get()), 1);
  std::unique_ptr<DICOMDataObject> plain(CTImage("1.2.3.4.8"));
  EXPECT_EQ(sender.Write(&user, plain.get()), 1);
  testing::internal::CaptureStdout();  // no context carries it: nothing is tried, nothing reported
  std::unique_ptr<DICOMDataObject> other(CompressedCTImage("1.2.3.4.9", "1.2.840.10008.1.2.4.91"));
  EXPECT_EQ(sender.Write(&user, other.get()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  user.Close();
  loop.Finish();
  // Exactly two objects also proves that the third image never reached the provider.
  ASSERT_EQ(store.Kept.size(), 2u);
  EXPECT_EQ(TextOf(store.Kept[0], 0x0002, 0x0010), "1.2.840.10008.1.2.4.50");
  // Stops the test before the next line would dereference a missing pixel data element.
  ASSERT_NE(store.Kept[0]->GetVR(0x7FE0, 0x0010), nullptr);
  EXPECT_NE(store.Kept[0]->GetVR(0x7FE0, 0x0010)->SequenceItems, nullptr) << "the fragments arrived";
  // The plain image was given no syntax by the test. It arrives in 1.2.840.10008.1.2.1 because
  // that stands before 1.2.840.10008.1.2 in the native array, so changing that order changes this
  // result.
  EXPECT_EQ(TextOf(store.Kept[1], 0x0002, 0x0010), "1.2.840.10008.1.2.1") << "the proposer's first native";
  EXPECT_EQ(TextOf(store.Kept[1], 0x0008, 0x0018), "1.2.3.4.8");
}

TEST(StandardStorage, WriteSucceedsWithAWarningAndTellsTheStatus) {
  struct Case {
    uint16_t Status;
    // The expected return of Write: 1 for 0x0000, for the 0xB000 range and for 0x0001, and 0 for
    // the 0xA700, 0xA900 and 0xC000 failures.
    int Result;
  } cases[] = {{0x0000, 1}, {0xB000, 1}, {0xB006, 1}, {0xB007, 1}, {0x0001, 1},
               {0xA700, 0}, {0xA900, 0}, {0xC000, 0}};
  KeepingStorage<CTStorage> store;
  // Statuses are queued in table order and images are sent in the same order, so the nth answer
  // belongs to the nth row.
  for (const Case& c : cases) store.Statuses.push_back(c.Status);
  LoopbackProvider loop(ServeStore(store));
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {CTStorageUID}));
  CTStorage sender;
  for (const Case& c : cases) {
    std::unique_ptr<DICOMDataObject> image(CTImage("1.2.3.4.6"));
    EXPECT_EQ(sender.Write(&user, image.get()), c.Result) << std::hex << c.Status;
    // The status is kept for failures too, so after a 0 the caller can still tell 0xA700 from
    // 0xC000.
    EXPECT_EQ(sender.ResponseStatus, c.Status);
  }
  user.Close();
}

TEST(StandardStorage, ProviderRefusesAnotherClassAndPassesOverResponses) {
  KeepingStorage<CTStorage> store;
  PDU_Service unconnected;
  DICOMDataObject dataSet;
  DICOMCommandObject mrRequest;
  mrRequest.Push(MakeVR(0x0000, 0x0002, MRStorageUID));
  mrRequest.Push(MakeVR(0x0000, 0x0100, US(0x0001)));
  mrRequest.Push(MakeVR(0x0000, 0x0800, US(0x0102)));
  // The request is a C-STORE with a data set announced, so its MR class is what sets it apart from
  // one this CT store would take.
  EXPECT_EQ(store.Read(&unconnected, &mrRequest, &dataSet), 0);

  DICOMCommandObject response;
  response.Push(MakeVR(0x0000, 0x0002, Padded(CTStorageUID)));
  // 0x8001 is the C-STORE request's 0x0001 with the response bit 0x8000 added.
  response.Push(MakeVR(0x0000, 0x0100, US(0x8001)));
  EXPECT_EQ(store.Read(&unconnected, &response, &dataSet), 1) << "a C-STORE-RSP is recognised, not answered";
  // The data set is required even for a response that would need none.
  EXPECT_EQ(store.Read(&unconnected, &response, nullptr), 0);
}

TEST(RunTimeClassStorage, SendsNothingUntilItsClassIsSet) {
  EchoStoreProvider provider;
  LoopbackProvider loop([&](PDU_Service& pdu) { provider.Serve(pdu); });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {VerificationUID, CTStorageUID}));

  RunTimeClassStorage storage;
  UID empty;
  // GetUID returns 1 even with no class set, so callers must look at the length to know whether
  // there is one.
  EXPECT_EQ(storage.GetUID(empty), 1);
  EXPECT_EQ(empty.Length, 0u);
  std::unique_ptr<DICOMDataObject> image(CTImage("1.2.3.4.7"));
  // The refused Write must leave the image whole: SetUID reads the class from it next, and the
  // same image is then sent.
  EXPECT_EQ(storage.Write(&user, image.get()), 0);

  storage.SetUID(image.get());
  EXPECT_STREQ(storage.ClassUID.Text, CTStorageUID);
  EXPECT_EQ(storage.Write(&user, image.get()), 1);

  Verification echo;
  // An echo that succeeds on the same association shows that the refused Write left no stray
  // message on it.
  EXPECT_EQ(echo.Write(&user), 1);
  user.Close();
  loop.Finish();
  EXPECT_EQ(provider.Store.Kept.size(), 1u) << "only the store after SetUID arrived";
  EXPECT_EQ(provider.Unanswered, 0);
}

TEST(RunTimeClassStorage, SetUIDFromADataSetTakesOffThePad) {
  RunTimeClassStorage storage;
  DICOMDataObject data;
  data.Push(MakeVR(0x0008, 0x0016, Padded(CTStorageUID)));
  storage.SetUID(&data);
  // The class UID has 25 characters and Padded makes it 26 bytes; only the 25 may remain.
  EXPECT_EQ(storage.ClassUID.Length, 25u);
  DICOMDataObject none;
  // The object still holds the CT class from above, so this also shows that an old class does not
  // survive a data set without one.
  storage.SetUID(&none);
  EXPECT_EQ(storage.ClassUID.Length, 0u) << "a data set without a class leaves nothing to send";
  storage.SetUID(UID(MRStorageUID));
  EXPECT_STREQ(storage.ClassUID.Text, MRStorageUID);
}

TEST(GenericStorage, AcceptsEveryClassAndAnswersOnTheRequestsContext) {
  EchoStoreProvider provider;
  LoopbackProvider loop([&](PDU_Service& pdu) { provider.Serve(pdu); });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {CTStorageUID, MRStorageUID, SCStorageUID}));
  const char* classes[] = {CTStorageUID, MRStorageUID, SCStorageUID};
  RunTimeClassStorage storage;
  int n = 0;
  for (const char* sopClass : classes) {
    std::string instance = "1.2.3.9." + std::to_string(++n);
    std::unique_ptr<DICOMDataObject> image(MakeImage(sopClass, instance.c_str(), "P1", "1.2.3.9"));
    // One storage object serves all three classes, so the class must be set again before each
    // Write.
    storage.SetUID(image.get());
    EXPECT_EQ(storage.Write(&user, image.get()), 1) << sopClass;
  }
  user.Close();
  loop.Finish();
  ASSERT_EQ(provider.Store.Kept.size(), 3u);
  // The images go out one after another on one association, so Kept follows the order of classes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TextOf(provider.Store.Kept[i], 0x0008, 0x0016), classes[i]);
}

TEST(PredefinedClasses, SupplyTheirUIDs) {
  struct Case {
    // The classes are unrelated types to the table, so each row wraps a temporary object in a
    // function of one common signature.
    std::function<int(UID&)> Get;
    const char* Expected;
  } cases[] = {
      {[](UID& u) { return Verification().GetUID(u); }, "1.2.840.10008.1.1"},
      {[](UID& u) { return CRStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.1"},
      {[](UID& u) { return CTStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.2"},
      {[](UID& u) { return USMultiframeStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.3"},
      {[](UID& u) { return MRStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.4"},
      {[](UID& u) { return NMStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.5"},
      {[](UID& u) { return USStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.6"},
      {[](UID& u) { return SCStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.7"},
      {[](UID& u) { return StandaloneOverlayStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.8"},
      {[](UID& u) { return StandaloneCurveStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.9"},
      {[](UID& u) { return StandaloneModalityLUTStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.10"},
      {[](UID& u) { return StandaloneVOILUTStorage().GetUID(u); }, "1.2.840.10008.5.1.4.1.1.11"},
      {[](UID& u) { return PrivateStorageA().GetUID(u); }, "1.2.840.113619.4.2"},
      {[](UID& u) { return PrivateStorageB().GetUID(u); }, "1.2.840.113619.4.3"},
      {[](UID& u) { return PatientRootQuery().GetUID(u); }, "1.2.840.10008.5.1.4.1.2.1.1"},
      {[](UID& u) { return PatientRootRetrieve().GetUID(u); }, "1.2.840.10008.5.1.4.1.2.1.2"},
      {[](UID& u) { return StudyRootQuery().GetUID(u); }, "1.2.840.10008.5.1.4.1.2.2.1"},
      {[](UID& u) { return StudyRootRetrieve().GetUID(u); }, "1.2.840.10008.5.1.4.1.2.2.2"},
      {[](UID& u) { return PatientStudyOnlyQuery().GetUID(u); }, "1.2.840.10008.5.1.4.1.2.3.1"},
      {[](UID& u) { return PatientStudyOnlyRetrieve().GetUID(u); }, "1.2.840.10008.5.1.4.1.2.3.2"},
      {[](UID& u) { return ModalityWorklistQuery().GetUID(u); }, "1.2.840.10008.5.1.4.31"},
  };
  for (const Case& c : cases) {
    UID uid;
    EXPECT_EQ(c.Get(uid), 1) << c.Expected;
    EXPECT_STREQ(uid.Text, c.Expected);
    // The string comparison stops at the first zero byte, so a pad byte counted in Length would be
    // noticed only here.
    EXPECT_EQ(uid.Length, std::strlen(c.Expected));
  }
}

}  // namespace

}  // namespace dimsekit
