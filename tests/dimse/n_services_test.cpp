// The six N- services on a loopback association: each request goes out
// with its data set, the provider reads it with the request class and
// answers with the response class, and the user reads the answer back.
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

// 21 characters: its elements travel with one zero pad byte.
const char* const FilmSessionUID = "1.2.840.10008.5.1.1.1";
const UID Session("1.2.3.77");

// Answers every N- request of the film session class.
bool AnswerNRequest(PDU_Service& pdu, DICOMCommandObject& command) {
  uint16_t field = command.GetUInt16(0x0000, 0x0100);
  DICOMDataObject received;
  switch (field) {
    case NGetRQCommand: {
      if (!FixedUID<NGetRQ>(FilmSessionUID).Read(&command, &pdu, &received)) return false;
      // Fill every asked attribute.
      auto reply = std::make_unique<DICOMDataObject>();
      for (const ElementRow& asked : Rows(&received))
        reply->SetString(asked.Group, asked.Element, "ASKED", 0, 1);
      int sent = FixedUID<NGetRSP>(FilmSessionUID).Write(&pdu, &command, &Session, 0, reply.get());
      return sent;
    }
    case NSetRQCommand:
      return FixedUID<NSetRQ>(FilmSessionUID).Read(&command, &pdu, &received) &&
             FixedUID<NSetRSP>(FilmSessionUID).Write(&pdu, &command, nullptr, 0x0000);
    case NActionRQCommand:
      return FixedUID<NActionRQ>(FilmSessionUID).Read(&command, &pdu, &received) &&
             FixedUID<NActionRSP>(FilmSessionUID)
                 .Write(&pdu, &command, nullptr, command.GetUInt16(0x0000, 0x1008), 0x0000);
    case NCreateRQCommand:
      return FixedUID<NCreateRQ>(FilmSessionUID).Read(&command, &pdu, &received) &&
             FixedUID<NCreateRSP>(FilmSessionUID).Write(&pdu, &command, &Session, 0x0000);
    case NDeleteRQCommand:
      return FixedUID<NDeleteRQ>(FilmSessionUID).Read(&command, &pdu) &&
             FixedUID<NDeleteRSP>(FilmSessionUID).Write(&pdu, &command, nullptr, 0x0000);
    case NEventReportRQCommand:
      return FixedUID<NEventReportRQ>(FilmSessionUID).Read(&command, &pdu, &received) &&
             FixedUID<NEventReportRSP>(FilmSessionUID)
                 .Write(&pdu, &command, nullptr, command.GetUInt16(0x0000, 0x1002));
    default:
      return false;
  }
}

// The next response: its command set and, when announced, its data set.
struct Answer {
  DICOMCommandObject Command;
  DICOMDataObject DataSet;
  bool Read(PDU_Service& user) {
    if (!user.Read(&Command)) return false;
    return Command.GetUInt16(0x0000, 0x0800) == NoDataSet || user.Read(&DataSet);
  }
};

TEST(NServices, EveryRequestIsReadAndAnsweredOverAnAssociation) {
  int unanswered = 0;
  LoopbackProvider loop([&](PDU_Service& pdu) { ServeCommands(pdu, AnswerNRequest, &unanswered); });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {FilmSessionUID}));

  // N-CREATE with an attribute list: the answer names the new instance.
  DICOMDataObject attributes;
  attributes.SetString(0x2000, 0x0010, "1", 0, 1);
  ASSERT_EQ(FixedUID<NCreateRQ>(FilmSessionUID).Write(&user, &attributes, nullptr), 1);
  Answer created;
  ASSERT_TRUE(created.Read(user));
  EXPECT_TRUE(FixedUID<NCreateRSP>(FilmSessionUID).Read(&created.Command));
  EXPECT_EQ(TextOf(&created.Command, 0x0000, 0x1000), "1.2.3.77");

  // N-GET of two attributes: the answer carries both, filled.
  DICOMDataObject asked;
  asked.Push(new VR(0x2000, 0x0010, 0, 0));
  asked.Push(new VR(0x2000, 0x0030, 0, 0));
  ASSERT_EQ(FixedUID<NGetRQ>(FilmSessionUID).Write(&user, &asked, &Session), 1);
  EXPECT_EQ(Rows(&asked).size(), 2u) << "the attribute list object keeps its elements";
  Answer got;
  ASSERT_TRUE(got.Read(user));
  EXPECT_TRUE(FixedUID<NGetRSP>(FilmSessionUID).Read(&got.Command));
  EXPECT_EQ(TextOf(&got.Command, 0x0000, 0x1000), "1.2.3.77");
  EXPECT_EQ(TextOf(&got.DataSet, 0x2000, 0x0010), "ASKED");
  EXPECT_EQ(TextOf(&got.DataSet, 0x2000, 0x0030), "ASKED");

  // N-SET, N-ACTION (type 1) and N-EVENT-REPORT (type 2) with their data sets;
  // the answers copy the request's instance when given none.
  DICOMDataObject modification;
  modification.SetString(0x2000, 0x0010, "2", 0, 1);
  ASSERT_EQ(FixedUID<NSetRQ>(FilmSessionUID).Write(&user, &modification, &Session), 1);
  Answer set;
  ASSERT_TRUE(set.Read(user));
  EXPECT_TRUE(FixedUID<NSetRSP>(FilmSessionUID).Read(&set.Command));

  DICOMDataObject action;
  action.SetString(0x2020, 0x0010, "1", 0, 1);
  ASSERT_EQ(FixedUID<NActionRQ>(FilmSessionUID).Write(&user, &action, &Session, 1), 1);
  Answer acted;
  ASSERT_TRUE(acted.Read(user));
  EXPECT_TRUE(FixedUID<NActionRSP>(FilmSessionUID).Read(&acted.Command));
  EXPECT_EQ(acted.Command.GetUInt16(0x0000, 0x1008), 1);

  DICOMDataObject event;
  event.SetString(0x2100, 0x0020, "DONE", 0, 1);
  ASSERT_EQ(FixedUID<NEventReportRQ>(FilmSessionUID).Write(&user, &event, &Session, 2), 1);
  Answer reported;
  ASSERT_TRUE(reported.Read(user));
  EXPECT_TRUE(FixedUID<NEventReportRSP>(FilmSessionUID).Read(&reported.Command));
  EXPECT_EQ(reported.Command.GetUInt16(0x0000, 0x1002), 2);
  EXPECT_EQ(TextOf(&reported.Command, 0x0000, 0x1000), "1.2.3.77");

  // N-DELETE: no data set either way.
  ASSERT_EQ(FixedUID<NDeleteRQ>(FilmSessionUID).Write(&user, &Session), 1);
  Answer deleted;
  ASSERT_TRUE(deleted.Read(user));
  EXPECT_TRUE(FixedUID<NDeleteRSP>(FilmSessionUID).Read(&deleted.Command));
  EXPECT_EQ(deleted.Command.GetUInt16(0x0000, 0x0900), 0x0000);

  for (Answer* answer : {&created, &got, &set, &acted, &reported, &deleted})
    EXPECT_EQ(TextOf(&answer->Command, 0x0000, 0x0002), FilmSessionUID);
  user.Close();
  loop.Finish();
  EXPECT_EQ(unanswered, 0);
}

TEST(NServices, RequestsForAClassNotProposedSendNothing) {
  int received = 0;
  LoopbackProvider loop([&](PDU_Service& pdu) {
    ServeCommands(pdu, [&](PDU_Service& link, DICOMCommandObject& command) {
      ++received;
      return Verification().Read(&link, &command) || AnswerNRequest(link, command);
    });
  });
  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, loop.Port(), {VerificationUID}));
  EXPECT_EQ(FixedUID<NDeleteRQ>(FilmSessionUID).Write(&user, &Session), 0);
  EXPECT_EQ(FixedUID<NActionRQ>(FilmSessionUID).Write(&user, &Session, 1), 0);
  Verification echo;
  EXPECT_EQ(echo.Write(&user), 1);
  user.Close();
  loop.Finish();
  EXPECT_EQ(received, 1) << "only the echo reached the provider";
}

}  // namespace

}  // namespace dimsekit
