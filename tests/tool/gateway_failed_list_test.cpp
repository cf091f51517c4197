// The dicom gateway (-fe) between a C-MOVE user and the toolkit's own
// retrieve provider: the final response's Failed SOP Instance UID List
// reaches the user as the provider sent it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/dimse/test_providers.h"
#include "tests/tool/gateway_peer.h"

namespace dimsekit {

namespace {

TEST(GatewayFailedList, TheFinalMoveResponsesListArrivesUnchanged) {
  EchoStoreProvider kept;
  LoopbackProvider destination([&](PDU_Service& pdu) { kept.Serve(pdu); });
  MemoryArchive archive;
  FillArchive(archive, 2);
  archive.Move.RefusedFetches = {1};
  archive.Move.Ports["DEST"] = destination.Port();
  gatewaytest::ScriptedRemote remote([&](PDU_Service& service) { archive.Serve(service); });
  ASSERT_TRUE(remote.Start());
  gatewaytest::GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port(), "e", 0));

  gatewaytest::Requester client({gatewaytest::StudyRootMove});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  StudyRootRetrieve move;
  std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
  EXPECT_EQ(move.Write(&client, identifier.get(), "DEST"), 1) << "B000H: one of two failed";
  ASSERT_EQ(move.FailedInstances.GetSize(), 1u);
  EXPECT_STREQ(move.FailedInstances.Get(0).GetBuffer(), "1.2.3.1.2");
  client.Close();
  remote.Join();
  gateway.Stop();
  destination.Finish();
  EXPECT_EQ(kept.Store.Kept.size(), 1u);
}

}  // namespace

}  // namespace dimsekit
