// The command sets every DIMSE request and response writer builds, element
// by element (tag, length, value), and the rules of the elements they take
// over from a request.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/dimse/command_inspection.h"
#include <dimsekit/dimse/c_echo.h>
#include <dimsekit/dimse/c_find.h>
#include <dimsekit/dimse/c_move.h>
#include <dimsekit/dimse/c_store.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/n_action.h>
#include <dimsekit/dimse/n_create.h>
#include <dimsekit/dimse/n_delete.h>
#include <dimsekit/dimse/n_event_report.h>
#include <dimsekit/dimse/n_get.h>
#include <dimsekit/dimse/n_set.h>
#include <dimsekit/model/unique_number.h>

namespace dimsekit {

namespace {

// 21 characters: held as 21 bytes by the C- requests, trimmed to 22 (one
// zero byte) by the N- messages.
const char* const ClassUID = "1.2.840.10008.5.1.1.1";
const char* const InstanceUID = "1.2.3";  // trimmed: "1.2.3" and a zero byte
// The value is odd because a draw gives the next odd number: 41 is used as it stands, while 42
// would come out as 43 and no (0000,0110) row below would match.
const uint16_t NextID = 41;               // the Message ID every request below draws

// The caller owns the returned object. The instance UID is what a C-STORE request should copy to
// (0000,1000); the patient name belongs to the data set alone and must not turn up among the
// command rows.
DICOMDataObject* DataSetWithInstance(const char* instance) {
  DICOMDataObject* data = new DICOMDataObject;
  data->SetString(0x0008, 0x0018, instance, 0, 0);
  data->SetString(0x0010, 0x0010, "DOE^JOHN", 0, 1);
  return data;
}

// One row of the request table. Expected lists the elements in ascending tag order, as Rows
// returns them, with the exact value bytes, so a wrong pad byte or length fails the comparison
// just as a wrong value does.
struct RequestCase {
  const char* Name;
  // Returns a new command that the caller must delete, and sets its argument to the class UID.
  std::function<DICOMCommandObject*(UID&)> Build;
  std::vector<ElementRow> Expected;
};

class RequestLayouts : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RequestLayouts, BuildsTheElementsOfItsTable) {
  // Each build advances the shared counter, so it is set again for each case; otherwise the
  // expected Message ID would depend on which tests ran before.
  SetUniqueNumber(NextID);
  UID uid;
  // RowsOf deletes the command and turns a null one into an empty list, so a failed build shows up
  // as a mismatch of rows and not as a crash.
  std::vector<ElementRow> rows = RowsOf(GetParam().Build(uid));
  EXPECT_EQ(rows, GetParam().Expected);
  EXPECT_STREQ(uid.Text, ClassUID);  // the context is chosen by the class UID
}

// The capture-free lambdas below can take its address because it has static storage; it must stay
// alive until the tests have run, long after RequestCases has returned.
const UID Instance(InstanceUID);

// Two patterns run through the table. N-EVENT-REPORT and N-CREATE name class and instance in 0002H
// and 1000H, while N-GET, N-SET, N-ACTION and N-DELETE use 0003H and 1001H. Element 0800H is 0102H
// when a data set follows the command and 0101H when none does.
std::vector<RequestCase> RequestCases() {
  return {
      {"CEchoRQ",
       [](UID& uid) { return FixedUID<CEchoRQ>(ClassUID).BuildRequest(uid); },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x0030)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0101))}},
      {"CStoreRQWithMoveOriginator",
       [](UID& uid) {
         // The data set and the originator element are deleted when the lambda returns, but the
         // command is read after that, so it has to hold its own copies of their values.
         std::unique_ptr<DICOMDataObject> data(DataSetWithInstance("1.2.3.4"));
         // The originator's ID is handed in under the tag it has in a C-MOVE request, (0000,0110),
         // and is expected under (0000,1031) with the value 7. The command's own (0000,0110) still
         // holds the freshly drawn 41.
         std::unique_ptr<VR> originatorID(MakeVR(0x0000, 0x0110, US(7)));
         DICOMCommandObject* command =
             FixedUID<CStoreRQ>(ClassUID).BuildRequest(uid, data.get(), originatorID.get(), "ABC");
         return command;
       },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x0001)), Row(0x0110, US(NextID)), Row(0x0700, US(0)),
        Row(0x0800, US(0x0102)), Row(0x1000, Padded("1.2.3.4")), Row(0x1030, "ABC "), Row(0x1031, US(7))}},
      {"CStoreRQWithoutInstanceOrOriginator",
       [](UID& uid) {
         // An empty data set has no (0008,0018), so the 1000H row is missing, and the two null
         // arguments leave out 1030H and 1031H. The data set type remains 0102H, even with nothing
         // in the data set.
         DICOMDataObject data;
         return FixedUID<CStoreRQ>(ClassUID).BuildRequest(uid, &data, nullptr, nullptr);
       },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x0001)), Row(0x0110, US(NextID)), Row(0x0700, US(0)),
        Row(0x0800, US(0x0102))}},
      {"CFindRQ",
       [](UID& uid) { return FixedUID<CFindRQ>(ClassUID).BuildRequest(uid); },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x0020)), Row(0x0110, US(NextID)), Row(0x0700, US(0)),
        Row(0x0800, US(0x0102))}},
      {"CMoveRQSpaceFillsTheDestination",
       [](UID& uid) { return FixedUID<CMoveRQ>(ClassUID).BuildRequest(uid, "STORESCP"); },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x0021)), Row(0x0110, US(NextID)), Row(0x0600, "STORESCP        "),
        Row(0x0700, US(0)), Row(0x0800, US(0x0102))}},
      {"NEventReportRQWithInformation",
       [](UID& uid) {
         DICOMDataObject info;
         // The pointer decides the data set type, not the content: this empty object gives 0102H,
         // the null pointer of the short form below gives 0101H.
         return FixedUID<NEventReportRQ>(ClassUID).BuildRequest(uid, &info, &Instance, 2);
       },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x0100)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0102)),
        Row(0x1000, Padded(InstanceUID)), Row(0x1002, US(2))}},
      {"NEventReportRQShortForm",
       [](UID& uid) { return FixedUID<NEventReportRQ>(ClassUID).BuildRequest(uid, nullptr, nullptr, 3); },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x0100)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0101)),
        Row(0x1002, US(3))}},
      {"NGetRQListsTheAttributeTags",
       [](UID& uid) {
         DICOMDataObject attributes;
         // The tags are pushed in descending order, but the expected list is ascending:
         // (0008,0016), then (0010,0010). Each tag takes four bytes, group before element and both
         // little endian, eight in all. The elements have no value, since only their tags are
         // asked for.
         attributes.Push(new VR(0x0010, 0x0010, 0, 0));
         attributes.Push(new VR(0x0008, 0x0016, 0, 0));
         return FixedUID<NGetRQ>(ClassUID).BuildRequest(uid, &attributes, &Instance);
       },
       {Row(0x0003, Padded(ClassUID)), Row(0x0100, US(0x0110)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0101)),
        Row(0x1001, Padded(InstanceUID)), Row(0x1005, std::string("\x08\x00\x16\x00\x10\x00\x10\x00", 8))}},
      {"NGetRQWithoutAttributesHasAnEmptyList",
       [](UID& uid) { return FixedUID<NGetRQ>(ClassUID).BuildRequest(uid, nullptr, nullptr); },
       {Row(0x0003, Padded(ClassUID)), Row(0x0100, US(0x0110)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0101)),
        Row(0x1005, "")}},
      {"NSetRQ",
       [](UID& uid) { return FixedUID<NSetRQ>(ClassUID).BuildRequest(uid, &Instance); },
       {Row(0x0003, Padded(ClassUID)), Row(0x0100, US(0x0120)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0102)),
        Row(0x1001, Padded(InstanceUID))}},
      {"NActionRQWithInformation",
       [](UID& uid) {
         DICOMDataObject info;
         return FixedUID<NActionRQ>(ClassUID).BuildRequest(uid, &info, &Instance, 5);
       },
       {Row(0x0003, Padded(ClassUID)), Row(0x0100, US(0x0130)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0102)),
        Row(0x1001, Padded(InstanceUID)), Row(0x1008, US(5))}},
      {"NActionRQShortForm",
       [](UID& uid) { return FixedUID<NActionRQ>(ClassUID).BuildRequest(uid, nullptr, nullptr, 1); },
       {Row(0x0003, Padded(ClassUID)), Row(0x0100, US(0x0130)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0101)),
        Row(0x1008, US(1))}},
      {"NCreateRQWithAttributes",
       [](UID& uid) {
         DICOMDataObject attributes;
         return FixedUID<NCreateRQ>(ClassUID).BuildRequest(uid, &attributes, &Instance);
       },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x0140)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0102)),
        Row(0x1000, Padded(InstanceUID))}},
      {"NCreateRQShortForm",
       [](UID& uid) { return FixedUID<NCreateRQ>(ClassUID).BuildRequest(uid, nullptr, nullptr); },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x0140)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0101))}},
      {"NDeleteRQ",
       [](UID& uid) { return FixedUID<NDeleteRQ>(ClassUID).BuildRequest(uid, &Instance); },
       {Row(0x0003, Padded(ClassUID)), Row(0x0100, US(0x0150)), Row(0x0110, US(NextID)), Row(0x0800, US(0x0101)),
        Row(0x1001, Padded(InstanceUID))}},
  };
}

// The Name of a case becomes part of the test's name, so it must be unique within the table and
// consist of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(AllRequests, RequestLayouts, ::testing::ValuesIn(RequestCases()),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.Name; });

// A received request: Message ID 7, Initiator "AAAA", Receiver "BBBB".
DICOMCommandObject* Request(uint16_t field, uint16_t dataSetType, bool withInstance) {
  DICOMCommandObject* request = new DICOMCommandObject;
  // Pushed at its bare 21 bytes. The C- responses are expected to carry the class UID at that
  // length, the N- responses at 22 bytes with the pad byte.
  request->Push(MakeVR(0x0000, 0x0002, ClassUID));
  request->Push(MakeVR(0x0000, 0x0100, US(field)));
  request->Push(MakeVR(0x0000, 0x0110, US(7)));
  // The two titles differ so that the rows show what a response does with them: C-STORE exchanges
  // them, C-FIND and C-MOVE keep them in place, and C-ECHO and the N- responses leave them out.
  request->Push(MakeVR(0x0000, 0x0200, "AAAA"));
  request->Push(MakeVR(0x0000, 0x0300, "BBBB"));
  request->Push(MakeVR(0x0000, 0x0700, US(0)));
  request->Push(MakeVR(0x0000, 0x0800, US(dataSetType)));
  if (withInstance) request->Push(MakeVR(0x0000, 0x1000, Padded("1.9.8")));
  return request;
}

// One row of the response table. RequestField and RequestHasInstance shape the request that the
// test passes to Build; the response is a new object, while the request stays the test's to
// delete.
struct ResponseCase {
  const char* Name;
  uint16_t RequestField;
  bool RequestHasInstance;
  std::function<DICOMCommandObject*(UID&, DICOMCommandObject*)> Build;
  std::vector<ElementRow> Expected;
  bool RequestEmptied;  // C-ECHO-RSP and C-STORE-RSP consume the request
};

class ResponseLayouts : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseLayouts, BuildsTheElementsOfItsTable) {
  const ResponseCase& c = GetParam();
  // The data set type is 0102H in each request, so a 0101H in a response was set by its writer.
  // C-ECHO-RSP is the one that takes the request's own element over, hence the 0102H in its rows.
  std::unique_ptr<DICOMCommandObject> request(Request(c.RequestField, 0x0102, c.RequestHasInstance));
  // Counted before the build, because a consuming writer takes elements out. Rows puts back what
  // it pops, so counting does not change the request.
  size_t before = Rows(request.get()).size();
  uint32_t counter = PeekUniqueNumber();
  UID uid;
  EXPECT_EQ(RowsOf(c.Build(uid, request.get())), c.Expected);
  EXPECT_EQ(PeekUniqueNumber(), counter) << "a response never draws a Message ID";
  // An emptied request has also lost the elements its response does not carry, such as the
  // priority 0700H. The other writers must leave all seven or eight elements in place.
  EXPECT_EQ(Rows(request.get()).size(), c.RequestEmptied ? 0u : before);
}

// Differs from the 1.9.8 in the request, so the 1000H row tells which of the two a writer used: a
// given instance wins, a null one falls back to the request's.
const UID Given("1.5.5");

// In each case the command field is the request's with the top bit set, 0030H becoming 8030H, and
// the request's Message ID 7 moves from 0110H to 0120H.
std::vector<ResponseCase> ResponseCases() {
  return {
      {"CEchoRSPMovesAndRetagsTheRequestElements", 0x0030, false,
       [](UID& uid, DICOMCommandObject* rq) { return FixedUID<CEchoRSP>(ClassUID).BuildResponse(uid, rq, 0, nullptr); },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x8030)), Row(0x0120, US(7)), Row(0x0800, US(0x0102)),
        Row(0x0900, US(0))},
       true},
      {"CEchoRSPWithAnExtraElement", 0x0030, false,
       [](UID& uid, DICOMCommandObject* rq) {
         // The extra element is handed over to the response and is deleted together with it by
         // RowsOf.
         return FixedUID<CEchoRSP>(ClassUID).BuildResponse(uid, rq, 0xC000, MakeVR(0x0000, 0x0902, "NO"));
       },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x8030)), Row(0x0120, US(7)), Row(0x0800, US(0x0102)),
        Row(0x0900, US(0xC000)), Row(0x0902, "NO")},
       true},
      {"CStoreRSPExchangesInitiatorAndReceiver", 0x0001, true,
       [](UID& uid, DICOMCommandObject* rq) { return FixedUID<CStoreRSP>(ClassUID).BuildResponse(uid, rq, 0xB000); },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x8001)), Row(0x0120, US(7)), Row(0x0200, "BBBB"),
        Row(0x0300, "AAAA"), Row(0x0800, US(0x0101)), Row(0x0900, US(0xB000)), Row(0x1000, Padded("1.9.8"))},
       true},
      {"CFindRSPPendingWithAResult", 0x0020, false,
       [](UID& uid, DICOMCommandObject* rq) {
         DICOMDataObject result;
         // The level "STUDY" is meant for the result data set and not for the command, so no row
         // shows it; the CFindRSP test below looks at the data set itself.
         return FixedUID<CFindRSP>(ClassUID).BuildResponse(uid, rq, PendingStatus, &result, "STUDY");
       },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x8020)), Row(0x0120, US(7)), Row(0x0200, "AAAA"),
        Row(0x0300, "BBBB"), Row(0x0800, US(0x0102)), Row(0x0900, US(0xFF00))},
       false},
      {"CFindRSPFinalWithoutResult", 0x0020, false,
       [](UID& uid, DICOMCommandObject* rq) {
         return FixedUID<CFindRSP>(ClassUID).BuildResponse(uid, rq, SuccessStatus, nullptr, "STUDY");
       },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x8020)), Row(0x0120, US(7)), Row(0x0200, "AAAA"),
        Row(0x0300, "BBBB"), Row(0x0800, US(0x0101)), Row(0x0900, US(0x0000))},
       false},
      {"CMoveRSPCarriesTheFourCounts", 0x0021, false,
       [](UID& uid, DICOMCommandObject* rq) {
         // The counts stand in the order remaining, completed, failed, warning and fill 1020H to
         // 1023H. A count of zero is still written, as the last row shows.
         return FixedUID<CMoveRSP>(ClassUID).BuildResponse(uid, rq, PendingStatus, MoveCounts{3, 2, 1, 0});
       },
       {Row(0x0002, ClassUID), Row(0x0100, US(0x8021)), Row(0x0120, US(7)), Row(0x0200, "AAAA"),
        Row(0x0300, "BBBB"), Row(0x0800, US(0x0101)), Row(0x0900, US(0xFF00)), Row(0x1020, US(3)),
        Row(0x1021, US(2)), Row(0x1022, US(1)), Row(0x1023, US(0))},
       false},
      {"NEventReportRSPWithGivenInstance", 0x0100, true,
       [](UID& uid, DICOMCommandObject* rq) {
         DICOMDataObject data;
         // Here both sources have an instance: 1.5.5 is given and the request holds 1.9.8. The
         // given one is expected.
         return FixedUID<NEventReportRSP>(ClassUID).BuildResponse(uid, rq, &Given, 0x0110, 4, &data);
       },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x8100)), Row(0x0120, US(7)), Row(0x0800, US(0x0102)),
        Row(0x0900, US(0x0110)), Row(0x1000, Padded("1.5.5")), Row(0x1002, US(4))},
       false},
      {"NGetRSPCopiesTheRequestInstance", 0x0110, true,
       [](UID& uid, DICOMCommandObject* rq) {
         return FixedUID<NGetRSP>(ClassUID).BuildResponse(uid, rq, nullptr, 0, nullptr);
       },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x8110)), Row(0x0120, US(7)), Row(0x0800, US(0x0101)),
        Row(0x0900, US(0)), Row(0x1000, Padded("1.9.8"))},
       false},
      {"NSetRSPWithoutAnyInstance", 0x0120, false,
       [](UID& uid, DICOMCommandObject* rq) {
         DICOMDataObject data;
         // Neither the argument nor the request has an instance, so the response must leave 1000H
         // out and not write an empty one.
         return FixedUID<NSetRSP>(ClassUID).BuildResponse(uid, rq, nullptr, 0x0107, &data);
       },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x8120)), Row(0x0120, US(7)), Row(0x0800, US(0x0102)),
        Row(0x0900, US(0x0107))},
       false},
      {"NActionRSPTakesActionTypeBeforeStatus", 0x0130, true,
       [](UID& uid, DICOMCommandObject* rq) {
         // The action type 9 comes before the status 0123H in the arguments, although its element
         // 1008H follows 0900H in the rows. Both are plain numbers, so exchanging them would still
         // compile; only the rows would tell.
         return FixedUID<NActionRSP>(ClassUID).BuildResponse(uid, rq, &Given, 9, 0x0123, nullptr);
       },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x8130)), Row(0x0120, US(7)), Row(0x0800, US(0x0101)),
        Row(0x0900, US(0x0123)), Row(0x1000, Padded("1.5.5")), Row(0x1008, US(9))},
       false},
      {"NCreateRSP", 0x0140, false,
       [](UID& uid, DICOMCommandObject* rq) {
         DICOMDataObject data;
         return FixedUID<NCreateRSP>(ClassUID).BuildResponse(uid, rq, &Given, 0, &data);
       },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x8140)), Row(0x0120, US(7)), Row(0x0800, US(0x0102)),
        Row(0x0900, US(0)), Row(0x1000, Padded("1.5.5"))},
       false},
      {"NDeleteRSP", 0x0150, true,
       [](UID& uid, DICOMCommandObject* rq) {
         return FixedUID<NDeleteRSP>(ClassUID).BuildResponse(uid, rq, nullptr, 0x0112);
       },
       {Row(0x0002, Padded(ClassUID)), Row(0x0100, US(0x8150)), Row(0x0120, US(7)), Row(0x0800, US(0x0101)),
        Row(0x0900, US(0x0112)), Row(0x1000, Padded("1.9.8"))},
       false},
  };
}

INSTANTIATE_TEST_SUITE_P(AllResponses, ResponseLayouts, ::testing::ValuesIn(ResponseCases()),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.Name; });

// A draw takes the counter if it is odd, or else the next number, and leaves the counter one above
// it: 4 gives ID 5 and counter 6, and so does 5. Only the ID is cut to 16 bits: 65537 is 10001H
// and gives ID 1, while the counter goes on to 65538.
TEST(MessageIDs, AreOddDrawsOfTheCounterCutTo16Bits) {
  struct Case {
    uint32_t Counter, ExpectedID, CounterAfter;
  } cases[] = {{4, 5, 6}, {5, 5, 6}, {65537, 1, 65538}};
  for (const Case& c : cases) {
    SetUniqueNumber(c.Counter);
    UID uid;
    std::unique_ptr<DICOMCommandObject> command(FixedUID<CEchoRQ>(ClassUID).BuildRequest(uid));
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->GetUInt16(0x0000, 0x0110), c.ExpectedID) << "counter " << c.Counter;
    EXPECT_EQ(PeekUniqueNumber(), c.CounterAfter) << "counter " << c.Counter;
  }
}

TEST(CStoreRSP, TakesTheClassFromTheRequestWhenGetUIDFails) {
  // Stands for a class that cannot name its UID, which leaves the request's (0000,0002) as the
  // only source.
  struct NoUID : CStoreRSP {
    int GetUID(UID&) override { return 0; }
  } rsp;
  std::unique_ptr<DICOMCommandObject> request(Request(0x0001, 0x0102, true));
  UID uid;
  std::unique_ptr<DICOMCommandObject> response(rsp.BuildResponse(uid, request.get(), 0));
  ASSERT_NE(response, nullptr);
  // The caller's UID must be filled from the request as well, not just the element in the
  // response.
  EXPECT_STREQ(uid.Text, ClassUID);

  DICOMCommandObject nothing;
  EXPECT_EQ(rsp.BuildResponse(uid, &nothing, 0), nullptr) << "neither GetUID nor (0000,0002)";
}

TEST(ConsumingResponses, CarryARepeatedRequestElementOnce) {
  struct Case {
    const char* Name;
    uint16_t Field;
    std::function<DICOMCommandObject*(UID&, DICOMCommandObject*)> Build;
    std::vector<uint16_t> Repeated;  // elements the request holds twice
  } cases[] = {
      {"CStoreRSP", 0x0001,
       [](UID& uid, DICOMCommandObject* rq) { return FixedUID<CStoreRSP>(ClassUID).BuildResponse(uid, rq, 0); },
       {0x0002, 0x0200, 0x0300, 0x1000}},
      {"CEchoRSP", 0x0030,
       [](UID& uid, DICOMCommandObject* rq) { return FixedUID<CEchoRSP>(ClassUID).BuildResponse(uid, rq, 0, nullptr); },
       {0x0002, 0x0110, 0x0800}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<DICOMCommandObject> request(Request(c.Field, 0x0102, true));
    // The copies are pushed with a value of their own, "XX". Which of the two values survives is
    // left open; the test is only about the number of elements. A repeated 0110H would show up as
    // two 0120H rows, since C-ECHO-RSP retags it.
    for (uint16_t element : c.Repeated) request->Push(MakeVR(0x0000, element, "XX"));
    UID uid;
    std::vector<ElementRow> rows = RowsOf(c.Build(uid, request.get()));
    // Rows come in tag order, so a repeated element would stand next to its twin and comparing
    // neighbours is enough.
    for (size_t i = 1; i < rows.size(); ++i)
      EXPECT_NE(rows[i - 1].Element, rows[i].Element) << c.Name << ": " << rows[i];
    EXPECT_TRUE(Rows(request.get()).empty()) << c.Name;
  }
}

// One request serves both builds, which works because C-FIND-RSP leaves its request intact. A
// consuming writer would need a new request for the second.
TEST(CFindRSP, AddsTheLevelOnlyToResultsWithoutOne) {
  FixedUID<CFindRSP> rsp(ClassUID);
  std::unique_ptr<DICOMCommandObject> request(Request(0x0020, 0x0102, false));
  UID uid;

  DICOMDataObject bare;
  std::unique_ptr<DICOMCommandObject> forBare(rsp.BuildResponse(uid, request.get(), PendingStatus, &bare, "STUDY"));
  // BuildResponse changes the caller's own result object. "STUDY" has five characters and gets a
  // zero byte, not a space, to make six.
  EXPECT_EQ(Rows(&bare), (std::vector<ElementRow>{{0x0008, 0x0052, Padded("STUDY")}}));

  DICOMDataObject levelled;
  // Deliberately another level than the "STUDY" passed in, so that an overwritten or a second
  // element would show.
  levelled.Push(MakeVR(0x0008, 0x0052, "IMAGE "));
  std::unique_ptr<DICOMCommandObject> forLevelled(
      rsp.BuildResponse(uid, request.get(), PendingStatus, &levelled, "STUDY"));
  EXPECT_EQ(Rows(&levelled), (std::vector<ElementRow>{{0x0008, 0x0052, "IMAGE "}}));
}

// "ABC" grows to four characters, "ABCD" is already even, and 17 letters are cut to 16. An empty
// title still gives an element, of length zero, whereas the null title in the request table gives
// none.
TEST(PaddedTitles, MoveOriginatorTitlesAreMadeEvenWithASpace) {
  struct Case {
    const char* Title;
    std::string Expected;
  } cases[] = {{"ABC", "ABC "}, {"ABCD", "ABCD"}, {"", ""}, {"SEVENTEEN_LETTERS", "SEVENTEEN_LETTER"}};
  for (const Case& c : cases) {
    SetUniqueNumber(1);
    DICOMDataObject data;
    UID uid;
    std::unique_ptr<DICOMCommandObject> command(FixedUID<CStoreRQ>(ClassUID).BuildRequest(uid, &data, nullptr, c.Title));
    VR* title = command->GetVR(0x0000, 0x1030);
    ASSERT_NE(title, nullptr) << c.Title;
    EXPECT_EQ(std::string(static_cast<char*>(title->Data), title->Length), c.Expected) << c.Title;
  }
}

// The destination is 16 bytes long in both directions: the 20 characters here lose their last
// four, and the eight of "STORESCP" in the request table are filled up with eight spaces.
TEST(MoveDestination, IsCutTo16Characters) {
  UID uid;
  std::unique_ptr<DICOMCommandObject> command(FixedUID<CMoveRQ>(ClassUID).BuildRequest(uid, "A_TITLE_OF_20_CHARS_"));
  VR* destination = command->GetVR(0x0000, 0x0600);
  ASSERT_NE(destination, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(destination->Data), destination->Length), "A_TITLE_OF_20_CH");
  // Nothing is allocated for the caller in this case, so there is no result to delete.
  EXPECT_EQ(FixedUID<CMoveRQ>(ClassUID).BuildRequest(uid, nullptr), nullptr) << "the destination is required";
}

TEST(Writers, FailWithoutAssociationOrUID) {
  struct NoUID : CEchoRQ {
    int GetUID(UID&) override { return 0; }
  } failing;
  UID uid;
  EXPECT_EQ(failing.BuildRequest(uid), nullptr);
  EXPECT_EQ(failing.Write(nullptr), 0);
  FixedUID<CEchoRSP> rsp(ClassUID);
  EXPECT_EQ(rsp.Write(nullptr, nullptr), 0);
  std::unique_ptr<DICOMCommandObject> request(Request(0x0030, 0x0101, false));
  EXPECT_EQ(rsp.Write(nullptr, request.get()), 0);
  // Seven is the full count of a request without instance. BuildResponse of this class empties the
  // request, so Write has to check the association before it builds anything.
  EXPECT_EQ(Rows(request.get()).size(), 7u) << "a writer without association leaves the request alone";
}

}  // namespace

namespace {

// The status classes users judge by, with the neighbours that belong to
// another class (0106H and 0117H are failures beside the two N- warnings).
TEST(StatusClasses, WarningsAreSuccessesAndPendingCoversBothCodes) {
  // Inside this test the name hides the Row() helper that builds element rows.
  struct Row {
    uint16_t Status;
    int Success, Warning, Pending;
  } rows[] = {
      {0x0000, 1, 0, 0}, {0x0001, 1, 1, 0}, {0x0107, 1, 1, 0}, {0x0116, 1, 1, 0}, {0xB000, 1, 1, 0},
      {0xB007, 1, 1, 0}, {0x0106, 0, 0, 0}, {0x0117, 0, 0, 0}, {0x0122, 0, 0, 0}, {0xA702, 0, 0, 0},
      {0xC000, 0, 0, 0}, {0xFE00, 0, 0, 0}, {0xFF00, 0, 0, 1}, {0xFF01, 0, 0, 1},
  };
  // Pending is neither success nor failure to the caller's eye: FF00H gives 0, 0, 1. Failures such
  // as A702H, and the cancel status FE00H, give 0 for all three.
  for (const Row& row : rows) {
    // The trace shows the status in decimal, so a failure at B000H is reported as 45056.
    SCOPED_TRACE(row.Status);
    EXPECT_EQ(row.Success, IsSuccessStatus(row.Status));
    EXPECT_EQ(row.Warning, IsWarningStatus(row.Status));
    EXPECT_EQ(row.Pending, IsPendingStatus(row.Status));
  }
}

}  // namespace

}  // namespace dimsekit
