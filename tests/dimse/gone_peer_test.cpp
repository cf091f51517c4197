// Writing to a peer that has gone: the peer resets its connection, and
// every message writer then says that its bytes did not leave instead of
// reporting a success nobody received.
#include <gtest/gtest.h>

#include "tests/dimse/test_providers.h"
#include "toolkit/dimse/command_fields.h"
#include "toolkit/dimse/n_action.h"
#include "toolkit/dimse/n_create.h"
#include "toolkit/dimse/n_delete.h"
#include "toolkit/dimse/n_event_report.h"
#include "toolkit/dimse/n_get.h"
#include "toolkit/dimse/n_set.h"

namespace {

const char* const FilmSessionUID = "1.2.840.10008.5.1.1.1";

// A request as a provider has read it, for the response writers.
DICOMCommandObject* Request(const char* sopClass, uint16_t field, uint16_t messageID) {
  DICOMCommandObject* request = new DICOMCommandObject;
  request->Push(MakeVR(0x0000, 0x0002, Padded(sopClass)));
  request->Push(MakeVR(0x0000, 0x0100, US(field)));
  request->Push(MakeVR(0x0000, 0x0110, US(messageID)));
  request->Push(MakeVR(0x0000, 0x0800, US(NoDataSet)));
  return request;
}

DICOMDataObject* SomeData() {
  DICOMDataObject* data = new DICOMDataObject;
  data->SetString(0x0010, 0x0020, "P1", TypeLO, 1);
  return data;
}

TEST(GonePeer, EveryMessageWriteReturns0) {
  LoopbackProvider loop([](PDU_Service& pdu) { ResetConnection(pdu.Link); });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(),
                          {VerificationUID, CTStorageUID, StudyRootQueryUID, StudyRootRetrieveUID, FilmSessionUID}));
  ASSERT_TRUE(WaitForReset(user.Link));
  const UID session("1.2.3.77");

  struct Case {
    const char* Name;
    std::function<int(PDU_Service*)> Write;
  } cases[] = {
      {"C-ECHO-RQ", [](PDU_Service* p) { return FixedUID<CEchoRQ>(VerificationUID).Write(p); }},
      {"C-ECHO-RSP",
       [](PDU_Service* p) {
         DICOMCommandObject* rq = Request(VerificationUID, CEchoRQCommand, 1);
         int sent = FixedUID<CEchoRSP>(VerificationUID).Write(p, rq);
         delete rq;
         return sent;
       }},
      {"C-STORE-RQ",
       [](PDU_Service* p) {
         DICOMDataObject* image = MakeImage(CTStorageUID, "1.2.3.4", "P1", "1.2.3");
         int sent = FixedUID<CStoreRQ>(CTStorageUID).Write(p, image);
         delete image;
         return sent;
       }},
      {"C-STORE-RSP",
       [](PDU_Service* p) {
         DICOMCommandObject* rq = Request(CTStorageUID, CStoreRQCommand, 2);
         int sent = FixedUID<CStoreRSP>(CTStorageUID).Write(p, rq, 0x0000);
         delete rq;
         return sent;
       }},
      {"C-FIND-RQ",
       [](PDU_Service* p) {
         DICOMDataObject* identifier = SomeData();
         int sent = FixedUID<CFindRQ>(StudyRootQueryUID).Write(p, identifier);
         delete identifier;
         return sent;
       }},
      {"C-FIND-RSP pending",
       [](PDU_Service* p) {
         DICOMCommandObject* rq = Request(StudyRootQueryUID, CFindRQCommand, 3);
         DICOMDataObject* result = SomeData();
         int sent = FixedUID<CFindRSP>(StudyRootQueryUID).Write(p, rq, result, "STUDY");
         delete result;
         delete rq;
         return sent;
       }},
      {"C-FIND-RSP final",
       [](PDU_Service* p) {
         DICOMCommandObject* rq = Request(StudyRootQueryUID, CFindRQCommand, 3);
         int sent = FixedUID<CFindRSP>(StudyRootQueryUID).Write(p, rq, nullptr, "STUDY");
         delete rq;
         return sent;
       }},
      {"C-MOVE-RQ",
       [](PDU_Service* p) {
         DICOMDataObject* identifier = SomeData();
         int sent = FixedUID<CMoveRQ>(StudyRootRetrieveUID).Write(p, identifier, "DEST");
         delete identifier;
         return sent;
       }},
      {"C-MOVE-RSP",
       [](PDU_Service* p) {
         DICOMCommandObject* rq = Request(StudyRootRetrieveUID, CMoveRQCommand, 4);
         int sent = FixedUID<CMoveRSP>(StudyRootRetrieveUID).Write(p, rq, PendingStatus, 1, 1, 0, 0);
         delete rq;
         return sent;
       }},
      {"N-GET-RQ", [&](PDU_Service* p) { return FixedUID<NGetRQ>(FilmSessionUID).Write(p, nullptr, &session); }},
      {"N-SET-RSP",
       [&](PDU_Service* p) {
         DICOMCommandObject* rq = Request(FilmSessionUID, NSetRQCommand, 5);
         int sent = FixedUID<NSetRSP>(FilmSessionUID).Write(p, rq, &session, 0x0000);
         delete rq;
         return sent;
       }},
      {"N-ACTION-RQ",
       [&](PDU_Service* p) { return FixedUID<NActionRQ>(FilmSessionUID).Write(p, &session, 1); }},
      {"N-CREATE-RSP",
       [&](PDU_Service* p) {
         DICOMCommandObject* rq = Request(FilmSessionUID, NCreateRQCommand, 6);
         DICOMDataObject* attributes = SomeData();
         int sent = FixedUID<NCreateRSP>(FilmSessionUID).Write(p, rq, &session, 0x0000, attributes);
         delete attributes;
         delete rq;
         return sent;
       }},
      {"N-DELETE-RQ", [&](PDU_Service* p) { return FixedUID<NDeleteRQ>(FilmSessionUID).Write(p, &session); }},
      {"N-EVENT-REPORT-RSP",
       [&](PDU_Service* p) {
         DICOMCommandObject* rq = Request(FilmSessionUID, NEventReportRQCommand, 7);
         int sent = FixedUID<NEventReportRSP>(FilmSessionUID).Write(p, rq, &session, 2);
         delete rq;
         return sent;
       }},
  };
  for (const Case& c : cases) {
    // Each writer meets a send that fails, not only the failure remembered from the one before.
    user.WriteFailed = 0;
    EXPECT_EQ(c.Write(&user), 0) << c.Name;
  }
}

}  // namespace
