// Gateway mode p (print management proposed, every print request on the
// Basic Grayscale Print Management Meta context towards the remote, every
// answer on the context of its request) and over-long command values,
// which the gateway cuts where it copies them and forwards unchanged.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/tool/gateway_peer.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace gatewaytest;
using namespace outputtext;

namespace {

// Drives a gateway process from a Requester client and, in all tests but the last, puts a scripted
// remote behind it. The remote must listen before the gateway is started with its port, and the
// gateway must be up before the client connects. Teardown goes client, remote, gateway, and only
// after the remote's thread is joined does the test read the variables that thread filled by
// reference. The gateway's output is compared once the process has stopped.
const char* const GrayscalePrintMeta = "1.2.840.10008.5.1.1.9";
const char* const FilmSession = "1.2.840.10008.5.1.1.1";

TEST(GatewayModeP, PrintClassesAreProposedAndNServicesAnswerOnce) {
  std::vector<std::string> proposed;
  std::vector<Message> atRemote;
  int remoteMetaContext = 0;
  ScriptedRemote remote([&](PDU_Service& service) {
    Array<PresentationContext>& contexts = service.AAssociateRQ::ProposedContextItems;
    for (uint32_t i = 0; i < contexts.GetSize(); ++i) proposed.push_back(contexts.Get(i).AbstractItem.UID.GetBuffer());
    remoteMetaContext = service.GetPresentationContextID(UID(GrayscalePrintMeta));
    UID meta(GrayscalePrintMeta);
    // The script answers N-CREATE (0x0140) and then N-DELETE (0x0150), so the client must send
    // them in that order. Only the create answer carries a data set; withData sets the command's
    // flag and the data together so that the two agree.
    for (uint16_t field : {0x0140, 0x0150}) {
      Message request;
      if (!ReadMessage(service, request)) return;
      atRemote.push_back(std::move(request));
      bool withData = field == 0x0140;
      Send(service, meta, Response(field, FilmSession, 1, 0x0000, withData), withData ? Identifier("FILM") : nullptr);
    }
    // Anything the gateway sent beyond the two requests would be added to atRemote here and fail
    // the size check.
    ReadUntilReleased(service, atRemote);
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port(), "p"));

  Requester client({GrayscalePrintMeta, FilmSession});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  // Context IDs belong to one association, so the client's ID is looked up apart from the
  // remote's. The remote answers on its Meta context, yet the client must get the answer on this
  // one, where it asked.
  int clientFilmContext = client.GetPresentationContextID(UID(FilmSession));
  ASSERT_EQ(Send(client, UID(FilmSession), Request(0x0140, FilmSession, 1, true), Identifier("SESSION")), 1);
  Message created;
  ASSERT_TRUE(ReadMessage(client, created));
  ASSERT_EQ(Send(client, UID(FilmSession), Request(0x0150, FilmSession, 2, false)), 1);
  Message removed;
  ASSERT_TRUE(ReadMessage(client, removed));
  client.Close();
  remote.Join();
  gateway.Stop();

  // The client offered just two of these eight classes; mode p adds the rest, and the client's own
  // two are not proposed twice. The comparison also fixes the order.
  EXPECT_EQ(proposed, (std::vector<std::string>{GrayscalePrintMeta, "1.2.840.10008.1.1", "1.2.840.10008.5.1.1.18",
                                                FilmSession, "1.2.840.10008.5.1.1.2", "1.2.840.10008.5.1.1.4",
                                                "1.2.840.10008.5.1.1.4.1", "1.2.840.10008.5.1.1.16"}));
  ASSERT_EQ(atRemote.size(), 2u);
  EXPECT_EQ(atRemote[0].CommandContext, remoteMetaContext);
  EXPECT_EQ(atRemote[0].DataContext, remoteMetaContext);
  EXPECT_EQ(atRemote[1].Field(), 0x0150);
  EXPECT_EQ(created.Field(), 0x8140);
  EXPECT_EQ(created.CommandContext, clientFilmContext);
  ASSERT_NE(created.Data, nullptr);
  EXPECT_EQ(ValueOf(created.Data, 0x0010, 0x0020), "FILM");
  EXPECT_EQ(removed.Field(), 0x8150);
  // The delete has message ID 2 but is printed with 1, so the printed number is not the message
  // ID.
  EXPECT_EQ(gateway.Program.Err(), "Forwarding NCREATE-RQ 1\nForwarding NDELETE-RQ 1\n");
}

TEST(GatewayModeP, PrintRequestGoesOnItsOwnClassWhenTheRemoteRefusedTheMetaClass) {
  int port = FreePort();
  int remoteFilmContext = 0;
  std::vector<Message> atRemote;
  std::thread remote([&] {
    struct WithoutMeta : PDU_Service {
      int AcceptAbstractSyntax(AbstractSyntax& syntax) override { return !(syntax.UID == UID(GrayscalePrintMeta)); }
    } service;
    service.Link.SetReceiveTimeout(PeerTimeout);
    if (!service.Listen(std::to_string(port).c_str())) return;
    remoteFilmContext = service.GetAcceptedPCID(UID(FilmSession), UID("1.2.840.10008.1.2"));
    AnswerOneRequest(service, atRemote, Response(0x0140, FilmSession, 1, 0x0000, false), UID(FilmSession));
  });
  ASSERT_TRUE(WaitForPort(port, 10));
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(port, "p"));

  Requester client({GrayscalePrintMeta, FilmSession});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  ASSERT_EQ(Send(client, UID(FilmSession), Request(0x0140, FilmSession, 1, true), Identifier("SESSION")), 1);
  Message created;
  ASSERT_TRUE(ReadMessage(client, created));
  client.Close();
  remote.join();
  gateway.Stop();

  EXPECT_EQ(created.Status(), 0x0000);
  ASSERT_EQ(atRemote.size(), 1u);
  // A valid context ID is odd, so 0 would mean a failed lookup; this rules it out before the IDs
  // are compared.
  ASSERT_NE(remoteFilmContext, 0);
  EXPECT_EQ(atRemote[0].CommandContext, remoteFilmContext);
}

TEST(GatewayBounds, OverlongAffectedSOPClassIsCutForTheWriteAndForwardedWhole) {
  const std::string kept(64, '9');  // the 64 characters a UID holds
  // 64 + 16 = 80 characters, an even length, so the value needs no padding and can be compared as
  // it stands.
  const std::string sent = kept + "1234567890123456";
  std::string remoteProposal;
  std::vector<Message> atRemote;
  ScriptedRemote remote([&](PDU_Service& service) {
    remoteProposal = service.AAssociateRQ::ProposedContextItems.Get(0).AbstractItem.UID.GetBuffer();
    AnswerOneRequest(service, atRemote, Response(0x0030, kept, 1, 0x0000, false), UID(kept.c_str()));
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  Requester client({kept.c_str()});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  ASSERT_EQ(Send(client, UID(kept.c_str()), Request(0x0030, sent, 1, false)), 1);
  Message response;
  ASSERT_TRUE(ReadMessage(client, response));
  client.Close();
  remote.Join();
  gateway.Stop();

  EXPECT_EQ(remoteProposal, kept);
  ASSERT_EQ(atRemote.size(), 1u);
  EXPECT_EQ(ValueOf(atRemote[0].Command, 0x0000, 0x0002), sent);
  EXPECT_EQ(response.Field(), 0x8030);
  EXPECT_EQ(gateway.Program.Err(), "Forwarding CECHO-RQ 1\n");
}

TEST(GatewayBounds, OverlongMoveDestinationIsCutToSixteenCharacters) {
  // Taken before the port check and held to the end of the test, so another holder of this lock
  // cannot take the ports between the check and their use.
  MachineLock returnPorts("gateway-return-ports");
  if (!ReturnPortsFree()) GTEST_SKIP() << "ports 1233/1234 are in use";
  // 44 characters: 10 of letter and address, 30 spaces, 4 of TAIL. The first 16 are the letter,
  // the address and six spaces, so the cut loses no part of the address.
  const std::string destination = "A127.0.0.1" + std::string(30, ' ') + "TAIL";
  std::vector<Message> atRemote;
  ScriptedRemote remote([&](PDU_Service& service) {
    AnswerOneRequest(service, atRemote, Response(0x0021, StudyRootMove, 1, 0x0000, false), UID(StudyRootMove));
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port(), "b"));

  Requester client({StudyRootMove});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  CommandSet move = Request(0x0021, StudyRootMove, 1, true);
  PushBytes(move.get(), 0x0000, 0x0600, destination);
  ASSERT_EQ(Send(client, UID(StudyRootMove), std::move(move), Identifier("PAT1")), 1);
  Message response;
  ASSERT_TRUE(ReadMessage(client, response));
  client.Close();
  remote.Join();
  gateway.Stop();

  ASSERT_EQ(atRemote.size(), 1u);
  // The gateway puts its own title in place of the client's destination, so that the archive sends
  // images back to it. Its seven letters are padded with a space to an even length.
  EXPECT_EQ(ValueOf(atRemote[0].Command, 0x0000, 0x0600), "GATEWAY ");
  std::string out = gateway.Program.Out();
  // The newline must follow the sixteenth character directly, so an uncut destination would not be
  // counted.
  EXPECT_EQ(Count(out, "Start return connection  to " + destination.substr(0, 16) + "\n"), 1u) << out;
}

TEST(GatewayBounds, OverlongRemoteHostIsCutAndTheListenerGoesOn) {
  GatewayProcess gateway;
  const std::string host = "127.0.0.1" + std::string(200, '1');
  // The command line is built here because the host itself is under test: 9 + 200 = 209 characters
  // that form no IPv4 address.
  ASSERT_TRUE(gateway.Program.Start({DICOM_BINARY, "-fe", std::to_string(gateway.ListenPort), host, "104", "0"},
                                    DIMSEKIT_BUILD_DIR));
  ASSERT_TRUE(WaitForPort(gateway.ListenPort, 10));
  // The second round shows that the listener outlived the first failed outgoing association.
  for (int i = 0; i < 2; ++i) {
    Requester client({VerificationClass});
    ASSERT_EQ(client.Connect(gateway.ListenPort), 1) << "association " << i;
    ASSERT_EQ(Send(client, UID(VerificationClass), Request(0x0030, VerificationClass, 1, false)), 1);
    std::vector<Message> atClient;
    ReadUntilReleased(client, atClient);
    EXPECT_TRUE(atClient.empty());
  }
  gateway.Stop();
  EXPECT_EQ(Count(gateway.Program.Err(), "AAssociateRJ: "), 2u) << gateway.Program.Err();
}

}  // namespace

}  // namespace dimsekit
