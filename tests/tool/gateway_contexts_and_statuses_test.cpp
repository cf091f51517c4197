// The dicom gateway (-fe) keeps every SOP class of an association on its own
// context and relays every status: several classes on one association, one
// of them refused by the remote, and warnings, pending warnings and failures
// that end only their exchange.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/gateway_peer.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace gatewaytest;
using namespace outputtext;

namespace {

// Runs the gateway as a process between a scripted client and a scripted remote, and checks what
// each end saw. A request goes from client to gateway to remote, and the answers come back the
// same way while the two ends record them on different threads. Those records carry no lock, so
// each test closes the client, joins the remote and stops the gateway, in that order, before it
// compares them. The status test drives both ends from one table, which keeps requests and answers
// in step.
const char* const MRImageClass = "1.2.840.10008.5.1.4.1.1.4";
const char* const RTPlanClass = "1.2.840.10008.5.1.4.1.1.481.5";
const char* const SecondaryCaptureClass = "1.2.840.10008.5.1.4.1.1.7";
const char* const PrinterClass = "1.2.840.10008.5.1.1.16";

// A data set that names its class and instance.
DataSet Instance(const std::string& sopClass, const std::string& instance) {
  auto data = std::make_unique<DICOMDataObject>();
  PushUID(data.get(), 0x0008, 0x0016, sopClass);
  PushUID(data.get(), 0x0008, 0x0018, instance);
  return data;
}

// Adds the instance as (0000,1000) to what Request writes. The true announces a data set, so the
// caller must send one or the reader waits for it.
CommandSet Store(const std::string& sopClass, const std::string& instance, uint16_t messageID) {
  CommandSet command = Request(0x0001, sopClass, messageID, true);
  PushUID(command.get(), 0x0000, 0x1000, instance);
  return command;
}

// What the remote saw of one request: its class, the context it came on
// and the context its data set came on.
struct Arrival {
  // Held without NUL padding, so that it can serve as a key into remoteContexts.
  std::string SOPClass;
  int CommandContext;
  int DataContext;
};

TEST(GatewayContexts, EveryClassTravelsOnItsOwnContextAndARefusedOneIsAnsweredByTheGateway) {
  // The remote takes every class but Secondary Capture and answers each
  // store on the context it came on, with its class.
  int port = FreePort();
  std::vector<Arrival> arrivals;
  std::map<std::string, int> remoteContexts;
  bool remoteReleased = false;
  std::thread remote([&] {
    struct Refusing : PDU_Service {
      // The result decides each proposed class: 0 for Secondary Capture, 1 for the others, so the
      // association stands with one context refused.
      int AcceptAbstractSyntax(AbstractSyntax& syntax) override {
        return !(syntax.UID == UID(SecondaryCaptureClass));
      }
    } service;
    service.Link.SetReceiveTimeout(PeerTimeout);
    if (!service.Listen(std::to_string(port).c_str())) return;
    for (const char* sopClass : {CTImageClass, MRImageClass, RTPlanClass})
      remoteContexts[sopClass] = service.GetAcceptedPCID(UID(sopClass), UID("1.2.840.10008.1.2"));
    for (;;) {
      Message request;
      if (!ReadMessage(service, request)) {
        // A read fails on release as well as on abort or close; only a release leaves the
        // connection open, so Connected tells them apart.
        remoteReleased = service.Link.Connected != 0;
        return;
      }
      std::string sopClass = ValueOf(request.Command, 0x0000, 0x0002);
      // A UID of odd length travels with a trailing NUL: the CT class has 25 characters and
      // arrives as 26 bytes. Left in, that byte would make the lookup in remoteContexts miss.
      sopClass.erase(sopClass.find_last_not_of('\0') + 1);
      arrivals.push_back({sopClass, request.CommandContext, request.DataContext});
      SendOn(service, Response(0x0001, sopClass, request.Command->GetUInt16(0x0000, 0x0110), 0x0000, false),
                    static_cast<uint8_t>(request.CommandContext));
    }
  });
  ASSERT_TRUE(WaitForPort(port, 10));
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(port));

  // Secondary Capture stands between accepted classes, so the stores after it show that the relay
  // carries on. The order also fixes that of the forwarding lines expected at the end.
  const std::vector<const char*> classes = {CTImageClass, SecondaryCaptureClass, MRImageClass, RTPlanClass};
  Requester client(classes);
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  std::map<std::string, int> statuses;
  std::map<std::string, bool> onItsContext;
  for (size_t i = 0; i < classes.size(); ++i) {
    std::string instance = "1.2.3.5." + std::to_string(i + 1);
    uint16_t id = static_cast<uint16_t>(i + 1);
    ASSERT_EQ(Send(client, UID(classes[i]), Store(classes[i], instance, id), Instance(classes[i], instance)), 1);
    Message response;
    ASSERT_TRUE(ReadMessage(client, response)) << classes[i];
    statuses[classes[i]] = response.Status();
    // The client's context IDs need not equal the remote's, so the answer is checked against the
    // client's own; (0000,0120) must repeat the message ID of this request.
    onItsContext[classes[i]] = response.CommandContext == client.GetPresentationContextID(UID(classes[i])) &&
                               response.Command->GetUInt16(0x0000, 0x0120) == id;
  }
  // The remote loops until its association ends, so joining it before this would wait for its
  // receive time-out.
  client.Close();
  remote.join();
  gateway.Stop();

  // The refused class was answered by the gateway itself, and the relay went on.
  EXPECT_EQ(statuses[SecondaryCaptureClass], 0x0122);
  for (const char* sopClass : classes) {
    SCOPED_TRACE(sopClass);
    EXPECT_TRUE(onItsContext[sopClass]) << "the answer came on the context of its request";
    if (sopClass != SecondaryCaptureClass) {
      EXPECT_EQ(statuses[sopClass], 0x0000);
    }
  }
  ASSERT_EQ(arrivals.size(), 3u);
  for (const Arrival& arrival : arrivals) {
    SCOPED_TRACE(arrival.SOPClass);
    // operator[] yields 0 for a class that was not noted, so a missing entry fails here and not as
    // a context mismatch below.
    ASSERT_NE(remoteContexts[arrival.SOPClass], 0);
    EXPECT_EQ(arrival.CommandContext, remoteContexts[arrival.SOPClass]);
    EXPECT_EQ(arrival.DataContext, remoteContexts[arrival.SOPClass]);
  }
  EXPECT_TRUE(remoteReleased);
  // One line per store in sending order: the 0 belongs to message 2, the refused class.
  EXPECT_EQ(Lines(gateway.Program.Err()), (std::vector<std::string>{"Forwarding CSTORE-RQ 1", "Forwarding CSTORE-RQ 0",
                                                                     "Forwarding CSTORE-RQ 1", "Forwarding CSTORE-RQ 1"}));
}

// A requester that numbers its contexts 1, 3, 5, ... itself, so that it
// can propose more classes than the toolkit's drawn IDs keep apart.
class ManyClassRequester : public Requester {
 public:
  using Requester::Requester;
  int AddTransferSyntaxes(PresentationContext& context) override {
    // Set before the base class adds its syntaxes. The 120th context gets 1 + 2 * 119 = 239; a
    // 129th would get 257, which the cast cuts to 1, a repeat.
    context.PresentationContextID = static_cast<uint8_t>(next_);
    next_ += 2;
    return PDU_Service::AddTransferSyntaxes(context);
  }

 private:
  // Starts odd and grows by two, since DICOM allows only odd presentation context IDs.
  unsigned next_ = 1;
};

TEST(GatewayContexts, AHundredAndTwentyClassesAreProposedOnContextsOfTheirOwn) {
  // Storage clients propose a hundred classes and more; the remote (which
  // refuses a request with a repeated context ID) must get them all.
  std::vector<std::string> classes;
  // Gives 119 classes; CT, the one the store uses, follows as the 120th.
  for (int i = 1; i < 120; ++i) classes.push_back("1.2.826.0.1.3680043.9.7782." + std::to_string(i));
  classes.push_back(CTImageClass);
  std::vector<const char*> proposed;
  // Pointers are taken only once classes is complete, since growing the vector may move its
  // strings.
  for (const std::string& sopClass : classes) proposed.push_back(sopClass.c_str());
  uint32_t remoteProposals = 0;
  std::vector<Message> atRemote;
  ScriptedRemote remote([&](PDU_Service& service) {
    remoteProposals = service.AAssociateRQ::ProposedContextItems.GetSize();
    // The prepared answer names message 1, so the client's store has to use that ID.
    AnswerOneRequest(service, atRemote, Response(0x0001, CTImageClass, 1, 0x0000, false), UID(CTImageClass));
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  ManyClassRequester client(proposed);
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  ASSERT_EQ(Send(client, UID(CTImageClass), Store(CTImageClass, "1.2.3.5.9", 1), Instance(CTImageClass, "1.2.3.5.9")),
            1);
  Message response;
  ASSERT_TRUE(ReadMessage(client, response));
  client.Close();
  remote.Join();
  gateway.Stop();

  EXPECT_EQ(response.Status(), 0x0000);
  EXPECT_EQ(remoteProposals, 120u);
  EXPECT_EQ(atRemote.size(), 1u);
  EXPECT_EQ(gateway.Program.Err(), "Forwarding CSTORE-RQ 1\n");
}

// One request of an association and the statuses its remote answers with,
// pending ones first.
struct StatusCase {
  const char* Name;
  uint16_t Field;
  const char* SOPClass;
  // One response is sent per entry, and the last entry must be a final status.
  std::vector<uint16_t> Statuses;
};

// Played in this order on one association with message IDs 1 to 9. The closing plain store would
// fail if a warning or failure before it had ended the association.
const std::vector<StatusCase> StatusCases = {
    {"store coerced", 0x0001, CTImageClass, {0xB000}},
    {"store warning 0001H", 0x0001, CTImageClass, {0x0001}},
    {"store data set mismatch", 0x0001, CTImageClass, {0xB007}},
    {"find matches pending with warning", 0x0020, StudyRootFind, {0xFF01, 0xFF01, 0xFF00, 0x0000}},
    {"store out of resources", 0x0001, CTImageClass, {0xA700}},
    {"n-set attribute list error", 0x0120, PrinterClass, {0x0107}},
    {"n-action value out of range", 0x0130, PrinterClass, {0x0116}},
    {"find unable to process", 0x0020, StudyRootFind, {0xFF00, 0xC001}},
    {"store after all of them", 0x0001, CTImageClass, {0x0000}},
};

CommandSet CaseRequest(const StatusCase& row, uint16_t messageID) {
  // Must agree with the client loop, which makes a data set for just these two fields.
  bool withData = row.Field == 0x0001 || row.Field == 0x0020;
  // The C- command fields used here lie below 0x0100; 0x0120 and 0x0130 go on to the N- form.
  if (row.Field < 0x0100) return Request(row.Field, row.SOPClass, messageID, withData);
  // The N- services of these rows name their class as Requested SOP Class UID.
  auto command = std::make_unique<DICOMCommandObject>();
  PushUID(command.get(), 0x0000, 0x0003, row.SOPClass);
  PushUS(command.get(), 0x0000, 0x0100, row.Field);
  PushUS(command.get(), 0x0000, 0x0110, messageID);
  PushUS(command.get(), 0x0000, 0x0800, 0x0101);
  PushUID(command.get(), 0x0000, 0x1001, "1.2.3.6.1");
  return command;
}

TEST(GatewayStatuses, EveryStatusIsRelayedAndEndsOnlyItsExchange) {
  std::vector<uint16_t> fields;
  bool remoteReleased = false;
  ScriptedRemote remote([&](PDU_Service& service) {
    for (const StatusCase& row : StatusCases) {
      Message request;
      if (!ReadMessage(service, request)) return;
      fields.push_back(request.Field());
      uint16_t id = request.Command->GetUInt16(0x0000, 0x0110);
      for (uint16_t status : row.Statuses) {
        // Both pending statuses announce an identifier: of 0xFF01, 0xFF01, 0xFF00, 0x0000 the
        // first three answers carry one and the fourth is a command alone.
        bool match = status == 0xFF00 || status == 0xFF01;
        SendOn(service, Response(row.Field, row.SOPClass, id, status, match),
                      static_cast<uint8_t>(request.CommandContext));
        if (match) {
          DataSet identifier = Identifier("PAT" + std::to_string(status));
          service.Write(identifier.get(), static_cast<uint8_t>(request.CommandContext));
        }
      }
    }
    std::vector<Message> rest;
    // Reached only after every row was answered; the flag stays false if a read failed earlier.
    remoteReleased = ReadUntilReleased(service, rest);
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  Requester client({CTImageClass, StudyRootFind, PrinterClass});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  std::vector<std::vector<uint16_t>> seen;
  uint16_t id = 0;
  for (const StatusCase& row : StatusCases) {
    ++id;
    UID sopClass(row.SOPClass);
    // Stays null for the N- rows, and Send then writes the command alone.
    DataSet data;
    if (row.Field == 0x0001) data = Image("1.2.3.6." + std::to_string(id), "4711");
    if (row.Field == 0x0020) data = Identifier("PAT*");
    ASSERT_EQ(Send(client, sopClass, CaseRequest(row, id), std::move(data)), 1) << row.Name;
    std::vector<uint16_t> statuses;
    // Reads as many answers as the row lists; a surplus one would turn up among the next row's
    // statuses.
    for (size_t i = 0; i < row.Statuses.size(); ++i) {
      Message response;
      bool read = ReadMessage(client, response);
      if (read) statuses.push_back(response.Status());
      if (!read) break;
    }
    seen.push_back(statuses);
    // A short row leaves both ends out of step, so later rows would tell nothing. Its statuses are
    // kept before the loop ends.
    if (statuses.size() != row.Statuses.size()) break;
  }
  client.Close();
  remote.Join();
  gateway.Stop();

  ASSERT_EQ(seen.size(), StatusCases.size());
  for (size_t i = 0; i < StatusCases.size(); ++i) EXPECT_EQ(seen[i], StatusCases[i].Statuses) << StatusCases[i].Name;
  EXPECT_EQ(fields.size(), StatusCases.size());
  EXPECT_TRUE(remoteReleased) << "the association lived until the client released it";
}

}  // namespace

}  // namespace dimsekit
