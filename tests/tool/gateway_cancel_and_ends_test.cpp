// The dicom gateway (-fe) watches both sides while it relays: a C-CANCEL-RQ
// reaches the remote while responses flow, and a side that goes (in the
// middle of a data set, or while its request is outstanding) is answered by
// an abort of the other side, after which the next client is served.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pdu_bytes.h"
#include "tests/tool/gateway_peer.h"
#include "tests/tool/output_text.h"
#include <dimsekit/platform/socket_posix.h>

namespace dimsekit {

using namespace gatewaytest;
using namespace outputtext;

namespace {

// How long a peer waits for the other side to end the association before
// it calls the wait a hang; far below the gateway's own 300 s time-outs.
const int EndDeadline = 10;

enum class End { Released, Closed, Message, Hung };

// Reads until service's association ends, waiting at most EndDeadline
// seconds for each PDU: Released when the peer released, Closed when it
// aborted or the connection closed, Message when a message came instead.
End HowItEnds(PDU_Service& service) {
  if (!service.IncomingWaiting() && PlatformWaitReadable(service.Link.DataSocket, EndDeadline) <= 0) return End::Hung;
  Message message;
  bool read = ReadMessage(service, message);
  if (read) return End::Message;
  return service.Link.Connected ? End::Released : End::Closed;
}

const char* Name(End end) {
  switch (end) {
    case End::Released:
      return "released";
    case End::Closed:
      return "aborted or closed";
    case End::Message:
      return "a message";
    default:
      return "nothing within the deadline";
  }
}

// A remote whose second association answers one C-ECHO: the next client served.
bool AnswerEcho(PDU_Service& service) {
  std::vector<Message> received;
  bool released =
      AnswerOneRequest(service, received, Response(0x0030, VerificationClass, 9, 0x0000, false), UID(VerificationClass));
  return released;
}

// The next client's echo through the gateway; its status, or -1.
int EchoThrough(int gatewayPort) {
  Requester client({VerificationClass, CTImageClass});
  if (!client.Connect(gatewayPort)) return -1;
  Send(client, UID(VerificationClass), Request(0x0030, VerificationClass, 9, false));
  Message response;
  int status = ReadMessage(client, response) ? response.Status() : -1;
  client.Close();
  return status;
}

// One P-DATA-TF PDU holding a single PDV: a first fragment of a data set
// on context pcid that the client never finishes.
Bytes UnfinishedDataSet(uint8_t pcid) {
  return PDataBytes(pcid, 0x00, Hex("08 00 16 00 1a 00 00 00 '1.2.840.10008.5.1.4.1.1.2'"));
}

TEST(GatewayEnds, ClientThatLeavesInTheMiddleOfADataSetEndsTheRemoteAssociation) {
  End remoteEnd = End::Hung;
  std::vector<Message> atRemote;
  bool nextServed = false;
  int association = 0;
  ScriptedRemote remote(
      [&](PDU_Service& service) {
        if (association++ == 0) {
          // The first request (an echo) opens the outgoing association.
          Message echo;
          if (ReadMessage(service, echo))
            Send(service, UID(VerificationClass), Response(0x0030, VerificationClass, 1, 0x0000, false));
          remoteEnd = HowItEnds(service);
        } else {
          nextServed = AnswerEcho(service);
        }
      },
      0, 2);
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  {
    Requester client({VerificationClass, CTImageClass});
    ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
    ASSERT_EQ(Send(client, UID(VerificationClass), Request(0x0030, VerificationClass, 1, false)), 1);
    Message echoed;
    ASSERT_TRUE(ReadMessage(client, echoed));
    uint8_t ct = client.GetPresentationContextID(UID(CTImageClass));
    CommandSet store = Request(0x0001, CTImageClass, 2, true);
    ASSERT_EQ(client.Write(store.get(), ct), 1);
    Bytes pdu = UnfinishedDataSet(ct);
    ASSERT_EQ(client.Link.SendRaw(pdu.data(), static_cast<uint32_t>(pdu.size())), 1);
    client.Link.Close();  // gone without a word
  }
  EXPECT_EQ(EchoThrough(gateway.ListenPort), 0x0000);
  remote.Join();
  gateway.Stop();

  EXPECT_EQ(remoteEnd, End::Closed) << "the remote saw " << Name(remoteEnd)
                                    << ", not the abort of an association with no request outstanding";
  EXPECT_TRUE(nextServed);
  // The store streams: its command went on ahead of its data set, and the
  // abort (Closed above, never a whole request) takes the part back.
  EXPECT_EQ(Count(gateway.Program.Err(), "Forwarding CSTORE-RQ 1"), 1u) << gateway.Program.Err();
}

// How the remote goes in the middle of an exchange.
enum class Going { Dies, Aborts, Releases };

struct GoneRemoteCase {
  const char* Name;
  Going How;
};

void PrintTo(const GoneRemoteCase& row, std::ostream* out) { *out << row.Name; }

class GatewayGoneRemote : public ::testing::TestWithParam<GoneRemoteCase> {};

TEST_P(GatewayGoneRemote, ClientWithItsRequestOutstandingIsAbortedAndTheNextOneServed) {
  bool nextServed = false;
  int association = 0;
  ScriptedRemote remote(
      [&](PDU_Service& service) {
        if (association++ > 0) {
          nextServed = AnswerEcho(service);
          return;
        }
        Message request;
        bool read = ReadMessage(service, request);
        if (!read) return;
        switch (GetParam().How) {
          case Going::Dies:
            service.Link.Close();
            break;
          case Going::Aborts:
            service.Abort();
            break;
          case Going::Releases:
            service.Release(PeerTimeout);
            break;
        }
      },
      0, 2);
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  End clientEnd;
  {
    Requester client({CTImageClass, VerificationClass});
    ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
    ASSERT_EQ(Send(client, UID(CTImageClass), Request(0x0001, CTImageClass, 1, true), Image("1.2.3.7.1", "31")), 1);
    clientEnd = HowItEnds(client);
  }
  EXPECT_EQ(EchoThrough(gateway.ListenPort), 0x0000);
  remote.Join();
  gateway.Stop();

  EXPECT_EQ(clientEnd, End::Closed) << "the client saw " << Name(clientEnd);
  EXPECT_TRUE(nextServed);
}

INSTANTIATE_TEST_SUITE_P(Remote, GatewayGoneRemote,
                         ::testing::Values(GoneRemoteCase{"dies", Going::Dies}, GoneRemoteCase{"aborts", Going::Aborts},
                                           GoneRemoteCase{"releases", Going::Releases}),
                         RowName<GoneRemoteCase>);

// A C-FIND or C-MOVE cancelled after its first pending response.
struct CancelCase {
  const char* Name;
  uint16_t Field;
  const char* SOPClass;
};

void PrintTo(const CancelCase& row, std::ostream* out) { *out << row.Name; }

class GatewayCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(GatewayCancel, CancelReachesTheRemoteWhileResponsesFlow) {
  const CancelCase& row = GetParam();
  bool cancelSeen = false;
  bool cancelOnItsContext = false;
  bool remoteReleased = false;
  ScriptedRemote remote([&](PDU_Service& service) {
    Message request;
    if (!ReadMessage(service, request)) return;
    uint8_t context = static_cast<uint8_t>(request.CommandContext);
    uint16_t id = request.Command->GetUInt16(0x0000, 0x0110);
    bool withData = row.Field == 0x0020;
    SendOn(service, Response(row.Field, row.SOPClass, id, 0xFF00, withData), context);
    if (withData) {
      DataSet match = Identifier("PAT1");
      service.Write(match.get(), context);
    }
    // The last response waits for the cancel.
    Message cancel;
    if (!service.IncomingWaiting() && PlatformWaitReadable(service.Link.DataSocket, EndDeadline) <= 0) return;
    if (ReadMessage(service, cancel)) {
      cancelSeen = cancel.Field() == 0x0FFF && cancel.Command->GetUInt16(0x0000, 0x0120) == id;
      cancelOnItsContext = cancel.CommandContext == context;
    }
    SendOn(service, Response(row.Field, row.SOPClass, id, 0xFE00, false), context);
    std::vector<Message> rest;
    remoteReleased = ReadUntilReleased(service, rest);
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  Requester client({row.SOPClass});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  CommandSet request = Request(row.Field, row.SOPClass, 5, true);
  if (row.Field == 0x0021) PushText(request.get(), 0x0000, 0x0600, "ELSEWHERE");
  ASSERT_EQ(Send(client, UID(row.SOPClass), std::move(request), Identifier("PAT*")), 1);
  Message pending;
  ASSERT_TRUE(ReadMessage(client, pending));
  EXPECT_EQ(pending.Status(), 0xFF00);
  auto cancel = std::make_unique<DICOMCommandObject>();
  PushUS(cancel.get(), 0x0000, 0x0100, 0x0FFF);
  PushUS(cancel.get(), 0x0000, 0x0120, 5);
  PushUS(cancel.get(), 0x0000, 0x0800, 0x0101);
  ASSERT_EQ(Send(client, UID(row.SOPClass), std::move(cancel)), 1);
  End afterCancel = HowItEnds(client);  // the final response, or what came instead
  client.Close();
  remote.Join();
  gateway.Stop();

  EXPECT_EQ(afterCancel, End::Message) << "the client saw " << Name(afterCancel);
  EXPECT_TRUE(cancelSeen) << "the remote saw no C-CANCEL-RQ for the request before its last response";
  EXPECT_TRUE(cancelOnItsContext);
  EXPECT_TRUE(remoteReleased);
  EXPECT_EQ(Count(gateway.Program.Err(), "Forwarding CCANCEL-RQ 1\n"), 1u) << gateway.Program.Err();
}

INSTANTIATE_TEST_SUITE_P(Services, GatewayCancel,
                         ::testing::Values(CancelCase{"find", 0x0020, StudyRootFind},
                                           CancelCase{"move", 0x0021, StudyRootMove}),
                         RowName<CancelCase>);

}  // namespace

}  // namespace dimsekit
