// Writing to a peer that has gone: the peer resets its connection, and
// every message writer and every provider then says that its bytes did not
// leave instead of reporting a success nobody received.
#include <gtest/gtest.h>

#include <memory>

#include "tests/dimse/test_providers.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/n_action.h>
#include <dimsekit/dimse/n_create.h>
#include <dimsekit/dimse/n_delete.h>
#include <dimsekit/dimse/n_event_report.h>
#include <dimsekit/dimse/n_get.h>
#include <dimsekit/dimse/n_set.h>

namespace dimsekit {

namespace {

// The N- cases below write on this class, so it must stay in the list the first test proposes: a
// writer whose class was not proposed also returns 0, and the test would then pass without a send
// having been tried.
const char* const FilmSessionUID = "1.2.840.10008.5.1.1.1";

// A request as a provider has read it, for the response writers.
DICOMCommandObject* Request(const char* sopClass, uint16_t field, uint16_t messageID) {
  // The caller owns the result. The cases hold it in a unique_ptr, because the response writers
  // only borrow the request.
  DICOMCommandObject* request = new DICOMCommandObject;
  request->Push(MakeVR(0x0000, 0x0002, Padded(sopClass)));
  request->Push(MakeVR(0x0000, 0x0100, US(field)));
  request->Push(MakeVR(0x0000, 0x0110, US(messageID)));
  // Even the C-STORE, C-FIND and C-MOVE requests built here announce no data set. That is enough,
  // since they are handed to Write as the message to answer and never come off the wire.
  request->Push(MakeVR(0x0000, 0x0800, US(NoDataSet)));
  return request;
}

// One element is enough to give a message a data set part; its content is not checked. The caller
// owns the result.
DICOMDataObject* SomeData() {
  DICOMDataObject* data = new DICOMDataObject;
  data->SetString(0x0010, 0x0020, "P1", TypeLO, 1);
  return data;
}

TEST(GonePeer, EveryMessageWriteReturns0) {
  // The reset comes as soon as the association is accepted, so the user has a negotiated context
  // for each class but no peer behind it.
  LoopbackProvider loop([](PDU_Service& pdu) { ResetConnection(pdu.Link); });
  PDU_Service user;
  // All five classes go into one association, which the cases then share. A 0 from a writer
  // therefore comes from the failed send and not from a missing context.
  ASSERT_TRUE(ConnectUser(user, loop.Port(),
                          {VerificationUID, CTStorageUID, StudyRootQueryUID, StudyRootRetrieveUID, FilmSessionUID}));
  // Without this wait the first writers could hand their bytes to the socket before the reset
  // arrives, and would rightly return success.
  ASSERT_TRUE(WaitForReset(user.Link));
  // The N- cases capture this by reference, so it has to outlive the loop over them.
  const UID session("1.2.3.77");

  struct Case {
    const char* Name;
    std::function<int(PDU_Service*)> Write;
  } cases[] = {
      {"C-ECHO-RQ", [](PDU_Service* p) { return FixedUID<CEchoRQ>(VerificationUID).Write(p); }},
      {"C-ECHO-RSP",
       [](PDU_Service* p) {
         // The request must live until Write has returned, because the response is built from it;
         // hence the separate variable for the result.
         std::unique_ptr<DICOMCommandObject> rq(Request(VerificationUID, CEchoRQCommand, 1));
         int sent = FixedUID<CEchoRSP>(VerificationUID).Write(p, rq.get());
         return sent;
       }},
      {"C-STORE-RQ",
       [](PDU_Service* p) {
         std::unique_ptr<DICOMDataObject> image(MakeImage(CTStorageUID, "1.2.3.4", "P1", "1.2.3"));
         int sent = FixedUID<CStoreRQ>(CTStorageUID).Write(p, image.get());
         return sent;
       }},
      {"C-STORE-RSP",
       [](PDU_Service* p) {
         std::unique_ptr<DICOMCommandObject> rq(Request(CTStorageUID, CStoreRQCommand, 2));
         int sent = FixedUID<CStoreRSP>(CTStorageUID).Write(p, rq.get(), 0x0000);
         return sent;
       }},
      {"C-FIND-RQ",
       [](PDU_Service* p) {
         std::unique_ptr<DICOMDataObject> identifier(SomeData());
         int sent = FixedUID<CFindRQ>(StudyRootQueryUID).Write(p, identifier.get());
         return sent;
       }},
      {"C-FIND-RSP pending",
       [](PDU_Service* p) {
         std::unique_ptr<DICOMCommandObject> rq(Request(StudyRootQueryUID, CFindRQCommand, 3));
         std::unique_ptr<DICOMDataObject> result(SomeData());
         // A result makes this the pending form, a command followed by a data set. The next case
         // passes null instead and gets the final form, a command alone.
         int sent = FixedUID<CFindRSP>(StudyRootQueryUID).Write(p, rq.get(), result.get(), "STUDY");
         return sent;
       }},
      {"C-FIND-RSP final",
       [](PDU_Service* p) {
         std::unique_ptr<DICOMCommandObject> rq(Request(StudyRootQueryUID, CFindRQCommand, 3));
         int sent = FixedUID<CFindRSP>(StudyRootQueryUID).Write(p, rq.get(), nullptr, "STUDY");
         return sent;
       }},
      {"C-MOVE-RQ",
       [](PDU_Service* p) {
         std::unique_ptr<DICOMDataObject> identifier(SomeData());
         int sent = FixedUID<CMoveRQ>(StudyRootRetrieveUID).Write(p, identifier.get(), "DEST");
         return sent;
       }},
      {"C-MOVE-RSP",
       [](PDU_Service* p) {
         std::unique_ptr<DICOMCommandObject> rq(Request(StudyRootRetrieveUID, CMoveRQCommand, 4));
         int sent = FixedUID<CMoveRSP>(StudyRootRetrieveUID).Write(p, rq.get(), PendingStatus, 1, 1, 0, 0);
         return sent;
       }},
      {"N-GET-RQ", [&](PDU_Service* p) { return FixedUID<NGetRQ>(FilmSessionUID).Write(p, nullptr, &session); }},
      {"N-SET-RSP",
       [&](PDU_Service* p) {
         std::unique_ptr<DICOMCommandObject> rq(Request(FilmSessionUID, NSetRQCommand, 5));
         int sent = FixedUID<NSetRSP>(FilmSessionUID).Write(p, rq.get(), &session, 0x0000);
         return sent;
       }},
      {"N-ACTION-RQ",
       [&](PDU_Service* p) { return FixedUID<NActionRQ>(FilmSessionUID).Write(p, &session, 1); }},
      {"N-CREATE-RSP",
       [&](PDU_Service* p) {
         std::unique_ptr<DICOMCommandObject> rq(Request(FilmSessionUID, NCreateRQCommand, 6));
         std::unique_ptr<DICOMDataObject> attributes(SomeData());
         // With attributes the response has two parts, so this covers a response writer that has a
         // data set to send after its command.
         int sent = FixedUID<NCreateRSP>(FilmSessionUID).Write(p, rq.get(), &session, 0x0000, attributes.get());
         return sent;
       }},
      {"N-DELETE-RQ", [&](PDU_Service* p) { return FixedUID<NDeleteRQ>(FilmSessionUID).Write(p, &session); }},
      {"N-EVENT-REPORT-RSP",
       [&](PDU_Service* p) {
         std::unique_ptr<DICOMCommandObject> rq(Request(FilmSessionUID, NEventReportRQCommand, 7));
         int sent = FixedUID<NEventReportRSP>(FilmSessionUID).Write(p, rq.get(), &session, 2);
         return sent;
       }},
  };
  // The expectation does not stop the loop, so one writer that wrongly reports success does not
  // hide the others.
  for (const Case& c : cases) {
    // Each writer meets a send that fails, not only the failure remembered from the one before.
    user.WriteFailed = 0;
    EXPECT_EQ(c.Write(&user), 0) << c.Name;
  }
}

TEST(GonePeer, StorageUserReadsNoStatus) {
  LoopbackProvider loop([](PDU_Service& pdu) { ResetConnection(pdu.Link); });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {CTStorageUID}));
  ASSERT_TRUE(WaitForReset(user.Link));
  CTStorage storage;
  // A status other than zero is set beforehand so that the 0x0000 expected below shows that Write
  // cleared it. Left alone, the field might have held zero from the start.
  storage.ResponseStatus = 0xB000;
  std::unique_ptr<DICOMDataObject> image(MakeImage(CTStorageUID, "1.2.3.4", "P1", "1.2.3"));
  EXPECT_EQ(storage.Write(&user, image.get()), 0);
  EXPECT_EQ(storage.ResponseStatus, 0x0000) << "no answer was read";
}

// A provider whose user sends one request and vanishes before the answer:
// the provider reads the request, waits for the reset and answers with
// answer, whose result is kept.
struct VanishingUser {
  // Starts at a value no case expects. If the provider never gets as far as answering, -1 remains
  // and the caller's check for 0 fails instead of passing by accident.
  int Result = -1;

  // The order is what makes the run repeatable: the user sends, then resets, and the provider
  // answers only after it has seen the reset. An ASSERT that fails in here leaves only this
  // method, so the calling test still goes on to check Result.
  void Run(const std::vector<const char*>& syntaxes, const std::function<int(PDU_Service&)>& send,
           const std::function<int(PDU_Service&, DICOMCommandObject&)>& answer) {
    LoopbackProvider loop([&](PDU_Service& pdu) {
      DICOMCommandObject request;
      // Only the command is read here. A data set that follows it is left for answer, which reads
      // it after the reset from what had already arrived.
      if (!pdu.Read(&request) || !WaitForReset(pdu.Link)) return;
      // This runs on the provider's thread; the join in loop.Finish() is what lets the test read
      // Result afterwards.
      Result = answer(pdu, request);
    });
    PDU_Service user;
    ASSERT_TRUE(ConnectUser(user, loop.Port(), syntaxes));
    // The request has to leave whole, before the reset, or the provider would have nothing to
    // answer.
    ASSERT_EQ(send(user), 1);
    ResetConnection(user.Link);
    loop.Finish();
  }
};

TEST(GonePeer, ProvidersSayTheirAnswerDidNotGoOut) {
  MemoryArchive archive;
  // Two objects of patient P1 in two studies, so the C-FIND case has results to send and the
  // C-MOVE case has sub-operations it could start.
  archive.Images.push_back(MakeImage(CTStorageUID, "1.2.3.1.1", "P1", "1.2.3.100.1"));
  archive.Images.push_back(MakeImage(CTStorageUID, "1.2.3.1.2", "P1", "1.2.3.100.2"));
  EchoStoreProvider destination;
  // The destination is declared before the loop that serves it, so the thread is joined before the
  // object goes away.
  LoopbackProvider destinationLoop([&](PDU_Service& pdu) { destination.Serve(pdu); });
  // Only "DEST" is given a port. "NOWHERE" has none, which is what makes it the unknown
  // destination below.
  archive.Move.Ports["DEST"] = destinationLoop.Port();
  KeepingStorage<CTStorage> ctStore;

  auto sendFind = [](PDU_Service& user) {
    std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
    // The qualified call sends the request message alone. The class's own Write would go on to
    // wait for responses, and this user has to vanish before they come.
    int sent = StudyRootQuery().CFindRQ::Write(&user, identifier.get());
    return sent;
  };
  // Returns a sender bound to one title. It keeps only the pointer, which is fine for the string
  // literals passed below.
  auto sendMove = [](const char* destinationTitle) {
    return [destinationTitle](PDU_Service& user) {
      std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
      int sent = StudyRootRetrieve().CMoveRQ::Write(&user, identifier.get(), destinationTitle);
      return sent;
    };
  };
  auto sendStore = [](PDU_Service& user) {
    std::unique_ptr<DICOMDataObject> image(MakeImage(CTStorageUID, "1.2.3.4", "P1", "1.2.3"));
    int sent = CTStorage().CStoreRQ::Write(&user, image.get());
    return sent;
  };
  auto find = [&](PDU_Service& pdu, DICOMCommandObject& request) { return archive.Find.Read(&pdu, &request); };
  auto move = [&](PDU_Service& pdu, DICOMCommandObject& request) { return archive.Move.Read(&pdu, &request); };
  struct Case {
    const char* Name;
    const char* SOPClass;
    std::function<int(PDU_Service&)> Send;
    std::function<int(PDU_Service&, DICOMCommandObject&)> Answer;
    // May be empty. It changes the archive that the cases share, so a setting stays in force for
    // later cases: the refused C-FIND sets Accept to 0 and the next case has to set it back to 1.
    std::function<void()> Prepare;
  } cases[] = {
      {"C-ECHO", VerificationUID, [](PDU_Service& user) { return Verification().CEchoRQ::Write(&user); },
       [](PDU_Service& pdu, DICOMCommandObject& request) { return Verification().Read(&pdu, &request); }, nullptr},
      {"C-STORE", CTStorageUID, sendStore,
       [&](PDU_Service& pdu, DICOMCommandObject& request) {
         DICOMDataObject dataSet;
         return ctStore.Read(&pdu, &request, &dataSet);
       },
       nullptr},
      {"C-STORE, any class", CTStorageUID, sendStore,
       [](PDU_Service& pdu, DICOMCommandObject& request) {
         DICOMDataObject dataSet;
         return GenericStorage().Read(&pdu, &request, &dataSet);
       },
       nullptr},
      {"C-FIND refused", StudyRootQueryUID, sendFind, find, [&] { archive.Find.Accept = 0; }},
      {"C-FIND with results", StudyRootQueryUID, sendFind, find, [&] { archive.Find.Accept = 1; }},
      {"C-MOVE to an unknown destination", StudyRootRetrieveUID, sendMove("NOWHERE"), move, nullptr},
      {"C-MOVE", StudyRootRetrieveUID, sendMove("DEST"), move, nullptr},
  };
  for (const Case& c : cases) {
    // Calling an empty std::function would throw, and most cases have nothing to prepare.
    if (c.Prepare) c.Prepare();
    // A new object for each case, so that Result starts again at -1 and cannot be left over from
    // the case before.
    VanishingUser run;
    run.Run({c.SOPClass}, c.Send, c.Answer);
    EXPECT_EQ(run.Result, 0) << c.Name;
  }
  // Joins the destination's thread before its list is read. If no one ever connected, Finish ends
  // the waiting Listen itself.
  destinationLoop.Finish();
  // One and not two, although two cases send a C-STORE: the second is answered by GenericStorage,
  // which does not keep into ctStore.
  EXPECT_EQ(ctStore.Kept.size(), 1u) << "the object was stored; only its answer was lost";
  EXPECT_EQ(destination.Store.Kept.size(), 0u) << "no sub-operation for a requester that is gone";
}

}  // namespace

}  // namespace dimsekit
