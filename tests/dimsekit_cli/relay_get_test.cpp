// C-GET through dimsekit relay, with this toolkit's retrieve provider as the
// remote: the client's role selection is answered as the remote answered
// it, the objects come back through the relay on the client's own
// association with the remote's counts, and a cancel from the client
// reaches the remote, which ends the C-GET with FE00H and sends no more.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/dimse/test_providers.h"
#include "tests/support/process.h"

namespace dimsekit {

namespace {

const char StudyRootGetUID[] = "1.2.840.10008.5.1.4.1.2.2.3";

// A remote that grants the SCP role for CT, refuses it for MR and leaves
// secondary capture unanswered.
class RolePolicy : public PDU_Service {
 public:
  int AcceptRole(const RoleSelection& proposed, RoleSelection& answer) override {
    if (proposed.UID == UID(SCStorageUID)) return 0;
    answer.SCPRole = proposed.UID == UID(CTStorageUID) ? 1 : 0;
    return 1;
  }
};

struct Counts {
  uint16_t Status, Remaining, Completed, Failed, Warning;
  bool operator==(const Counts& o) const {
    return Status == o.Status && Remaining == o.Remaining && Completed == o.Completed && Failed == o.Failed &&
           Warning == o.Warning;
  }
};
std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << std::hex << c.Status << std::dec << " " << c.Remaining << "/" << c.Completed << "/" << c.Failed << "/"
             << c.Warning;
}

class RecordingGet : public StudyRootRetrieve {
 public:
  std::vector<Counts> Responses;
  int RetrieveResponse(DICOMCommandObject* response, DICOMDataObject*) override {
    if (!response) return 1;
    auto get = [response](uint16_t element) { return response->GetUInt16(0x0000, element); };
    Responses.push_back({get(0x0900), get(0x1020), get(0x1021), get(0x1022), get(0x1023)});
    return 1;
  }
};

// Keeps what arrives; with CancelFrom set, cancels the C-GET from within
// the first store, before it is answered.
class ClientStorage : public KeepingStorage<CTStorage> {
 public:
  RecordingGet* CancelFrom = nullptr;
  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) override {
    if (CancelFrom && Kept.empty()) CancelFrom->CancelGet(pdu);
    return KeepingStorage<CTStorage>::HandleStore(dataSet, pdu);
  }
};

// The remote archive behind a relay, one association.
class GatewayGetThroughRelay : public ::testing::Test {
 protected:
  void Start(MemoryArchive& archive) {
    remote_ = std::make_unique<LoopbackProvider>([&archive](PDU_Service& pdu) { archive.Serve(pdu); },
                                                 [] { return new RolePolicy; });
    relayPort_ = std::to_string(FreePort());
    ASSERT_TRUE(relay_.Start({DIMSEKIT_CLI_BINARY, "relay", relayPort_, "127.0.0.1", remote_->Port()}));
    ASSERT_TRUE(WaitForPort(std::stoi(relayPort_)));
  }
  bool Connect(PDU_Service& client) {
    for (const char* storage : {CTStorageUID, MRStorageUID, SCStorageUID}) client.ProposeRole(UID(storage), 0, 1);
    return ConnectUser(client, relayPort_.c_str(),
                       {VerificationUID, StudyRootGetUID, CTStorageUID, MRStorageUID, SCStorageUID});
  }
  void TearDown() override {
    relay_.Stop();
    if (remote_) remote_->Finish();
  }
  std::unique_ptr<LoopbackProvider> remote_;
  std::string relayPort_;
  BackgroundProgram relay_;
};

TEST_F(GatewayGetThroughRelay, RolesAreTheRemotesAndTheObjectsComeBackWithItsCounts) {
  MemoryArchive archive;
  FillArchive(archive, 2);
  Start(archive);
  PDU_Service client;
  ASSERT_TRUE(Connect(client));
  struct Role {
    const char* Class;
    int Answered, SCP;
  } roles[] = {{CTStorageUID, 1, 1}, {MRStorageUID, 1, 0}, {SCStorageUID, 0, 0}};
  for (const Role& role : roles) {
    SCOPED_TRACE(role.Class);
    int scu = -1, scp = -1;
    EXPECT_EQ(client.RequesterRoles(UID(role.Class), scu, scp), role.Answered);
    EXPECT_EQ(scp, role.SCP);
  }
  RecordingGet get;
  ClientStorage storage;
  std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
  EXPECT_EQ(get.Get(&client, identifier.get(), &storage), 1);
  EXPECT_EQ(get.Responses, (std::vector<Counts>{{0xFF00, 1, 1, 0, 0}, {0xFF00, 0, 2, 0, 0}, {0x0000, 0, 2, 0, 0}}));
  ASSERT_EQ(storage.Kept.size(), 2u);
  EXPECT_EQ(TextOf(storage.Kept[1], 0x0008, 0x0018), "1.2.3.1.2");
  client.Close();
}

TEST_F(GatewayGetThroughRelay, ACancelReachesTheRemoteWhichEndsWithFE00H) {
  MemoryArchive archive;
  FillArchive(archive, 3);
  Start(archive);
  PDU_Service client;
  ASSERT_TRUE(Connect(client));
  RecordingGet get;
  ClientStorage storage;
  storage.CancelFrom = &get;
  std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
  EXPECT_EQ(get.Get(&client, identifier.get(), &storage), 0);
  EXPECT_EQ(get.Responses, (std::vector<Counts>{{0xFE00, 2, 1, 0, 0}}));
  EXPECT_EQ(storage.Kept.size(), 1u) << "no sub-operation after the cancel";
  Verification echo;
  EXPECT_EQ(echo.Write(&client), 1) << "both associations are still in step";
  client.Close();
  remote_->Finish();
  EXPECT_EQ(archive.Unanswered, 0);
}

}  // namespace

}  // namespace dimsekit
