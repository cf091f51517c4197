// C-GET: the exact bytes of its command sets (and of the C-CANCEL-RQ that
// stops one), and the provider and user of StandardRetrieve on loopback:
// the objects come back as C-STORE sub-operations on the requester's own
// association, only for classes whose SCP role it was granted, with pending
// responses and the final status of the shared sub-operation loop, and a
// cancel that stops the sub-operations with FE00H.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/dimse/command_inspection.h"
#include "tests/dimse/test_providers.h"
#include "tests/support/bytes.h"
#include "tests/support/capture_buffer.h"
#include "tests/support/linkless_codec.h"
#include <dimsekit/dimse/c_get.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/model/unique_number.h>

namespace dimsekit {

namespace {

const char StudyRootGetUID[] = "1.2.840.10008.5.1.4.1.2.2.3";  // 27 characters, one pad byte on the wire

// The command set as it goes on the wire: implicit VR little endian, with
// the group length Pop generates.
Bytes Encoded(DICOMObject* command) {
  LinklessCodec codec;
  CaptureBuffer out;
  EXPECT_EQ(codec.ImplicitLittleEndian_Encode(command, out), 1);
  return out.Take();
}

}  // namespace

TEST(CGetMessages, RequestResponseAndCancelAreTheExactBytes) {
  SetUniqueNumber(41);
  UID uid;
  std::unique_ptr<DICOMCommandObject> request(FixedUID<CGetRQ>(StudyRootGetUID).BuildRequest(uid));
  EXPECT_STREQ(uid.Text, StudyRootGetUID);
  EXPECT_EQ(ToHex(Encoded(request.get())),
            ToHex(Hex("00 00 00 00 04 00 00 00 4c 00 00 00"
                      "  00 00 02 00 1c 00 00 00 '1.2.840.10008.5.1.4.1.2.2.3' 00"
                      "  00 00 00 01 02 00 00 00 10 00"    // C-GET-RQ
                      "  00 00 10 01 02 00 00 00 29 00"    // Message ID 41
                      "  00 00 00 07 02 00 00 00 00 00"    // medium priority
                      "  00 00 00 08 02 00 00 00 02 01")));  // an identifier follows

  // The answer to a request of Message ID 41: a pending response with its counts.
  std::unique_ptr<DICOMCommandObject> received(FixedUID<CGetRQ>(StudyRootGetUID).BuildRequest(uid));
  received->SetUInt16(0x0000, 0x0110, 41, 0);
  std::unique_ptr<DICOMCommandObject> response(
      FixedUID<CGetRSP>(StudyRootGetUID).BuildResponse(uid, received.get(), PendingStatus, MoveCounts{3, 2, 1, 0}));
  EXPECT_EQ(ToHex(Encoded(response.get())),
            ToHex(Hex("00 00 00 00 04 00 00 00 74 00 00 00"
                      "  00 00 02 00 1c 00 00 00 '1.2.840.10008.5.1.4.1.2.2.3' 00"
                      "  00 00 00 01 02 00 00 00 10 80"    // C-GET-RSP
                      "  00 00 20 01 02 00 00 00 29 00"    // answers Message ID 41
                      "  00 00 00 08 02 00 00 00 01 01"    // no data set
                      "  00 00 00 09 02 00 00 00 00 ff"    // pending
                      "  00 00 20 10 02 00 00 00 03 00"    // remaining
                      "  00 00 21 10 02 00 00 00 02 00"    // completed
                      "  00 00 22 10 02 00 00 00 01 00"    // failed
                      "  00 00 23 10 02 00 00 00 00 00")));  // warning

  std::unique_ptr<DICOMCommandObject> cancel(BuildCancelRequest(41));
  EXPECT_EQ(ToHex(Encoded(cancel.get())),
            ToHex(Hex("00 00 00 00 04 00 00 00 1e 00 00 00"
                      "  00 00 00 01 02 00 00 00 ff 0f"    // C-CANCEL-RQ
                      "  00 00 20 01 02 00 00 00 29 00"    // of Message ID 41
                      "  00 00 00 08 02 00 00 00 01 01")));

  // Readers tell the messages apart by command field and data set type.
  EXPECT_EQ(FixedUID<CGetRQ>(StudyRootGetUID).Read(received.get()), 1);
  EXPECT_EQ(FixedUID<CGetRSP>(StudyRootGetUID).Read(received.get()), 0);
  std::unique_ptr<DICOMCommandObject> again(FixedUID<CGetRSP>(StudyRootGetUID).BuildResponse(uid, received.get(), 0, {}));
  EXPECT_EQ(FixedUID<CGetRSP>(StudyRootGetUID).Read(again.get()), 1);
}

namespace {

// One C-GET response as the user saw it.
struct GetSeen {
  uint16_t Status, Remaining, Completed, Failed, Warning;
  bool operator==(const GetSeen& o) const {
    return Status == o.Status && Remaining == o.Remaining && Completed == o.Completed && Failed == o.Failed &&
           Warning == o.Warning;
  }
};
std::ostream& operator<<(std::ostream& out, const GetSeen& s) {
  return out << std::hex << s.Status << std::dec << " " << s.Remaining << "/" << s.Completed << "/" << s.Failed
             << "/" << s.Warning;
}

class RecordingGet : public StudyRootRetrieve {
 public:
  std::vector<GetSeen> Responses;
  int RetrieveResponse(DICOMCommandObject* response, DICOMDataObject*) override {
    if (!response) return 1;
    auto get = [response](uint16_t element) { return response->GetUInt16(0x0000, element); };
    Responses.push_back({get(0x0900), get(0x1020), get(0x1021), get(0x1022), get(0x1023)});
    return 1;
  }
};

// The user's storage provider: keeps what arrives; can cancel the C-GET
// from within its first store, before that store is answered.
class GetStorage : public KeepingStorage<CTStorage> {
 public:
  RecordingGet* CancelFrom = nullptr;
  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) override {
    if (CancelFrom && Kept.empty()) CancelFrom->CancelGet(pdu);
    return KeepingStorage<CTStorage>::HandleStore(dataSet, pdu);
  }
};

struct GetRun {
  RecordingGet User;
  GetStorage Storage;
  int Result = -1;
  bool ProposeRole = true;
  bool EchoAfter = false;
  int EchoResult = -1;

  void Run(MemoryArchive& archive) {
    LoopbackProvider loop([&](PDU_Service& pdu) { archive.Serve(pdu); });
    PDU_Service user;
    if (ProposeRole) user.ProposeRole(UID(CTStorageUID), 0, 1);
    ASSERT_TRUE(ConnectUser(user, loop.Port(), {VerificationUID, StudyRootGetUID, CTStorageUID}));
    std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
    Result = User.Get(&user, identifier.get(), &Storage);
    if (EchoAfter) {
      Verification echo;
      EchoResult = echo.Write(&user);
    }
    user.Close();
    loop.Finish();
  }
};

}  // namespace

TEST(StandardRetrieveGet, ObjectsComeBackOnTheSameAssociationWithPendingCounts) {
  MemoryArchive archive;
  FillArchive(archive, 2);
  GetRun get;
  get.Run(archive);
  EXPECT_EQ(get.Result, 1);
  EXPECT_EQ(get.User.Responses, (std::vector<GetSeen>{{0xFF00, 1, 1, 0, 0}, {0xFF00, 0, 2, 0, 0}, {0x0000, 0, 2, 0, 0}}));
  ASSERT_EQ(get.Storage.Kept.size(), 2u);
  EXPECT_EQ(TextOf(get.Storage.Kept[0], 0x0008, 0x0018), "1.2.3.1.1");
  EXPECT_EQ(TextOf(get.Storage.Kept[1], 0x0008, 0x0018), "1.2.3.1.2");
  EXPECT_EQ(archive.Unanswered, 0);
  EXPECT_TRUE(archive.Move.ResolvedTitles.empty()) << "a C-GET has no destination to resolve";
}

TEST(StandardRetrieveGet, OutcomesFollowTheRoleAndTheUsersStoreAnswers) {
  struct Case {
    const char* Name;
    bool ProposeRole;
    std::vector<uint16_t> StoreStatuses;  // the user's answers in turn
    std::vector<GetSeen> Responses;
    size_t Kept;
    int Result;
    std::vector<std::string> Failed;  // the final response's list
  } cases[] = {
      {"no SCP role proposed: nothing is sent back", false, {},
       {{0xFF00, 1, 0, 1, 0}, {0xFF00, 0, 0, 2, 0}, {0xA702, 0, 0, 2, 0}}, 0, 0, {"1.2.3.1.1", "1.2.3.1.2"}},
      {"a failed and a warned store", true, {0x0000, 0xA700, 0xB000},
       {{0xFF00, 2, 1, 0, 0}, {0xFF00, 1, 1, 1, 0}, {0xFF00, 0, 1, 1, 1}, {0xB000, 0, 1, 1, 1}}, 3, 1, {"1.2.3.1.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MemoryArchive archive;
    FillArchive(archive, static_cast<int>(c.Responses.size()) - 1);
    GetRun get;
    get.ProposeRole = c.ProposeRole;
    get.Storage.Statuses = c.StoreStatuses;
    get.Run(archive);
    EXPECT_EQ(get.Result, c.Result);
    EXPECT_EQ(get.User.Responses, c.Responses);
    EXPECT_EQ(get.Storage.Kept.size(), c.Kept);
    std::vector<std::string> failed;
    for (uint32_t i = 0; i < get.User.FailedInstances.GetSize(); ++i)
      failed.push_back(get.User.FailedInstances.Get(i).GetBuffer());
    EXPECT_EQ(failed, c.Failed);
  }
}

TEST(StandardRetrieveGet, ACancelEndsTheGetWithFE00HAndNoFurtherSubOperations) {
  MemoryArchive archive;
  FillArchive(archive, 3);
  GetRun get;
  get.Storage.CancelFrom = &get.User;
  get.EchoAfter = true;
  get.Run(archive);
  // The cancel overtook the first C-STORE-RSP: that store completed, no
  // other started, and the final response says two were left.
  EXPECT_EQ(get.User.Responses, (std::vector<GetSeen>{{0xFE00, 2, 1, 0, 0}}));
  EXPECT_EQ(get.Result, 0);
  EXPECT_EQ(get.Storage.Kept.size(), 1u);
  EXPECT_EQ(get.EchoResult, 1) << "the association is still in step";
  EXPECT_EQ(archive.Unanswered, 0);
}

}  // namespace dimsekit
