// The dicom program's clients and servers on 127.0.0.1. Each test runs the
// real binary on at least one end; the other end is either the binary too or
// a short scripted peer built from the toolkit, which says exactly what went
// over the wire. Every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/tool/output_text.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>
#include <dimsekit/model/vr.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

using outputtext::RowName;

namespace {

// These UIDs carry no pad. The verification UID has 17 characters and the CT one 25, both odd, so
// either travels with one trailing NUL, and tests that read it back compare with that NUL
// appended.
const char VerificationUID[] = "1.2.840.10008.1.1";
const char CTImageStorageUID[] = "1.2.840.10008.5.1.4.1.1.2";
const char StudyRootQueryUID[] = "1.2.840.10008.5.1.4.1.2.2.1";
const char StudyRootRetrieveUID[] = "1.2.840.10008.5.1.4.1.2.2.2";
const char BasicFilmSessionUID[] = "1.2.840.10008.5.1.1.1";
// POSIX hands a parent only the low eight bits of an exit status, so a program that ends with
// 10000 is seen to end with 16 (10000 = 39 * 256 + 16).
const int ServerExitSeenByShell = 10000 & 0xFF;

// A value element holding a copy of bytes (odd lengths kept; the encoder pads).
VR* MakeElement(uint16_t group, uint16_t element, const std::string& bytes) {
  // An empty value gets no buffer at all: zero length and a null pointer, which Text reads back as
  // "".
  if (bytes.empty()) return new VR(group, element, 0, 0);
  // The buffer is not freed here but handed to the VR with its length, so bytes may be a literal
  // or a temporary.
  void* value = std::malloc(bytes.size());
  std::memcpy(value, bytes.data(), bytes.size());
  return new VR(group, element, static_cast<uint32_t>(bytes.size()), value);
}

// Gives the value's raw bytes, pad included, and "" both for a missing element and for an empty
// one. A test that has to tell those two apart must ask GetVR itself.
std::string Text(DICOMObject& object, uint16_t group, uint16_t element) {
  VR* vr = object.GetVR(group, element);
  if (!vr || !vr->Data) return "";
  return std::string(static_cast<const char*>(vr->Data), vr->Length);
}

// Write drains the object and leaves it to the caller, who deletes it.
std::unique_ptr<DICOMCommandObject> EchoRequest(uint16_t messageID) {
  // Elements are pushed in ascending tag order, the order in which DICOM lays out a command set.
  std::unique_ptr<DICOMCommandObject> command(new DICOMCommandObject);
  command->Push(MakeElement(0x0000, 0x0002, VerificationUID));
  PushCommandUS(command.get(), CommandFieldElement, CEchoRQCommand);
  PushCommandUS(command.get(), MessageIDElement, messageID);
  // Tells the receiver to expect no data set after this command; with any other kind of value it
  // would go on waiting for one.
  PushCommandUS(command.get(), DataSetTypeElement, NoDataSet);
  return command;
}

// The caller owns the result and must send a data set right after it, since the command announces
// one. The instance UID is the same literal as (0008,0018) in CTImage, so change both together.
DICOMCommandObject* StoreRequest(uint16_t messageID) {
  DICOMCommandObject* command = new DICOMCommandObject;
  command->Push(MakeElement(0x0000, 0x0002, CTImageStorageUID));
  PushCommandUS(command, CommandFieldElement, CStoreRQCommand);
  PushCommandUS(command, MessageIDElement, messageID);
  PushCommandUS(command, PriorityElement, MediumPriority);
  PushCommandUS(command, DataSetTypeElement, DataSetPresent);
  command->Push(MakeElement(0x0000, 0x1000, "1.2.826.0.1.3680043.2.1143.7"));
  return command;
}

// A minimal image without pixel data; the caller owns it. The SOP class is a parameter so that a
// test can build a file whose class the peer refuses. Apart from that class the values have even
// lengths, so they travel without a pad.
DICOMDataObject* CTImage(const char* sopClass = CTImageStorageUID) {
  DICOMDataObject* data = new DICOMDataObject;
  data->Push(MakeElement(0x0008, 0x0016, sopClass));
  data->Push(MakeElement(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1143.7"));
  data->Push(MakeElement(0x0008, 0x0060, "CT"));
  data->Push(MakeElement(0x0010, 0x0010, "DOE^JOHN"));
  data->Push(MakeElement(0x0010, 0x0020, "123456"));
  return data;
}

// A requester from the toolkit proposing syntaxes to 127.0.0.1:port.
bool ConnectTo(PDU_Service& pdu, int port, const std::vector<const char*>& syntaxes) {
  // Clears the list first, so that the association proposes exactly the syntaxes given, in their
  // order.
  pdu.ClearAbstractSyntaxes();
  pdu.SetLocalTitle("TESTER");
  pdu.SetRemoteTitle("DICOM");
  pdu.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  for (const char* syntax : syntaxes) pdu.AddAbstractSyntax(UID(syntax));
  // Bounds the later reads, so a server that stays silent fails the test instead of hanging it.
  pdu.Link.SetReceiveTimeout(20);
  return pdu.Connect("127.0.0.1", std::to_string(port).c_str()) == 1;
}

// A dicom server on a free port, ready once it listens.
struct Server {
  // Chosen when the object is made, before the program runs, so that the command line, the wait
  // and the client all use the same number.
  int Port = FreePort();
  BackgroundProgram Program;
  // The port goes last, after the options: {"-se", "-1"} becomes "-se -1 <port>". The result is
  // true once something listens on it, so a client may connect straight after.
  bool Start(std::vector<std::string> arguments) {
    std::vector<std::string> command = {DICOM_BINARY};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(std::to_string(Port));
    return Program.Start(command) && WaitForPort(Port, 10);
  }
};

TEST(EchoServer, AnswersMessageID7AndExitsWith1) {
  Server server;
  ASSERT_TRUE(server.Start({"-se", "-1"}));
  PDU_Service pdu;
  ASSERT_TRUE(ConnectTo(pdu, server.Port, {VerificationUID}));
  ASSERT_EQ(pdu.Write(EchoRequest(7).get(), UID(VerificationUID)), 1);
  DICOMCommandObject response;
  ASSERT_EQ(pdu.Read(&response), 1);
  // A response's command field is the request's with the high bit set: C-ECHO-RQ 0x0030 becomes
  // 0x8030.
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0100), 0x8030);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0120), 7);
  // 0x0101 is the value that says no data set follows.
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0800), 0x0101);
  // Success is zero, so the element's presence is checked apart from its value; otherwise a
  // missing status might pass for a good one.
  ASSERT_NE(response.GetVR(0x0000, 0x0900), nullptr);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0900), 0x0000);
  // The answer refers to the request through (0000,0120) alone and carries no message ID of its
  // own.
  EXPECT_EQ(response.GetVR(0x0000, 0x0110), nullptr);
  // The 17-character UID comes back as 18 bytes, the last one the NUL pad.
  EXPECT_EQ(Text(response, 0x0000, 0x0002), std::string(VerificationUID) + '\0');
  DICOMCommandObject release;
  // Read gives 1 for a message and 0 when the association ends instead.
  EXPECT_EQ(pdu.Read(&release), 0);  // the server releases right after its answer
  ASSERT_TRUE(server.Program.Wait(20));
  EXPECT_EQ(server.Program.ExitCode(), 1);
  // The server lists the elements it receives on its error output; this is the request's two-byte
  // message ID. The text is read after Wait, when the program has finished writing.
  EXPECT_NE(server.Program.Err().find("Object: (0000, 0110), 2 Length\n"), std::string::npos) << server.Program.Err();
}

// This server form answers without regard to the command field: a C-FIND request gets 0x8030, the
// echo response, and not 0x8020. The message ID still has to be the request's own.
TEST(EchoServer, AnswersAFindRequestAsAnEcho) {
  Server server;
  ASSERT_TRUE(server.Start({"-se", "-1"}));
  PDU_Service pdu;
  // Two contexts are proposed, so that the check on the answer's context below can tell one from
  // the other.
  ASSERT_TRUE(ConnectTo(pdu, server.Port, {StudyRootQueryUID, VerificationUID}));
  auto find = std::make_unique<DICOMCommandObject>();
  find->Push(MakeElement(0x0000, 0x0002, StudyRootQueryUID));
  PushCommandUS(find.get(), CommandFieldElement, CFindRQCommand);
  PushCommandUS(find.get(), MessageIDElement, 11);
  PushCommandUS(find.get(), PriorityElement, MediumPriority);
  PushCommandUS(find.get(), DataSetTypeElement, NoDataSet);
  ASSERT_EQ(pdu.Write(find.get(), UID(StudyRootQueryUID)), 1);
  DICOMCommandObject response;
  ASSERT_EQ(pdu.Read(&response), 1);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0100), 0x8030);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0120), 11);
  // Answered on the context the request came on.
  EXPECT_EQ(pdu.PresentationContextID, pdu.GetPresentationContextID(UID(StudyRootQueryUID)));
  DICOMCommandObject release;
  EXPECT_EQ(pdu.Read(&release), 0);
  ASSERT_TRUE(server.Program.Wait(20));
  EXPECT_EQ(server.Program.ExitCode(), 1);
}

// Stores one CT image on pdu and checks the answer.
void StoreAndExpectAnswer(PDU_Service& pdu, uint16_t messageID) {
  // A failed ASSERT here leaves this helper only; the test that called it records the failure and
  // runs on.
  std::unique_ptr<DICOMCommandObject> request(StoreRequest(messageID));
  ASSERT_EQ(pdu.Write(request.get(), UID(CTImageStorageUID)), 1);
  std::unique_ptr<DICOMDataObject> image(CTImage());
  // The data set follows its command on the same presentation context, as the command's data set
  // type promised.
  ASSERT_EQ(pdu.Write(image.get(), UID(CTImageStorageUID)), 1);
  DICOMCommandObject response;
  ASSERT_EQ(pdu.Read(&response), 1);
  // The answer has to come on the CT context even when the association also has others, such as
  // the verification context that some callers propose first.
  EXPECT_EQ(pdu.PresentationContextID, pdu.GetPresentationContextID(UID(CTImageStorageUID)));
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0100), 0x8001);
  // Unlike the echo answer, a store answer repeats the request's ID in (0000,0110) as well as in
  // (0000,0120).
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0110), messageID);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0120), messageID);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0800), 0x0101);
  ASSERT_NE(response.GetVR(0x0000, 0x0900), nullptr);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0900), 0x0000);
  // The request's Affected SOP Class and Instance UIDs, as they were sent.
  EXPECT_EQ(Text(response, 0x0000, 0x0002), std::string(CTImageStorageUID) + '\0');
  // This UID has 28 characters, an even length, so it comes back without a pad, unlike the class
  // UID above.
  EXPECT_EQ(Text(response, 0x0000, 0x1000), "1.2.826.0.1.3680043.2.1143.7");
}

TEST(EchoServer, RepeatsUntilStopped) {
  Server server;
  ASSERT_TRUE(server.Start({"-se"}));
  // Two associations in turn on one process. Without "-1" the server must outlive both, which the
  // last check confirms.
  for (uint16_t messageID : {41, 43}) {
    // The server ends each association itself, so the test waits until the port can be reached
    // again before it connects.
    ASSERT_TRUE(WaitForPort(server.Port, 10));
    PDU_Service pdu;
    ASSERT_TRUE(ConnectTo(pdu, server.Port, {VerificationUID}));
    ASSERT_EQ(pdu.Write(EchoRequest(messageID).get(), UID(VerificationUID)), 1);
    DICOMCommandObject response;
    ASSERT_EQ(pdu.Read(&response), 1);
    EXPECT_EQ(response.GetUInt16(0x0000, 0x0120), messageID);
    DICOMCommandObject release;
    EXPECT_EQ(pdu.Read(&release), 0);
  }
  EXPECT_TRUE(server.Program.Running());
}

// The gateway form reaches the gateway: on a port already taken it cannot
// listen, says so and the program ends with the listener's result.
TEST(GatewayForm, ReportsAPortItCannotListenOn) {
  // This server is here just to occupy the port that the gateway is then told to listen on.
  Server server;
  ASSERT_TRUE(server.Start({"-sc"}));
  // The remote, port 1 on this host, plays no part in the result: the expected output is the
  // listening failure alone.
  CommandResult gateway = RunProgram({DICOM_BINARY, "-fe", std::to_string(server.Port), "127.0.0.1", "1"}, 30);
  EXPECT_EQ(gateway.Out, "failed to listen\n");
  EXPECT_EQ(gateway.ExitCode, 0);
}

TEST(StoreServer, AnswersACTStoreOnTheCTContext) {
  Server server;
  // The options stand in the other order than in the send test below, so both orders are
  // exercised.
  ASSERT_TRUE(server.Start({"-1", "-ss"}));
  PDU_Service pdu;
  // Verification comes first, so the CT context is the second one and an answer sent on the first
  // would be noticed.
  ASSERT_TRUE(ConnectTo(pdu, server.Port, {VerificationUID, CTImageStorageUID}));
  StoreAndExpectAnswer(pdu, 9);
  // A second store on the same association: "-1" limits the server to one association, not to one
  // message.
  StoreAndExpectAnswer(pdu, 13);
  // The server exits once its single association is over, so the client must close before the
  // wait.
  pdu.Close();
  ASSERT_TRUE(server.Program.Wait(20));
  EXPECT_EQ(server.Program.ExitCode(), ServerExitSeenByShell);
  EXPECT_EQ(server.Program.Err(), "");
}

TEST(StoreServer, EchoEndsTheAssociationAndTheNextOneIsAccepted) {
  Server server;
  ASSERT_TRUE(server.Start({"-ss"}));
  {
    PDU_Service pdu;
    ASSERT_TRUE(ConnectTo(pdu, server.Port, {VerificationUID}));
    ASSERT_EQ(pdu.Write(EchoRequest(3).get(), UID(VerificationUID)), 1);
    DICOMCommandObject response;
    // The store server does not answer an echo: Read gives 0 for the end of the association, where
    // a reply would give 1.
    EXPECT_EQ(pdu.Read(&response), 0);  // released by the server, no answer
  }
  ASSERT_TRUE(WaitForPort(server.Port, 10));
  PDU_Service pdu;
  // The same process must take a new association after the echo ended the first, and must store on
  // it.
  ASSERT_TRUE(ConnectTo(pdu, server.Port, {CTImageStorageUID}));
  StoreAndExpectAnswer(pdu, 5);
  pdu.Close();
  EXPECT_TRUE(server.Program.Running());
}

// One association with one store, connecting once: a refused or reset
// connection is a failure, not something to try again. True when the store
// was answered with success.
bool StoreOnce(int port, uint16_t messageID) {
  // The verdict goes back as a bool rather than through assertions, since the function also runs
  // on other threads and the test judges the result on its own.
  PDU_Service pdu;
  if (!ConnectTo(pdu, port, {CTImageStorageUID})) return false;
  std::unique_ptr<DICOMCommandObject> request(StoreRequest(messageID));
  std::unique_ptr<DICOMDataObject> image(CTImage());
  DICOMCommandObject response;
  // The chain stops at the first step that fails, so no answer is awaited after a failed write.
  // The status element must be present as well as zero.
  bool answered = pdu.Write(request.get(), UID(CTImageStorageUID)) == 1 &&
                  pdu.Write(image.get(), UID(CTImageStorageUID)) == 1 && pdu.Read(&response) == 1 &&
                  response.GetUInt16(0x0000, 0x0120) == messageID && response.GetVR(0x0000, 0x0900) &&
                  response.GetUInt16(0x0000, 0x0900) == 0x0000;
  pdu.Close();
  return answered;
}

// The repeating store server keeps its listening socket between
// associations: senders that connect while another is served wait in its
// backlog, whether they come one right after another or all at once.
TEST(StoreServer, ServesBackToBackAndConcurrentSenders) {
  Server server;
  ASSERT_TRUE(server.Start({"-ss"}));
  // IDs 1 to 9 run one after another, each sender starting as soon as the one before has closed;
  // 11 to 15 below start together.
  for (uint16_t messageID = 1; messageID <= 9; ++messageID)
    EXPECT_TRUE(StoreOnce(server.Port, messageID)) << "back-to-back sender " << messageID;
  // std::launch::async gives each sender a thread at once. A deferred call would start only when
  // asked for its result, and wait_for would never report it ready.
  std::vector<std::future<bool>> senders;
  for (uint16_t messageID = 11; messageID <= 15; ++messageID)
    senders.push_back(std::async(std::launch::async, StoreOnce, server.Port, messageID));
  for (std::future<bool>& sender : senders) {
    // The senders are served in turn, so the last one has to wait for those before it; hence a
    // longer bound than for a single exchange.
    ASSERT_EQ(sender.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(sender.get());
  }
  EXPECT_TRUE(server.Program.Running());
}

// Each association has a thread of its own: a second client is answered
// while the first holds its association open, and the first is answered
// after it.
TEST(CombinedServer, ServesASecondClientWhileTheFirstIsOpen) {
  Server server;
  ASSERT_TRUE(server.Start({"-sc"}));
  // This association is opened and then left idle, which would block a server that handles one
  // association at a time.
  PDU_Service first;
  ASSERT_TRUE(ConnectTo(first, server.Port, {VerificationUID}));
  // Runs on its own thread so that the wait below is bounded: a server stuck on the first client
  // shows up as a timeout.
  std::future<bool> second = std::async(std::launch::async, [&] {
    PDU_Service pdu;
    if (!ConnectTo(pdu, server.Port, {VerificationUID})) return false;
    if (!pdu.Write(EchoRequest(21).get(), UID(VerificationUID))) return false;
    DICOMCommandObject response;
    bool answered = pdu.Read(&response) == 1 && response.GetUInt16(0x0000, 0x0120) == 21;
    pdu.Close();
    return answered;
  });
  ASSERT_EQ(second.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(second.get());
  // The first association is used only now, to show that serving the second client did not disturb
  // it.
  ASSERT_EQ(first.Write(EchoRequest(19).get(), UID(VerificationUID)), 1);
  DICOMCommandObject response;
  ASSERT_EQ(first.Read(&response), 1);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0120), 19);
  first.Close();
  EXPECT_TRUE(server.Program.Running());
}

TEST(CombinedServer, OnceAnswersEchoAndStoreAndLeavesNGetUnanswered) {
  Server server;
  ASSERT_TRUE(server.Start({"-sc", "-1"}));
  PDU_Service pdu;
  // Three contexts, one for each kind of request sent below, so that echo, store and N-GET share a
  // single association.
  ASSERT_TRUE(ConnectTo(pdu, server.Port, {VerificationUID, CTImageStorageUID, BasicFilmSessionUID}));
  ASSERT_EQ(pdu.Write(EchoRequest(31).get(), UID(VerificationUID)), 1);
  DICOMCommandObject echoResponse;
  ASSERT_EQ(pdu.Read(&echoResponse), 1);
  EXPECT_EQ(echoResponse.GetUInt16(0x0000, 0x0100), 0x8030);
  EXPECT_EQ(echoResponse.GetUInt16(0x0000, 0x0120), 31);
  StoreAndExpectAnswer(pdu, 33);

  auto get = std::make_unique<DICOMCommandObject>();
  // An N-GET names its target by the Requested SOP Class (0000,0003) and Instance (0000,1001)
  // UIDs, where the echo and store requests use the Affected ones.
  get->Push(MakeElement(0x0000, 0x0003, BasicFilmSessionUID));
  PushCommandUS(get.get(), CommandFieldElement, NGetRQCommand);
  PushCommandUS(get.get(), MessageIDElement, 35);
  PushCommandUS(get.get(), DataSetTypeElement, NoDataSet);
  get->Push(MakeElement(0x0000, 0x1001, "1.2.3.4"));
  ASSERT_EQ(pdu.Write(get.get(), UID(BasicFilmSessionUID)), 1);
  // The next answer is the one for the echo behind the N-GET.
  ASSERT_EQ(pdu.Write(EchoRequest(37).get(), UID(VerificationUID)), 1);
  DICOMCommandObject next;
  ASSERT_EQ(pdu.Read(&next), 1);
  // Had the N-GET been answered, its response with ID 35 would be read here first. Field 0x8030
  // with ID 37 shows that the server passed over it and still serves the association.
  EXPECT_EQ(next.GetUInt16(0x0000, 0x0100), 0x8030);
  EXPECT_EQ(next.GetUInt16(0x0000, 0x0120), 37);
  pdu.Close();
  ASSERT_TRUE(server.Program.Wait(20));
  EXPECT_EQ(server.Program.ExitCode(), ServerExitSeenByShell);
}

TEST(EchoClient, SendsItsExtraTextsAndPrintsTheExchange) {
  Server server;
  ASSERT_TRUE(server.Start({"-se", "-1"}));
  // Operands after host and port are extra texts. The checks below find the first at (9999,0300)
  // and the second at (9999,0400).
  CommandResult client =
      RunProgram({DICOM_BINARY, "-l:MYAE", "-r:THEIRAE", "127.0.0.1", std::to_string(server.Port), "AB", "XYZ"}, 60);
  // This client ends with 1 after a completed exchange and with 0 when it cannot connect.
  EXPECT_EQ(client.ExitCode, 1);
  ASSERT_TRUE(server.Program.Wait(20));
  const std::string serverErr = server.Program.Err();
  // The server's dump shows what arrived, so it proves that the elements crossed the wire and not
  // just that the client built them.
  EXPECT_NE(serverErr.find("Object: (0000, 0110), 2 Length\n"), std::string::npos) << serverErr;
  EXPECT_NE(serverErr.find("Object: (9999, 0300), 2 Length\n"), std::string::npos) << serverErr;
  // "XYZ" goes out with its pad byte.
  EXPECT_NE(serverErr.find("Object: (9999, 0400), 4 Length\n"), std::string::npos) << serverErr;

  // Titles fill 16 characters, padded with spaces: "MYAE" is followed by twelve, "THEIRAE" by
  // nine.
  EXPECT_NE(client.Out.find("A-ASSOCIATE-RQ Packet Dump\n\n"
                            "\tCalling Application Title : \"MYAE            \"\n"
                            "\tCalled Application Title : \"THEIRAE         \"\n"
                            "\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
                            "\tNumber of Proposed Presentation Contexts: 1\n"),
            std::string::npos)
      << client.Out;
  EXPECT_NE(client.Out.find("\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n"), std::string::npos);
  EXPECT_NE(client.Out.find("A-ASSOCIATE-AC Packet Dump\n\n"), std::string::npos);
  EXPECT_NE(client.Out.find("\tNumber of Accepted Presentation Contexts: 1\n"), std::string::npos);
  // The answer carries the ID the client sent, which is 1.
  EXPECT_NE(client.Out.find("(0000, 0120, 02, US, MessageIDBeingRespondedTo) 1 \n"), std::string::npos)
      << client.Out;
  EXPECT_NE(client.Out.find("(0000, 0900, 02, US, Status) 0 \n"), std::string::npos);
  EXPECT_NE(client.Err.find("Sending CEcho-RQ 1\nWaiting for CEcho-RSP\n"), std::string::npos) << client.Err;
  EXPECT_NE(client.Err.find("Object: (0000, 0100), 2 Length\n"), std::string::npos);
  // Running numbers, one per element.
  EXPECT_NE(client.Err.find("00000001   "), std::string::npos);
  EXPECT_NE(client.Err.find("00000002   "), std::string::npos);
}

TEST(EchoClient, WithoutTextsSendsMessageID1AndNoExtraElements) {
  Server server;
  ASSERT_TRUE(server.Start({"-se", "-1"}));
  CommandResult client = RunProgram({DICOM_BINARY, "-e", "127.0.0.1", std::to_string(server.Port)}, 60);
  EXPECT_EQ(client.ExitCode, 1);
  ASSERT_TRUE(server.Program.Wait(20));
  // No element of group 9999 may arrive; the search text stops after the group, so it matches any
  // element of it.
  EXPECT_EQ(server.Program.Err().find("(9999"), std::string::npos) << server.Program.Err();
  EXPECT_NE(client.Out.find("(0000, 0120, 02, US, MessageIDBeingRespondedTo) 1 \n"), std::string::npos);
}

// An argument whose second character is 't' starts the send form only when
// it is an option; a host name such as this is an echo client's host.
TEST(EchoClient, HostWithTAsSecondLetterIsNotTheSendForm) {
  // The .invalid domain is reserved and never resolves, so the run ends in a failed connection
  // without reaching a host.
  int port = FreePort();
  // Four operands, as many as the send form takes after its 't' argument and itself. Misread as
  // that form, the port number would be taken for the file name and the client would print "failed
  // to load".
  CommandResult client = RunProgram({DICOM_BINARY, "st.invalid", std::to_string(port), "AB", "CD"}, 60);
  EXPECT_EQ(client.Err.find("failed to load"), std::string::npos) << client.Err;
  EXPECT_NE(client.Err.find("AAssociateRJ: "), std::string::npos) << client.Err;
  // The request is dumped even though no connection came about.
  EXPECT_NE(client.Out.find("A-ASSOCIATE-RQ Packet Dump"), std::string::npos);
  EXPECT_EQ(client.ExitCode, 0);
}

TEST(EchoClient, UnreachablePeerPrintsTheRequestTheReasonAndTheRejection) {
  // Nothing is started on this port, so the connection is refused at once.
  int port = FreePort();
  CommandResult client = RunProgram({DICOM_BINARY, "127.0.0.1", std::to_string(port)}, 60);
  EXPECT_EQ(client.ExitCode, 0);
  // The record's defaults follow the reason: nothing was received.
  EXPECT_EQ(client.Err, "dicom: cannot reach 127.0.0.1 port " + std::to_string(port) +
                            ": Connection refused\nAAssociateRJ: 1, 3, 1\n");
  EXPECT_NE(client.Out.find("\tPresentation Context 0 \"1.2.840.10008.1.1\"\n"), std::string::npos);
}

// ---- a scripted acceptor for the find, move and send clients ----

class ScriptedAcceptor : public PDU_Service {
 public:
  std::string RefusedSyntax;  // abstract syntax answered with result 3
  // A nonzero result accepts the context. With no refused syntax set, every one is accepted;
  // otherwise all but the one whose text matches exactly.
  int AcceptAbstractSyntax(AbstractSyntax& syntax) override {
    return RefusedSyntax.empty() || RefusedSyntax != syntax.UID.GetBuffer();
  }
};

// Runs script on an acceptor listening on port, on a thread of its own.
struct Peer {
  // Start must come before the client runs and Finish after it. Scripts write into variables of
  // the test, so those may be read only once Finish has seen the thread end.
  int Port = FreePort();
  std::future<void> Done;
  void Start(std::function<void(ScriptedAcceptor&)> script, std::string refused = "") {
    // The thread gets its own copies of port, script and refused syntax and does not touch the
    // Peer object.
    int port = Port;
    Done = std::async(std::launch::async, [port, script, refused] {
      ScriptedAcceptor pdu;
      pdu.RefusedSyntax = refused;
      pdu.Link.SetReceiveTimeout(20);
      // The script runs only when Listen succeeds, that is, with an association in place.
      if (!pdu.Listen(std::to_string(port).c_str())) return;
      script(pdu);
    });
    ASSERT_TRUE(WaitForPort(Port, 10));
  }
  // The bound turns a script that never ends into a failure at this point.
  void Finish() { ASSERT_EQ(Done.wait_for(std::chrono::seconds(30)), std::future_status::ready); }
};

// Sends a response command set with the given field, status and data set type.
void Respond(PDU_Service& pdu, const char* syntax, uint16_t field, uint16_t status, uint16_t dataSetType,
             uint16_t messageID, std::vector<VR*> extra = {}) {
  // The elements in extra are pushed last and pass to the response, so they must have tags above
  // the status (0000,0900) to keep ascending order; the callers add 0902, 1020 and 1021.
  DICOMCommandObject response;
  response.Push(MakeElement(0x0000, 0x0002, syntax));
  PushCommandUS(&response, CommandFieldElement, field);
  PushCommandUS(&response, MessageIDBeingRespondedToElement, messageID);
  PushCommandUS(&response, DataSetTypeElement, dataSetType);
  PushCommandUS(&response, StatusElement, status);
  for (VR* vr : extra) response.Push(vr);
  pdu.Write(&response, UID(syntax));
}

struct QueryLevelRow {
  std::string Option;                 // selects the find client
  std::vector<std::string> Operands;  // after host and port
  std::string Level;                  // (0008,0052) as sent
  std::string PatientID;              // (0010,0020) as sent
};

class FindClientLevels : public ::testing::TestWithParam<QueryLevelRow> {};

TEST_P(FindClientLevels, PadsTheQueryLevelAndPrintsEveryPendingIdentifier) {
  const QueryLevelRow& row = GetParam();
  // Declared before the peer on purpose: locals are destroyed in reverse order, and the peer's
  // future waits for its thread, so these outlive the script that fills them even when an
  // assertion leaves the test early.
  DICOMCommandObject request;
  DICOMDataObject identifier;
  Peer peer;
  peer.Start([&](ScriptedAcceptor& pdu) {
    if (!pdu.Read(&request) || !pdu.Read(&identifier)) return;
    // Each match is a pending response followed by its identifier; the closing success response
    // below has no data set.
    for (const char* id : {"PAT-ONE", "PAT-TWO"}) {
      Respond(pdu, StudyRootQueryUID, CFindRSPCommand, PendingStatus, DataSetPresent, 3);
      auto result = std::make_unique<DICOMDataObject>();
      result->Push(MakeElement(0x0010, 0x0020, id));
      pdu.Write(result.get(), UID(StudyRootQueryUID));
    }
    Respond(pdu, StudyRootQueryUID, CFindRSPCommand, SuccessStatus, NoDataSet, 3);
    DICOMCommandObject ignored;
    // Keeps the acceptor's end open until the client has finished with the association.
    pdu.Read(&ignored);  // the release
  });
  std::vector<std::string> command = {DICOM_BINARY, row.Option, "127.0.0.1", std::to_string(peer.Port)};
  command.insert(command.end(), row.Operands.begin(), row.Operands.end());
  CommandResult client = RunProgram(command, 60);
  peer.Finish();
  EXPECT_EQ(client.ExitCode, 1) << client.Err;
  EXPECT_EQ(request.GetUInt16(0x0000, 0x0100), 0x0020);
  // The client numbers its find request 3, the ID the script puts into its responses.
  EXPECT_EQ(request.GetUInt16(0x0000, 0x0110), 3);
  // Any value but 0x0101 announces a data set; here it is the identifier.
  EXPECT_EQ(request.GetUInt16(0x0000, 0x0800), 0x0102);
  // Text values of odd length get a trailing space: "STUDY" goes out as six bytes and "PATIENT" as
  // eight, while "SERIES" already has six.
  EXPECT_EQ(Text(identifier, 0x0008, 0x0052), row.Level);
  EXPECT_EQ(Text(identifier, 0x0010, 0x0020), row.PatientID);
  // A key sent empty asks the peer to return that attribute. Text would give "" for a missing one
  // too, so presence and length are checked separately.
  ASSERT_NE(identifier.GetVR(0x0020, 0x0013), nullptr);
  EXPECT_EQ(identifier.GetVR(0x0020, 0x0013)->Length, 0u);
  // "PAT-ONE" has seven characters, so the dump gives length 08, but the value is printed without
  // its pad.
  EXPECT_NE(client.Out.find("(0010, 0020, 08, LO, PatientID) \"PAT-ONE\"\n"), std::string::npos) << client.Out;
  EXPECT_NE(client.Out.find("(0010, 0020, 08, LO, PatientID) \"PAT-TWO\"\n"), std::string::npos);
  EXPECT_EQ(client.Out.find("(0010, 0000"), std::string::npos);  // group lengths are skipped
}

// The first row shows the default level when no operand is given. The last two show that "/F" and
// "-F" also select the find client, with an odd and an even patient ID.
INSTANTIATE_TEST_SUITE_P(Rows, FindClientLevels,
                         ::testing::Values(QueryLevelRow{"-f", {}, "STUDY ", ""},
                                           QueryLevelRow{"-f", {"SERIES"}, "SERIES", ""},
                                           QueryLevelRow{"-f", {"STUDY", "123"}, "STUDY ", "123 "},
                                           QueryLevelRow{"/F", {"PATIENT", "123"}, "PATIENT ", "123 "},
                                           QueryLevelRow{"-F", {"PATIENT", "1234"}, "PATIENT ", "1234"}));

struct MoveRow {
  const char* Name;
  uint16_t FinalStatus;
  // Adds an Error Comment (0000,0902) to the final response. In that case the client is expected
  // to print no error code line.
  bool ErrorComment;
  std::string Err;
  int ExitCode;
};

class MoveClientStatuses : public ::testing::TestWithParam<MoveRow> {};

TEST_P(MoveClientStatuses, ReportsProgressAndTheFinalStatus) {
  const MoveRow& row = GetParam();
  DICOMCommandObject request;
  DICOMDataObject identifier;
  Peer peer;
  peer.Start([&](ScriptedAcceptor& pdu) {
    if (!pdu.Read(&request) || !pdu.Read(&identifier)) return;
    // The counts are little-endian 16-bit values: 2 remaining in (0000,1020) and 1 completed in
    // (0000,1021). The explicit length 2 keeps the zero byte, at which a plain literal would end.
    Respond(pdu, StudyRootRetrieveUID, CMoveRSPCommand, PendingStatus, NoDataSet, 5,
            {MakeElement(0x0000, 0x1020, std::string("\x02\x00", 2)), MakeElement(0x0000, 0x1021, std::string("\x01\x00", 2))});
    std::vector<VR*> extra;
    if (row.ErrorComment) extra.push_back(MakeElement(0x0000, 0x0902, "NO SUCH STUDY "));
    Respond(pdu, StudyRootRetrieveUID, CMoveRSPCommand, row.FinalStatus, NoDataSet, 5, extra);
    DICOMCommandObject ignored;
    pdu.Read(&ignored);
  });
  CommandResult client = RunProgram(
      {DICOM_BINARY, "-m", "-l:ME", "127.0.0.1", std::to_string(peer.Port), "STUDY", "123"}, 60);
  peer.Finish();
  // An exact comparison, so the order of the progress line and the final report counts too.
  EXPECT_EQ(client.Err, row.Err);
  EXPECT_EQ(client.ExitCode, row.ExitCode);
  EXPECT_EQ(request.GetUInt16(0x0000, 0x0100), 0x0021);
  EXPECT_EQ(request.GetUInt16(0x0000, 0x0110), 5);
  // The client's own title, set with -l, is also the move destination, filled with spaces to 16
  // characters.
  EXPECT_EQ(Text(request, 0x0000, 0x0600), "ME              ");
  EXPECT_EQ(Text(identifier, 0x0008, 0x0052), "STUDY ");
}

// The counts from the pending response, completed first and remaining second.
const char MoveProgress[] = "C-Move-Rsp: (1) Images sent/ (2) Image to go\n";

// A warning such as B000 counts as complete and ends with 1, like success; a failure ends with 0.
// A702 is printed in hex and in decimal: 0xA7 * 256 + 2 = 42754.
INSTANTIATE_TEST_SUITE_P(
    Rows, MoveClientStatuses,
    ::testing::Values(MoveRow{"success", 0x0000, false, std::string(MoveProgress) + "C-Move 1 Complete\n", 1},
                      MoveRow{"failure", 0xA702, false, std::string(MoveProgress) + "Remote DICOM Error code a702 (42754)\n", 0},
                      MoveRow{"failure_with_comment", 0xA702, true, MoveProgress, 0},
                      MoveRow{"warning", 0xB000, false, std::string(MoveProgress) + "C-Move 1 Complete\n", 1}),
    [](const ::testing::TestParamInfo<MoveRow>& info) { return std::string(info.param.Name); });

// Uses a PDU_Service that is never connected, just to encode the file. The file name is fixed, so
// each call needs a directory of its own.
std::string WriteCTFile(const std::string& directory, const char* sopClass) {
  PDU_Service codec;
  std::unique_ptr<DICOMDataObject> image(CTImage(sopClass));
  std::string path = directory + "/image.dcm";
  codec.SaveDICOMFile(path.c_str(), RawImplicitFormat, image.get());
  return path;
}

TEST(SendFileClient, StoresAFileOnTheStoreServer) {
  std::string dir = MakeTempDir("send_test");
  std::string file = WriteCTFile(dir, CTImageStorageUID);
  Server server;
  ASSERT_TRUE(server.Start({"-ss", "-1"}));
  CommandResult client = RunProgram({DICOM_BINARY, "-t", file, "127.0.0.1", std::to_string(server.Port)}, 60);
  // The send client ends with 1 in the failing tests below as well, so the empty error output is
  // what shows that the store succeeded.
  EXPECT_EQ(client.ExitCode, 1);
  EXPECT_EQ(client.Err, "");
  ASSERT_TRUE(server.Program.Wait(20));
  EXPECT_EQ(server.Program.ExitCode(), ServerExitSeenByShell);
}

struct SendTitlesRow {
  const char* Name;
  std::vector<std::string> Options;  // before -t
  std::string Calling, Called;       // as the request carries them
};

class SendFileClientTitles : public ::testing::TestWithParam<SendTitlesRow> {};

TEST_P(SendFileClientTitles, OptionsBeforeTheSendFormNameTheTitles) {
  const SendTitlesRow& row = GetParam();
  std::string file = WriteCTFile(MakeTempDir("send_test"), CTImageStorageUID);
  // These stand before the peer because its thread writes them; they are compared only after
  // Finish.
  std::string calling, called;
  Peer peer;
  peer.Start([&](ScriptedAcceptor& pdu) {
    // Taken from the request side of the service, before any message is read, so they are the
    // titles as the client proposed them.
    calling = pdu.AAssociateRQ::CallingAETitle;
    called = pdu.AAssociateRQ::CalledAETitle;
    DICOMCommandObject request;
    DICOMDataObject image;
    if (!pdu.Read(&request) || !pdu.Read(&image)) return;
    // The ID is copied from the request, so the script does not depend on how the client numbers
    // its store.
    Respond(pdu, CTImageStorageUID, CStoreRSPCommand, SuccessStatus, NoDataSet,
            request.GetUInt16(0x0000, 0x0110));
    DICOMCommandObject ignored;
    pdu.Read(&ignored);  // the release
  });
  std::vector<std::string> command = {DICOM_BINARY};
  // The row's options go before "-t", the placement this test is about.
  command.insert(command.end(), row.Options.begin(), row.Options.end());
  command.insert(command.end(), {"-t", file, "127.0.0.1", std::to_string(peer.Port)});
  CommandResult client = RunProgram(command, 60);
  peer.Finish();
  EXPECT_EQ(client.Err, "");
  EXPECT_EQ(client.ExitCode, 1);
  EXPECT_EQ(calling, row.Calling);
  EXPECT_EQ(called, row.Called);
}

// Without options the titles are "caller" and "called", padded to 16. Each option replaces just
// its own title, and of two for the same title the last one wins.
INSTANTIATE_TEST_SUITE_P(
    Rows, SendFileClientTitles,
    ::testing::Values(SendTitlesRow{"its own titles", {}, "caller          ", "called          "},
                      SendTitlesRow{"both titles", {"-l:ME", "-r:PACS"}, "ME              ", "PACS            "},
                      SendTitlesRow{"called title only", {"-r:PACS"}, "caller          ", "PACS            "},
                      SendTitlesRow{"the later of two", {"-l:FIRST", "-l:SECOND"}, "SECOND          ",
                                    "called          "}),
    RowName<SendTitlesRow>);

// A store that was not answered with success, or never got out, is
// reported as not sent.
TEST(SendFileClient, StoreThatFailsOrBreaksOffIsReported) {
  std::string file = WriteCTFile(MakeTempDir("send_test"), CTImageStorageUID);
  // Both ways to fail must look the same to the user: an answer with failure status A900, and a
  // connection dropped before the store is answered.
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "answered A900H" : "connection closed after the association");
    Peer peer;
    peer.Start([answer](ScriptedAcceptor& pdu) {
      if (!answer) {
        // Closes the connection without a release, after the association was accepted, so the
        // client fails during the store and not while connecting.
        pdu.Link.Close();
        return;
      }
      DICOMCommandObject request;
      DICOMDataObject image;
      if (!pdu.Read(&request) || !pdu.Read(&image)) return;
      Respond(pdu, CTImageStorageUID, CStoreRSPCommand, 0xA900, NoDataSet, request.GetUInt16(0x0000, 0x0110));
      DICOMCommandObject ignored;
      pdu.Read(&ignored);
    });
    CommandResult client = RunProgram({DICOM_BINARY, "-t", file, "127.0.0.1", std::to_string(peer.Port)}, 60);
    peer.Finish();
    EXPECT_EQ(client.Err, "failed to send DICOM image\n");
    EXPECT_EQ(client.ExitCode, 1);
  }
}

TEST(SendFileClient, UnsupportedSOPClassFailsToConnect) {
  const char* unsupported = "1.2.840.10008.5.1.4.1.1.481.1";
  std::string dir = MakeTempDir("send_test");
  std::string file = WriteCTFile(dir, unsupported);
  Peer peer;
  // The script is empty because the outcome is settled in negotiation: the peer refuses the file's
  // SOP class, which leaves the client no context to send it on.
  peer.Start([](ScriptedAcceptor&) {}, unsupported);
  CommandResult client = RunProgram({DICOM_BINARY, "-t", file, "127.0.0.1", std::to_string(peer.Port)}, 60);
  peer.Finish();
  // Differs from the message for a failed store, so the two cases can be told apart even though
  // both end with 1.
  EXPECT_EQ(client.Err, "failed to connect\n");
  EXPECT_EQ(client.ExitCode, 1);
}

TEST(SendFileClient, MissingFileFailsToLoad) {
  // No peer is started. The load failure is the whole expected output, with no word of a
  // connection.
  CommandResult client = RunProgram({DICOM_BINARY, "-t", "/nonexistent/x.dcm", "127.0.0.1", "1"}, 30);
  EXPECT_EQ(client.Err, "failed to load /nonexistent/x.dcm\n");
  EXPECT_EQ(client.ExitCode, 1);
}

}  // namespace

}  // namespace dimsekit
