// Query and retrieve classes on loopback associations: a provider over an
// in-memory archive, this toolkit's users, and for C-MOVE a third party, the
// destination, which keeps what it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/dimse/reported_messages.h"
#include "tests/dimse/test_providers.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/model/unique_number.h>

namespace dimsekit {

namespace {

// One response as a user saw it.
struct Seen {
  uint16_t Status;
  // Kept apart from Level, because a data set without a level and no data set at all both leave
  // Level empty.
  bool HasDataSet;
  std::string Level;  // (0008,0052) of the data set, raw
  // Lets whole lists of responses be compared in one expectation, so that a missing, extra or
  // misplaced response fails as surely as a wrong status.
  bool operator==(const Seen& other) const {
    return Status == other.Status && HasDataSet == other.HasDataSet && Level == other.Level;
  }
};
// GoogleTest uses this to show the lists when a comparison fails; the status is in hex to match
// the constants in the tests.
std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << std::hex << seen.Status << (seen.HasDataSet ? " with [" + seen.Level + "]" : " without data set");
}

// Keeps what the query user hands to its callback, so that the tests can check the responses in
// order and not only the result of Write.
class RecordingQuery : public StudyRootQuery {
 public:
  std::vector<Seen> Responses;
  int CalledBeforeResponses = 0;
  int QueryResponse(DICOMCommandObject* response, DICOMDataObject* dataSet) override {
    // The user also makes a call without a response, which the first test expects exactly once. It
    // is counted apart, so it never appears among the responses.
    if (!response) {
      ++CalledBeforeResponses;
      return 1;
    }
    std::string level;
    // A final response normally has no data set, and a data set may lack the level. In both cases
    // the text stays empty. The bytes are copied by length, so any padding is kept.
    if (VR* vr = dataSet ? dataSet->GetVR(0x0008, 0x0052) : nullptr)
      level.assign(static_cast<char*>(vr->Data), vr->Length);
    Responses.push_back({response->GetUInt16(0x0000, 0x0900), dataSet != nullptr, level});
    return 1;
  }
};

// "STUDY" has five characters and travels padded to an even length. Level holds the raw value, so
// the expected one must be padded too.
const Seen Pending{PendingStatus, true, Padded("STUDY")};
const Seen Final{SuccessStatus, false, ""};

TEST(StandardQuery, SendsOnePendingResponsePerResultThenTheFinalOne) {
  MemoryArchive archive;
  // Gives three matching studies, numbered from 1 in the last part of their UIDs, as the loop at
  // the end of the test relies on.
  FillArchive(archive, 3);
  LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {StudyRootQueryUID}));
  RecordingQuery query;
  Array<DICOMDataObject*> results;
  std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
  EXPECT_EQ(query.Write(&user, identifier.get(), &results), 1);
  EXPECT_EQ(query.CalledBeforeResponses, 1);
  EXPECT_EQ(query.Responses, (std::vector<Seen>{Pending, Pending, Pending, Final}));
  // Stops the test on a wrong count, before the loop reads entries by index.
  ASSERT_EQ(results.GetSize(), 3u);
  for (uint32_t i = 0; i < results.GetSize(); ++i) {
    // Taking each pointer at once frees the result even when the check below fails.
    std::unique_ptr<DICOMDataObject> result(results.Get(i));  // the caller's, by Write's contract
    EXPECT_EQ(TextOf(result.get(), 0x0020, 0x000D), "1.2.3.100." + std::to_string(i + 1));
  }
  // Closing ends the provider's command loop, and Finish joins its thread. Only then can
  // Unanswered, which that thread counts, be read.
  user.Close();
  loop.Finish();
  EXPECT_EQ(archive.Unanswered, 0);
}

TEST(StandardQuery, RefusalsAreAnsweredWithTheirStatus) {
  struct Case {
    const char* Name;
    int Accept, Collect;
    uint16_t Status;
  } cases[] = {{"query refused", 0, 1, 0xC011}, {"results not collected", 1, 0, 0xC001}};
  // In each case one of the two switches is off. The archive holds two matches, yet one final
  // response and no pending one must come.
  for (const Case& c : cases) {
    MemoryArchive archive;
    FillArchive(archive, 2);
    // Set before the provider is started, since its thread reads these settings while it serves.
    archive.Find.Accept = c.Accept;
    archive.Find.Collect = c.Collect;
    LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
    PDU_Service user;
    ASSERT_TRUE(ConnectUser(user, loop.Port(), {StudyRootQueryUID}));
    RecordingQuery query;
    std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
    // The query user returns 1 even for a refusal: the exchange itself was complete, and the
    // failure shows only in the status passed to QueryResponse. The move user below differs and
    // returns 0 for a failure status.
    EXPECT_EQ(query.Write(&user, identifier.get()), 1) << c.Name;
    EXPECT_EQ(query.Responses, (std::vector<Seen>{{c.Status, false, ""}})) << c.Name;
  }
}

// Reads responses (and their data sets) until a final one; at most 10.
std::vector<uint16_t> ReadStatuses(PDU_Service& user) {
  std::vector<uint16_t> statuses;
  // The bound keeps a provider that never sends a final response from holding the test for good.
  // If a read fails, the statuses gathered so far are returned and the caller's comparison shows
  // what is missing.
  for (int i = 0; i < 10; ++i) {
    DICOMCommandObject response;
    if (!user.Read(&response)) break;
    statuses.push_back(response.GetUInt16(0x0000, 0x0900));
    // An announced data set has to be taken off the association even though it is not looked at,
    // or the next read would meet it where a command is expected.
    if (AnnouncesDataSet(&response)) {
      DICOMDataObject result;
      if (!user.Read(&result)) break;
    }
    if (statuses.back() != PendingStatus) break;
  }
  return statuses;
}

// Sends a C-CANCEL-RQ for the request with messageID, on the context of sopClass.
int SendCancel(PDU_Service& user, uint16_t messageID, const char* sopClass) {
  DICOMCommandObject* cancel = new DICOMCommandObject;
  PushCommandUS(cancel, CommandFieldElement, CCancelRQCommand);
  // The cancel names the request it is meant for by that request's Message ID, so a caller must
  // know the number beforehand; the tests fix it with SetUniqueNumber.
  PushCommandUS(cancel, MessageIDBeingRespondedToElement, messageID);
  PushCommandUS(cancel, DataSetTypeElement, NoDataSet);
  return SendCommand(&user, cancel, nullptr, UID(sopClass));
}

TEST(StandardQuery, CancelStopsThePendingResponses) {
  // Reports left by earlier tests would spoil the count of cancel messages below.
  ClearReported();
  MemoryArchive archive;
  FillArchive(archive, 5);
  Rendezvous meet;
  // Holds the provider at its second result, so that the cancel is sent at a known point in the
  // query instead of racing with it.
  archive.Find.OnPrepare = [&](PDU_Service* pdu, int index) { meet.AtSecondResult(pdu, index); };
  LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
  PDU_Service user;
  // Verification is proposed as well, for the echo that checks the association at the end.
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {VerificationUID, StudyRootQueryUID}));

  // Must come right before the request, which takes its Message ID from this counter.
  SetUniqueNumber(501);
  RecordingQuery query;
  std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
  // Sends the request and returns without reading responses, so the test can put its cancel in
  // between and read the answers itself.
  ASSERT_EQ(query.CFindRQ::Write(&user, identifier.get()), 1);  // Message ID 501
  ASSERT_TRUE(meet.WaitUntilReached());
  ASSERT_EQ(SendCancel(user, 501, StudyRootQueryUID), 1);

  // Of five matches, two come out: the second was already under way when the cancel arrived, and
  // the third is not sent. The query then closes with a success status, unlike the cancelled
  // C-MOVE further down, which ends with 0xFE00.
  EXPECT_EQ(ReadStatuses(user), (std::vector<uint16_t>{PendingStatus, PendingStatus, SuccessStatus}));
  EXPECT_EQ(CountReported(3, "Query received cancel request"), 1);

  Verification echo;
  EXPECT_EQ(echo.Write(&user), 1) << "the cancel was read: the association is still in step";
  user.Close();
  loop.Finish();
  EXPECT_EQ(archive.Unanswered, 0);
}

TEST(StandardQuery, AnOutOfTurnRequestIsReadAndTheResultsGoOn) {
  MemoryArchive archive;
  FillArchive(archive, 3);
  Rendezvous meet;
  archive.Find.OnPrepare = [&](PDU_Service* pdu, int index) { meet.AtSecondResult(pdu, index); };
  LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {VerificationUID, StudyRootQueryUID}));
  RecordingQuery query;
  std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
  ASSERT_EQ(query.CFindRQ::Write(&user, identifier.get()), 1);
  // The stray request below must arrive while results are still to be sent, so it waits until the
  // provider has reached the second one.
  ASSERT_TRUE(meet.WaitUntilReached());
  // A request that has no business here while the query runs.
  ASSERT_EQ(FixedUID<CEchoRQ>(VerificationUID).Write(&user), 1);
  // All three results still come. Had the stray echo been answered among them, its status would
  // show up in this list.
  EXPECT_EQ(ReadStatuses(user),
            (std::vector<uint16_t>{PendingStatus, PendingStatus, PendingStatus, SuccessStatus}));
  Verification echo;
  EXPECT_EQ(echo.Write(&user), 1) << "the association is still in step";
  user.Close();
}

// A provider that ends each request with a final response carrying a data
// set, which no well-behaved peer sends.
void AnswerFinalWithDataSet(PDU_Service& pdu) {
  ServeCommands(pdu, [](PDU_Service& link, DICOMCommandObject& command) {
    DICOMDataObject identifier;
    // Takes the identifier off the association, so that the next read of the loop finds the next
    // command.
    link.Read(&identifier);
    // BuildResponse fills this in, and SendCommand below uses it to pick the context to answer on.
    UID uid;
    // Anything that is not a C-FIND is answered as a C-MOVE, which is enough because the test
    // sends no third kind. The move gets a warning with one completed and one failed
    // sub-operation, to go with the single UID listed below.
    DICOMCommandObject* response =
        HasCommandField(&command, CFindRQCommand)
            ? FixedUID<CFindRSP>(StudyRootQueryUID).BuildResponse(uid, &command, SuccessStatus, nullptr, nullptr)
            : FixedUID<CMoveRSP>(StudyRootRetrieveUID)
                  .BuildResponse(uid, &command, 0xB000, MoveCounts{0, 1, 1, 0});
    // The response was built without a data set, so the element has to be changed to announce the
    // one sent with it. Otherwise the user would have no reason to read it.
    response->SetUInt16(0x0000, 0x0800, DataSetPresent, 0);
    auto failedList = std::make_unique<DICOMDataObject>();
    failedList->SetString(0x0008, 0x0058, "1.2.3.4", TypeUI, 0);
    SendCommand(&link, response, failedList.get(), uid);
    // Tells ServeCommands that the command was taken.
    return true;
  });
}

TEST(QueryRetrieveUsers, StopAtAFinalResponseThatCarriesADataSet) {
  LoopbackProvider loop(AnswerFinalWithDataSet);
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {StudyRootQueryUID, StudyRootRetrieveUID}));
  // The clock covers both users, the query and the move.
  auto started = std::chrono::steady_clock::now();
  RecordingQuery query;
  std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
  EXPECT_EQ(query.Write(&user, identifier.get()), 1);
  // The data set did arrive, but it holds only the list of failed instances, so the recorded level
  // is empty.
  EXPECT_EQ(query.Responses, (std::vector<Seen>{{SuccessStatus, true, ""}}));

  StudyRootRetrieve move;
  identifier.reset(StudyIdentifier("P1"));
  EXPECT_EQ(move.Write(&user, identifier.get(), "DEST"), 1) << "a warning is a success with warnings";
  // Guards the access to the first entry below.
  ASSERT_EQ(move.FailedInstances.GetSize(), 1u);
  EXPECT_STREQ(move.FailedInstances.Get(0).GetBuffer(), "1.2.3.4") << "the user read the list";
  // A user that went on reading after the final response would block until the receive timeout of
  // 10 seconds. Finishing both exchanges in less than 5 shows that neither did.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(ReceiveTimeoutSeconds / 2))
      << "neither user waited for a response that never comes";
  user.Close();
}

TEST(QueryRetrieveUsers, MoveUserTakesWarningsAsSuccessAndFailuresAndCancelAsFailure) {
  struct Case {
    uint16_t Final;
    // What the move user's Write must return for this final status. Of the nine, only 0x0000,
    // 0x0001 and 0xB000 count as success.
    int Result;
  } cases[] = {{0x0000, 1}, {0x0001, 1}, {0xB000, 1}, {0xA701, 0}, {0xA702, 0},
               {0xA801, 0}, {0xA900, 0}, {0xC001, 0}, {0xFE00, 0}};
  // Answers the n-th C-MOVE-RQ with one pending response and then the n-th final status.
  int answered = 0;
  // All the moves share one association, and the provider pairs requests with cases by counting
  // them, so the loop below must send exactly one request per case, in table order.
  LoopbackProvider loop([&](PDU_Service& pdu) {
    ServeCommands(pdu, [&](PDU_Service& link, DICOMCommandObject& command) {
      FixedUID<CMoveRSP> rsp(StudyRootRetrieveUID);
      DICOMDataObject identifier;
      // Reads the identifier along with the command; left unread, it would be in the way of the
      // next request.
      if (!FixedUID<CMoveRQ>(StudyRootRetrieveUID).Read(&command, &link, &identifier)) return false;
      // The remainder keeps the index inside the table if more requests arrive than there are
      // cases: a tenth would start again at the first.
      uint16_t final = cases[answered++ % (sizeof cases / sizeof cases[0])].Final;
      // The pending response comes first, so the user must also show that it reads on past it. The
      // final one is sent only if the pending one went out.
      return rsp.Write(&link, &command, PendingStatus, 1, 1, 0, 0) && rsp.Write(&link, &command, final, 0, 1, 1, 0);
    });
  });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {StudyRootRetrieveUID}));
  for (const Case& c : cases) {
    StudyRootRetrieve move;
    std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
    EXPECT_EQ(move.Write(&user, identifier.get(), "DEST"), c.Result) << std::hex << c.Final;
  }
  user.Close();
}

// One C-MOVE response as the user saw it.
struct MoveSeen {
  // The four counts stand in the order of their elements, (0000,1020) to (0000,1023), and the
  // braces in the tests below depend on it: {0xFF00, 1, 0, 1, 0} is a pending response with one
  // remaining and one failed.
  uint16_t Status, Remaining, Completed, Failed, Warning;
  bool operator==(const MoveSeen& o) const {
    return Status == o.Status && Remaining == o.Remaining && Completed == o.Completed && Failed == o.Failed &&
           Warning == o.Warning;
  }
};
// The status is in hex and the counts are in decimal, so the base is set back in between: the
// example above prints as "ff00 1/0/1/0".
std::ostream& operator<<(std::ostream& out, const MoveSeen& s) {
  return out << std::hex << s.Status << std::dec << " " << s.Remaining << "/" << s.Completed << "/" << s.Failed
             << "/" << s.Warning;
}

// The counterpart of RecordingQuery for C-MOVE. Data sets are only counted, since the user itself
// turns the final one into FailedInstances.
class RecordingRetrieve : public StudyRootRetrieve {
 public:
  std::vector<MoveSeen> Responses;
  int Identifiers = 0;  // responses that brought a data set
  int RetrieveResponse(DICOMCommandObject* response, DICOMDataObject* dataSet) override {
    // The call without a response is not recorded, so Responses holds only what came over the
    // association.
    if (!response) return 1;
    auto get = [response](uint16_t element) { return response->GetUInt16(0x0000, element); };
    Responses.push_back({get(0x0900), get(0x1020), get(0x1021), get(0x1022), get(0x1023)});
    if (dataSet) ++Identifiers;
    return 1;
  }
  // The failed instances the final response listed, as texts.
  std::vector<std::string> Failed() {
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < FailedInstances.GetSize(); ++i) texts.push_back(FailedInstances.Get(i).GetBuffer());
    return texts;
  }
};

// An acceptor that refuses one abstract syntax.
class RefusingService : public PDU_Service {
 public:
  explicit RefusingService(const char* refused) : refused_(refused) {}
  // Returning 0 refuses the syntax. The others are accepted, so the association still comes about
  // with the classes that remain.
  int AcceptAbstractSyntax(AbstractSyntax& syntax) override { return !(syntax.UID == refused_); }

 private:
  UID refused_;
};

// A C-MOVE of patient P1 to "DEST" served by archive, with the destination
// made by makeDestination; returns the user's Write result.
struct MoveRun {
  // A member rather than a local of Run, so that the tests can look at what was kept after all the
  // threads have ended.
  EchoStoreProvider Destination;
  RecordingRetrieve User;
  int Result = -1;

  // The destination starts first because its port has to be in the archive before a request
  // arrives. The locals go away in reverse order: the archive's thread is joined before the
  // destination's, so Kept is complete when Run returns.
  void Run(MemoryArchive& archive, LoopbackProvider::Make makeDestination = nullptr) {
    LoopbackProvider destination([this](PDU_Service& pdu) { Destination.Serve(pdu); }, makeDestination);
    archive.Move.Ports["DEST"] = destination.Port();
    LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
    PDU_Service user;
    ASSERT_TRUE(ConnectUser(user, loop.Port(), {StudyRootRetrieveUID}));
    std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
    Result = User.Write(&user, identifier.get(), "DEST");
    // Ends the archive's command loop at once, so that the join on leaving does not have to wait
    // for a receive timeout.
    user.Close();
  }
};

TEST(StandardRetrieve, MovesEveryMatchingObjectToTheDestination) {
  MemoryArchive archive;
  FillArchive(archive, 2);
  MoveRun move;
  move.Run(archive);
  EXPECT_EQ(move.Result, 1);
  // One pending response follows each sub-operation, with the counts taken after it: 1 remaining
  // and 1 completed, then 0 and 2. The final response repeats the totals.
  EXPECT_EQ(move.User.Responses,
            (std::vector<MoveSeen>{{0xFF00, 1, 1, 0, 0}, {0xFF00, 0, 2, 0, 0}, {0x0000, 0, 2, 0, 0}}));
  EXPECT_EQ(move.User.Identifiers, 0) << "a success lists nothing";
  ASSERT_EQ(move.Destination.Store.Kept.size(), 2u);
  EXPECT_EQ(TextOf(move.Destination.Store.Kept[1], 0x0008, 0x0018), "1.2.3.1.2");
  ASSERT_FALSE(archive.Move.ResolvedTitles.empty());
  // The title is sent padded to 16 bytes, and the provider removes a single trailing space, so the
  // lookup is asked with "DEST" and 11 spaces and still finds its port.
  EXPECT_EQ(archive.Move.ResolvedTitles[0], "DEST           ") << "16 bytes less one trailing space";
}

TEST(StandardRetrieve, ARefusedFetchCountsAsFailedAndTheRestGoesOn) {
  MemoryArchive archive;
  FillArchive(archive, 2);
  // Indexes count from 0, so this refuses the first object, which is the one the failed list must
  // name.
  archive.Move.RefusedFetches = {0};
  MoveRun move;
  move.Run(archive);
  EXPECT_EQ(move.Result, 1) << "B000H is a success with warnings";
  // The failure is counted in the first pending response and carried to the end. One completed and
  // one failed make the final status a warning, not a failure.
  EXPECT_EQ(move.User.Responses,
            (std::vector<MoveSeen>{{0xFF00, 1, 0, 1, 0}, {0xFF00, 0, 1, 1, 0}, {0xB000, 0, 1, 1, 0}}));
  EXPECT_EQ(move.User.Failed(), (std::vector<std::string>{"1.2.3.1.1"}));
  EXPECT_EQ(move.Destination.Store.Kept.size(), 1u);
}

TEST(StandardRetrieve, AClassTheDestinationRefusedFailsAndTheRestGoesOn) {
  MemoryArchive archive;
  archive.Images.push_back(MakeImage(CTStorageUID, "1.2.3.1.1", "P1", "1.2.3.100.1"));
  // A second class is needed here: with CT refused, the MR object must still find an accepted
  // context on the same association.
  archive.Images.push_back(MakeImage(MRStorageUID, "1.2.3.1.2", "P1", "1.2.3.100.1"));
  MoveRun move;
  // The LoopbackProvider takes ownership of the acceptor made here.
  move.Run(archive, [] { return new RefusingService(CTStorageUID); });
  EXPECT_EQ(move.Result, 1);
  EXPECT_EQ(move.User.Responses,
            (std::vector<MoveSeen>{{0xFF00, 1, 0, 1, 0}, {0xFF00, 0, 1, 1, 0}, {0xB000, 0, 1, 1, 0}}));
  EXPECT_EQ(move.User.Identifiers, 1) << "only the final response lists";
  EXPECT_EQ(move.User.Failed(), (std::vector<std::string>{"1.2.3.1.1"})) << "exactly the refused class's instance";
  ASSERT_EQ(move.Destination.Store.Kept.size(), 1u);
  EXPECT_EQ(TextOf(move.Destination.Store.Kept[0], 0x0008, 0x0016), MRStorageUID);
}

TEST(StandardRetrieve, AFailedStoreCountsAsFailedAndTheRestGoesOn) {
  MemoryArchive archive;
  FillArchive(archive, 3);
  MoveRun move;
  // The answers are used in turn, so the second store fails and the ones around it succeed.
  move.Destination.Store.Statuses = {0x0000, 0xA700, 0x0000};
  move.Run(archive);
  EXPECT_EQ(move.Result, 1);
  EXPECT_EQ(move.User.Responses, (std::vector<MoveSeen>{{0xFF00, 2, 1, 0, 0},
                                                        {0xFF00, 1, 1, 1, 0},
                                                        {0xFF00, 0, 2, 1, 0},
                                                        {0xB000, 0, 2, 1, 0}}));
  EXPECT_EQ(move.User.Failed(), (std::vector<std::string>{"1.2.3.1.2"}));
  // The destination keeps an object before it answers, including the one it answers with a
  // failure, so the count is three while only two are reported as completed.
  EXPECT_EQ(move.Destination.Store.Kept.size(), 3u) << "the third was sent after the failed second";
}

TEST(StandardRetrieve, SubOperationOutcomesAreCountedApartAndDecideTheFinalStatus) {
  struct Case {
    const char* Name;
    std::vector<uint16_t> StoreStatuses;  // the destination's answers in turn
    std::vector<int> RefusedFetches;
    std::vector<MoveSeen> Responses;
    // 1 as long as something was stored, even with warnings; 0 when each sub-operation failed,
    // which also changes the final status from 0xB000 to 0xA702.
    int Result;
    std::vector<std::string> Failed;  // the final response's list (warned stores were kept: not listed)
  } cases[] = {
      {"stores answered with warnings", {0xB000, 0xB007}, {},
       {{0xFF00, 1, 0, 0, 1}, {0xFF00, 0, 0, 0, 2}, {0xB000, 0, 0, 0, 2}}, 1, {}},
      {"a warning, a failure and a success", {0xB006, 0xC000, 0x0000}, {},
       {{0xFF00, 2, 0, 0, 1}, {0xFF00, 1, 0, 1, 1}, {0xFF00, 0, 1, 1, 1}, {0xB000, 0, 1, 1, 1}}, 1, {"1.2.3.1.2"}},
      {"every store failed", {0xA700, 0xC000}, {},
       {{0xFF00, 1, 0, 1, 0}, {0xFF00, 0, 0, 2, 0}, {0xA702, 0, 0, 2, 0}}, 0, {"1.2.3.1.1", "1.2.3.1.2"}},
      {"every fetch failed", {}, {0, 1},
       {{0xFF00, 1, 0, 1, 0}, {0xFF00, 0, 0, 2, 0}, {0xA702, 0, 0, 2, 0}}, 0, {"1.2.3.1.1", "1.2.3.1.2"}},
  };
  for (const Case& c : cases) {
    MemoryArchive archive;
    // Each object brings one pending response and the final one comes on top, so the number of
    // objects follows from the expected list: four responses mean three objects.
    FillArchive(archive, static_cast<int>(c.Responses.size()) - 1);
    archive.Move.RefusedFetches = c.RefusedFetches;
    MoveRun move;
    move.Destination.Store.Statuses = c.StoreStatuses;
    move.Run(archive);
    EXPECT_EQ(move.Result, c.Result) << c.Name;
    EXPECT_EQ(move.User.Responses, c.Responses) << c.Name;
    // None of these cases ends in plain success, so the count is the same for all of them. In the
    // first one both stores were only warned about, and the data set comes with an empty list.
    EXPECT_EQ(move.User.Identifiers, 1) << c.Name << ": a warning or failure brings the list, maybe empty";
    EXPECT_EQ(move.User.Failed(), c.Failed) << c.Name;
  }
}

TEST(StandardRetrieve, AnEntryWithoutItsInstanceIsListedByTheFetchedObject) {
  struct Case {
    const char* Name;
    std::vector<uint16_t> StoreStatuses;
    std::vector<int> RefusedFetches;
    std::vector<std::string> Failed;
  } cases[] = {
      {"the store failed: the fetched object names it", {0x0000, 0xA700}, {}, {"1.2.3.1.2"}},
      {"nothing was fetched: counted, not listed", {}, {0}, {}},
  };
  for (const Case& c : cases) {
    // Puts the case's name on the failures in the body, including those raised inside Run.
    SCOPED_TRACE(c.Name);
    MemoryArchive archive;
    FillArchive(archive, 2);
    // The entries now name no instance, so the provider has to take the UID from the fetched
    // object. When the fetch itself was refused there is no object either: the failure is counted
    // but the list stays empty.
    archive.Move.EntriesWithoutInstance = true;
    archive.Move.RefusedFetches = c.RefusedFetches;
    MoveRun move;
    move.Destination.Store.Statuses = c.StoreStatuses;
    move.Run(archive);
    // Calling back() on an empty list would be undefined.
    ASSERT_FALSE(move.User.Responses.empty());
    EXPECT_EQ(move.User.Responses.back(), (MoveSeen{0xB000, 0, 1, 1, 0}));
    EXPECT_EQ(move.User.Failed(), c.Failed);
  }
}

TEST(StandardRetrieve, NothingToMoveSucceedsWithoutADestinationAssociation) {
  MemoryArchive archive;
  // The only object belongs to P2 while the request asks for P1, so nothing matches. With no
  // sub-operation there is no pending response either, only the final one with its counts at zero.
  archive.Images.push_back(MakeImage(CTStorageUID, "1.2.3.9.1", "P2", "1.2.3.900"));
  MoveRun move;
  move.Run(archive);
  EXPECT_EQ(move.Result, 1);
  EXPECT_EQ(move.User.Responses, (std::vector<MoveSeen>{{0x0000, 0, 0, 0, 0}}));
}

// Reads C-MOVE responses, and the data set each announces, until a final
// one; at most 10. identifiers counts the data sets.
std::vector<MoveSeen> ReadMoveResponses(PDU_Service& user, int* identifiers = nullptr) {
  // Used only as a recorder: the responses are read by hand below, and its callback picks out the
  // counts.
  RecordingRetrieve seen;
  for (int i = 0; i < 10; ++i) {
    DICOMCommandObject response;
    if (!user.Read(&response)) break;
    DICOMDataObject dataSet;
    // The data set has to be read before the next response. If it does not come, the response that
    // announced it is not recorded.
    if (AnnouncesDataSet(&response) && !user.Read(&dataSet)) break;
    // Null for a response that announced nothing, so that Identifiers counts only data sets that
    // really came.
    seen.RetrieveResponse(&response, AnnouncesDataSet(&response) ? &dataSet : nullptr);
    if (seen.Responses.back().Status != PendingStatus) break;
  }
  if (identifiers) *identifiers = seen.Identifiers;
  return seen.Responses;
}

TEST(StandardRetrieve, CancelEndsTheSubOperationsAndTellsWhatWasLeft) {
  MemoryArchive archive;
  FillArchive(archive, 3);
  Rendezvous meet;
  // Holds the provider at the second fetch, so that the cancel arrives while one store is done,
  // one is under way and one is still to come.
  archive.Move.OnFetch = [&](PDU_Service* pdu, int index) { meet.AtSecondResult(pdu, index); };
  EchoStoreProvider kept;
  LoopbackProvider destination([&](PDU_Service& pdu) { kept.Serve(pdu); });
  archive.Move.Ports["DEST"] = destination.Port();
  LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {VerificationUID, StudyRootRetrieveUID}));

  SetUniqueNumber(601);
  StudyRootRetrieve move;
  std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
  // Sends the request alone; the responses are read below, after the cancel has gone out.
  ASSERT_EQ(move.CMoveRQ::Write(&user, identifier.get(), "DEST"), 1);  // Message ID 601
  ASSERT_TRUE(meet.WaitUntilReached());
  ASSERT_EQ(SendCancel(user, 601, StudyRootRetrieveUID), 1);
  // The second store goes on; the watch before the third finds the cancel.
  int identifiers = 0;
  // The final response still reports one remaining. Together with the two completed it accounts
  // for the three objects, so the requester can tell how much was left undone.
  EXPECT_EQ(ReadMoveResponses(user, &identifiers),
            (std::vector<MoveSeen>{{0xFF00, 2, 1, 0, 0}, {0xFF00, 1, 2, 0, 0}, {0xFE00, 1, 2, 0, 0}}));
  EXPECT_EQ(identifiers, 1) << "the cancel's final response lists the failed ones: none";
  Verification echo;
  EXPECT_EQ(echo.Write(&user), 1) << "the cancel was read: the association is still in step";
  user.Close();
  // The archive goes first, because it is the one that talks to the destination. Both threads must
  // have ended before their results are read.
  loop.Finish();
  destination.Finish();
  EXPECT_EQ(kept.Store.Kept.size(), 2u);
  EXPECT_EQ(archive.Unanswered, 0);
}

// A C-MOVE-RQ whose Move Destination is replaced by value (absent when null),
// answered by archive; returns the statuses the user saw.
std::vector<uint16_t> MoveWithDestination(MemoryArchive& archive, const std::string* value) {
  LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
  PDU_Service user;
  // The ASSERT macros work only in functions that return void, so a failed connection gives an
  // empty list, which no caller's expectation matches.
  if (!ConnectUser(user, loop.Port(), {StudyRootRetrieveUID})) return {};
  UID uid;
  // "X" is a placeholder that is taken out again below. The call also fills uid, which SendCommand
  // needs to choose the context.
  DICOMCommandObject* command = archive.Move.BuildRequest(uid, "X");
  VR tag(0x0000, 0x0600, 0, 0);
  // The tag object only names the element to remove. Without the removal the command would carry
  // two destinations, or still have one in the case that wants none.
  command->DeleteVR(&tag);
  // The value goes in exactly as given, with no padding added, so the spaces and the length are
  // those the test chose.
  if (value) command->Push(MakeVR(0x0000, 0x0600, *value));
  std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
  SendCommand(&user, command, identifier.get(), uid);
  std::vector<uint16_t> statuses;
  for (int i = 0; i < 10; ++i) {
    DICOMCommandObject response;
    if (!user.Read(&response)) break;
    statuses.push_back(response.GetUInt16(0x0000, 0x0900));
    // In these cases the move ends before its first sub-operation, so nothing may be counted as
    // completed or failed.
    EXPECT_EQ(response.GetUInt16(0x0000, 0x1021) + response.GetUInt16(0x0000, 0x1022), 0);
    if (statuses.back() != PendingStatus) break;
  }
  user.Close();
  return statuses;
}

TEST(StandardRetrieve, DestinationChecksAnswerWithTheirStatus) {
  struct Case {
    const char* Name;
    const char* Destination;  // null: no (0000,0600) at all
    size_t DestinationLength;
    int Accept, Collect;
    // Shows which check stopped the move. With both switches on, 0xA801 means the title was looked
    // up and not found, and 0xC005 that it was found but could not be reached.
    uint16_t Status;
    // An entry here also shows that the checks on the element itself were passed: "STOR  " is
    // looked up as "STOR " because only one space is removed, and 20 letters are cut to the first
    // 16.
    const char* Resolved;  // what ResolveDestination was given, null: not asked
  } cases[] = {
      {"no Move Destination", nullptr, 0, 1, 1, 0xC001, nullptr},
      {"empty Move Destination", "", 0, 1, 1, 0xC002, nullptr},
      {"one trailing space is removed", "MOVER ", 6, 1, 1, 0xA801, "MOVER"},
      {"a second trailing space stays", "STOR  ", 6, 1, 1, 0xA801, "STOR "},
      {"20 bytes are cut to 16", "ABCDEFGHIJKLMNOPQRST", 20, 1, 1, 0xA801, "ABCDEFGHIJKLMNOP"},
      {"retrieve refused", "DEST", 4, 0, 1, 0xC013, "DEST"},
      {"objects not collected", "DEST", 4, 1, 0, 0xC004, "DEST"},
      {"destination unreachable", "DEST", 4, 1, 1, 0xC005, "DEST"},
  };
  for (const Case& c : cases) {
    MemoryArchive archive;
    FillArchive(archive, 1);
    archive.Move.Accept = c.Accept;
    archive.Move.Collect = c.Collect;
    // A port that was just free, so the title resolves but the connection to it fails.
    archive.Move.Ports["DEST"] = std::to_string(FreePort());  // nothing listens there
    std::string value = c.Destination ? std::string(c.Destination, c.DestinationLength) : "";
    // An absent element and an empty one are different cases with different statuses, so null is
    // passed on as such and not turned into an empty text.
    EXPECT_EQ(MoveWithDestination(archive, c.Destination ? &value : nullptr), (std::vector<uint16_t>{c.Status}))
        << c.Name;
    if (c.Resolved) {
      // The whole list is compared, so the title must also have been looked up exactly once.
      EXPECT_EQ(archive.Move.ResolvedTitles, (std::vector<std::string>{c.Resolved})) << c.Name;
    } else {
      EXPECT_TRUE(archive.Move.ResolvedTitles.empty()) << c.Name;
    }
  }
}

}  // namespace

}  // namespace dimsekit
