// The dicom gateway (-fe) between a scripted requester and a scripted remote
// AE on loopback: what it forwards, on which context, what it prints, and
// that a failure status ends only its exchange.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/gateway_peer.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace gatewaytest;
using namespace outputtext;

namespace {

// Passes requests from a Requester client through a gateway process to a remote played by a
// script, whose answers return the same way, then compares what both ends received and what the
// gateway printed. The remote must listen before the gateway starts, and the gateway before the
// client connects. The captured messages and the output are examined after the client is closed,
// the remote joined and the gateway stopped, when nothing writes to them any more. The helper here
// strips the connection reports from standard output, searching again after each erase until none
// is left.
std::string WithoutConnectionReports(std::string text) {
  const std::string report = "DICOM ERROR Connected by address: 0100007f\n";
  for (size_t at = text.find(report); at != std::string::npos; at = text.find(report)) text.erase(at, report.size());
  return text;
}

TEST(GatewayRelay, FindWithThreePendingResponsesArrivesAsFourWithIdentifiers) {
  std::vector<Message> atRemote;
  bool remoteReleased = false;
  ScriptedRemote remote([&](PDU_Service& service) {
    Message request;
    if (!ReadMessage(service, request)) return;
    atRemote.push_back(std::move(request));
    UID find(StudyRootFind);
    // Pending answers (0xFF00) each carry an identifier and the closing 0x0000 carries none, so 3
    // + 1 = 4 messages must reach the client. PAT0 to PAT2 let the test see that their order is
    // kept.
    for (int i = 0; i < 3; ++i) {
      Send(service, find, Response(0x0020, StudyRootFind, 7, 0xFF00, true), Identifier("PAT" + std::to_string(i)));
    }
    Send(service, find, Response(0x0020, StudyRootFind, 7, 0x0000, false));
    // Adds any further message to atRemote, so a request forwarded twice would break the size
    // check. The result tells whether the association ended with a release.
    remoteReleased = ReadUntilReleased(service, atRemote);
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port(), "e", 0));

  Requester client({StudyRootFind});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  CommandSet request = Request(0x0020, StudyRootFind, 7, true);
  UID find(StudyRootFind);
  ASSERT_EQ(Send(client, find, std::move(request), Identifier("PAT*")), 1);

  std::vector<Message> responses;
  for (int i = 0; i < 4; ++i) {
    Message response;
    ASSERT_TRUE(ReadMessage(client, response)) << "response " << i;
    responses.push_back(std::move(response));
  }
  client.Close();
  remote.Join();
  gateway.Stop();

  ASSERT_EQ(atRemote.size(), 1u);
  EXPECT_EQ(atRemote[0].Field(), 0x0020);
  ASSERT_NE(atRemote[0].Data, nullptr);
  EXPECT_EQ(ValueOf(atRemote[0].Data, 0x0010, 0x0020), "PAT*");
  EXPECT_TRUE(remoteReleased);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(responses[i].Field(), 0x8020);
    EXPECT_EQ(responses[i].Status(), 0xFF00);
    ASSERT_NE(responses[i].Data, nullptr);
    EXPECT_EQ(ValueOf(responses[i].Data, 0x0010, 0x0020), "PAT" + std::to_string(i));
  }
  EXPECT_EQ(responses[3].Status(), 0x0000);
  EXPECT_EQ(responses[3].Data, nullptr);

  // At dump level 0 the request's forwarding line is all the gateway says.
  EXPECT_EQ(Lines(gateway.Program.Err()), std::vector<std::string>{"Forwarding CFIND-RQ 1"});
  // Standard output holds only the socket layer's reports of accepted connections.
  EXPECT_EQ(WithoutConnectionReports(gateway.Program.Out()), "");
}

TEST(GatewayRelay, EchoThenStoreTravelEachOnTheContextOfItsClassBothWays) {
  std::vector<Message> atRemote;
  int remoteVerification = 0;
  int remoteCT = 0;
  uint32_t remoteProposals = 0;
  ScriptedRemote remote([&](PDU_Service& service) {
    // The gateway's outgoing association has context IDs of its own, so they are taken here for
    // the remote's side and again on the client for its side.
    remoteVerification = service.GetPresentationContextID(UID(VerificationClass));
    remoteCT = service.GetPresentationContextID(UID(CTImageClass));
    remoteProposals = service.AAssociateRQ::ProposedContextItems.GetSize();
    // The client must send the echo first. The field doubles as the message ID, 0x0030 and then
    // 0x0001, the same IDs the client gives its requests.
    for (uint16_t field : {0x0030, 0x0001}) {
      Message request;
      if (!ReadMessage(service, request)) return;
      std::string sopClass = field == 0x0030 ? VerificationClass : CTImageClass;
      // Answers on the context the request came in on, not on one looked up by class, so the way
      // back depends on the context the gateway chose.
      SendOn(service, Response(field, sopClass, field, 0x0000, false), static_cast<uint8_t>(request.CommandContext));
      atRemote.push_back(std::move(request));
    }
    ReadUntilReleased(service, atRemote);
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  Requester client({VerificationClass, CTImageClass});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  int clientVerification = client.GetPresentationContextID(UID(VerificationClass));
  int clientCT = client.GetPresentationContextID(UID(CTImageClass));
  ASSERT_EQ(Send(client, UID(VerificationClass), Request(0x0030, VerificationClass, 0x0030, false)), 1);
  Message echoResponse;
  ASSERT_TRUE(ReadMessage(client, echoResponse));

  CommandSet store = Request(0x0001, CTImageClass, 0x0001, true);
  PushUID(store.get(), 0x0000, 0x1000, "1.2.3.4.5");
  ASSERT_EQ(Send(client, UID(CTImageClass), std::move(store), Image("1.2.3.4.5", "12345")), 1);
  Message storeResponse;
  ASSERT_TRUE(ReadMessage(client, storeResponse));
  client.Close();
  remote.Join();
  gateway.Stop();

  // The outgoing association proposed both classes the client negotiated.
  EXPECT_EQ(remoteProposals, 2u);
  // Rules out a failed lookup, so the context checks below compare against a real ID.
  ASSERT_NE(remoteCT, 0);
  ASSERT_EQ(atRemote.size(), 2u);
  EXPECT_EQ(atRemote[0].Field(), 0x0030);
  EXPECT_EQ(atRemote[0].CommandContext, remoteVerification);
  EXPECT_EQ(atRemote[1].Field(), 0x0001);
  EXPECT_EQ(atRemote[1].CommandContext, remoteCT);
  EXPECT_EQ(atRemote[1].DataContext, remoteCT);
  ASSERT_NE(atRemote[1].Data, nullptr);
  // The UID has 9 characters and is padded with a NUL to 10. The explicit length is needed, as the
  // string would otherwise end before the NUL.
  EXPECT_EQ(ValueOf(atRemote[1].Data, 0x0008, 0x0018), std::string("1.2.3.4.5\0", 10));
  EXPECT_EQ(echoResponse.Field(), 0x8030);
  EXPECT_EQ(echoResponse.CommandContext, clientVerification);
  EXPECT_EQ(storeResponse.Field(), 0x8001);
  EXPECT_EQ(storeResponse.CommandContext, clientCT);
  // The echo's message ID is 0x0030, that is 48, yet its line ends in 1: the number printed is not
  // the message ID.
  EXPECT_EQ(Lines(gateway.Program.Err()), (std::vector<std::string>{"Forwarding CECHO-RQ 1", "Forwarding CSTORE-RQ 1"}));
}

TEST(GatewayRelay, FailureStatusIsForwardedAndTheAssociationLivesOn) {
  bool remoteReleased = false;
  std::vector<Message> atRemote;
  ScriptedRemote remote([&](PDU_Service& service) {
    // With the failure first, the second store can be answered only if the association outlived
    // it; otherwise the second read fails and the client's loop stops at id 2.
    for (uint16_t status : {0xA700, 0x0000}) {
      Message request;
      if (!ReadMessage(service, request)) return;
      // The message ID (0000,0110) is copied from the request, so stores 1 and 2 each get an
      // answer with their own ID.
      Send(service, UID(CTImageClass),
           Response(0x0001, CTImageClass, request.Command->GetUInt16(0x0000, 0x0110), status, false));
      // Moved last, since the answer above still reads through request.Command.
      atRemote.push_back(std::move(request));
    }
    remoteReleased = ReadUntilReleased(service, atRemote);
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  Requester client({CTImageClass});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  std::vector<Message> atClient;
  for (uint16_t id : {1, 2}) {
    ASSERT_EQ(Send(client, UID(CTImageClass), Request(0x0001, CTImageClass, id, true),
                   Image("1.2.3.9." + std::to_string(id), "777")),
              1);
    Message response;
    ASSERT_TRUE(ReadMessage(client, response)) << "response to store " << id;
    atClient.push_back(std::move(response));
  }
  client.Close();
  remote.Join();
  gateway.Stop();

  ASSERT_EQ(atClient.size(), 2u);
  EXPECT_EQ(atClient[0].Status(), 0xA700);
  EXPECT_EQ(atClient[1].Status(), 0x0000);
  EXPECT_TRUE(remoteReleased) << "the client's release reached the remote";
  EXPECT_EQ(atRemote.size(), 2u);
}

TEST(GatewayRelay, RefusedOutgoingAssociationIsDumpedWithItsRejection) {
  // The remote AE refuses every calling title.
  int port = FreePort();
  std::thread remote([port] {
    struct Refusing : PDU_Service {
      int AcceptCallingAETitle(const char*) override { return 0; }
    } service;
    service.Link.SetReceiveTimeout(PeerTimeout);
    service.Listen(std::to_string(port).c_str());
  });
  ASSERT_TRUE(WaitForPort(port, 10));
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(port));

  Requester client({VerificationClass}, "MYSCU", "THEIRS");
  // The client's association is accepted although the remote refuses every caller, so this
  // acceptance does not depend on the remote's.
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  ASSERT_EQ(Send(client, UID(VerificationClass), Request(0x0030, VerificationClass, 1, false)), 1);
  std::vector<Message> atClient;
  ReadUntilReleased(client, atClient);
  remote.join();
  gateway.Stop();

  EXPECT_TRUE(atClient.empty());
  // Result 1 (permanent), source 1 (service user), reason 3 (calling title not recognized). The
  // list holds no Forwarding line, so the request is not reported as passed on.
  EXPECT_EQ(Lines(gateway.Program.Err()), std::vector<std::string>{"AAssociateRJ: 1, 1, 3"});
  std::string out = gateway.Program.Out();
  EXPECT_NE(out.find("A-ASSOCIATE-RQ Packet Dump\n\n"), std::string::npos) << out;
  // Titles are printed at their full 16 characters: MYSCU plus 11 spaces, THEIRS plus 10. They are
  // the client's own titles, carried over into the outgoing request.
  EXPECT_NE(out.find("\tCalling Application Title : \"MYSCU           \"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\tCalled Application Title : \"THEIRS          \"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n"), std::string::npos) << out;
}

TEST(GatewayRelay, DumpLevelsAddTheirLines) {
  ScriptedRemote remote([&](PDU_Service& service) {
    std::vector<Message> received;
    AnswerOneRequest(service, received, Response(0x0001, CTImageClass, 1, 0x0000, false), UID(CTImageClass));
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  // Level 4 brings two more lines on standard error than the single request line of level 0, and
  // the dumps on standard output.
  ASSERT_TRUE(gateway.Start(remote.Port(), "e", 4));

  Requester client({CTImageClass});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  ASSERT_EQ(Send(client, UID(CTImageClass), Request(0x0001, CTImageClass, 1, true), Image("1.2.3.10", "4242")), 1);
  Message response;
  ASSERT_TRUE(ReadMessage(client, response));
  client.Close();
  remote.Join();
  gateway.Stop();

  // Compares the whole list in order, while the loop below only looks for each text somewhere in
  // the output.
  EXPECT_EQ(Lines(gateway.Program.Err()),
            (std::vector<std::string>{"Forwarding CSTORE-RQ 1", "Waiting for CSTORE-RSP", "Forwarding CSTORE-RSP"}));
  std::string out = gateway.Program.Out();
  for (const char* line : {"\n\n********************************************************\n",
                           "A-ASSOCIATE-RQ Packet Dump\n",
                           "--------------- command for request (1) -----------------\n",
                           "--------------- data for CSTORE request (1) -----------------\n",
                           "--------------- response (command) (1) -----------------\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  // The brief request dump leaves the transfer syntaxes out.
  EXPECT_EQ(out.find("Transfer Syntax"), std::string::npos);
}

}  // namespace

}  // namespace dimsekit
