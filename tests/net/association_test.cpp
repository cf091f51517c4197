// Association establishment and release: this toolkit at both ends of real
// loopback connections, or against a scripted peer where the exact bytes on
// the wire matter.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/acceptor_thread.h"
#include "tests/support/capture_buffer.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pdu_bytes.h"
#include "tests/support/report_recorder.h"
#include "tests/support/process.h"
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

// Runs association setup, refusal, release and context lookup through PDU_Service. Where both ends
// are services, one blocks on a thread while the test thread drives the other; where exact bytes
// matter, one end is a LoopbackPeer sending or checking whole PDUs. Outcomes written on a thread
// start at a value that success never gives, mostly -1 or 0, and are checked after the join. An
// association has to be released while its other end is reading, since the releasing side waits
// for the reply. The lookup tests fill the request and the negotiated contexts by hand and open no
// connection.
const int WaitSeconds = 5;

// A service whose reads give up after a few seconds, so no test can hang on
// a peer that never answers.
class TimedService : public PDU_Service {
 public:
  // The limit belongs to the link, so it covers the wait for an association answer and for a
  // release reply as well as for messages. The test of the destructor's own limit uses a plain
  // PDU_Service, because this shorter time-out could end its wait first.
  TimedService() { Link.SetReceiveTimeout(WaitSeconds); }
};

// Sets the context name and the titles but proposes nothing: the caller adds at least one abstract
// syntax before Connect, which otherwise returns 0. The calling title can be changed because
// RefusingAcceptor decides by it.
void PrepareRequester(PDU_Service& requester, const char* calling = "REQUESTER") {
  requester.SetApplicationContext(UID(ApplicationContextUID));
  requester.SetLocalTitle(calling);
  requester.SetRemoteTitle("ACCEPTOR");
}

// Callers pass c_str() of the returned temporary straight into a call. It lives until that call
// returns, even a blocking Listen, but the pointer must not be stored.
std::string PortText(int port) { return std::to_string(port); }

// Runs acceptor.Listen(port) on a thread of its own. Join(false) first wakes
// a Listen that nobody connected to, with a connection that sends nothing,
// so the thread always ends.
class ListenThread {
 public:
  // The acceptor is captured by reference and used until Listen returns, so it has to be declared
  // before the ListenThread and thus be destroyed after it.
  ListenThread(PDU_Service& acceptor, int port)
      : port_(port), thread_([this, &acceptor] { result_ = acceptor.Listen(PortText(port_).c_str()); }) {}
  ~ListenThread() { Join(false); }
  // Listen's result, -1 when it has not ended.
  int Join(bool someoneConnected) {
    // A second Join finds the thread already joined and returns the stored result, which is why
    // the destructor can call Join(false) after a test has joined explicitly.
    if (!thread_.joinable()) return result_;
    if (!someoneConnected) {
      // The waker lives only in this block, so its socket is closed before the join below. Listen
      // then reads the end of the stream at once instead of waiting out its receive time-out.
      LoopbackPeer waker;
      waker.Connect(port_);
    }
    thread_.join();
    return result_;
  }

 private:
  int port_;
  int result_ = -1;
  // Members are initialised in the order of declaration, so the thread comes last: started
  // earlier, it could read port_ before it is set, or have its result overwritten by the initial
  // -1.
  std::thread thread_;
};

// Establishes an association between two services of this toolkit through
// AcceptOn on listener's handle. 1 when both ends accepted.
int Establish(LoopbackPeer& listener, PDU_Service& acceptor, PDU_Service& requester) {
  // The port is already listening before the acceptor thread starts, so a requester that connects
  // first waits in the queue instead of being refused. The listener keeps ownership of the handle
  // and must outlive the pair's setup.
  int port = listener.Listen();
  if (!port) return 0;
  int handle = 0;
  int connected;
  {
    // The inner block destroys the thread object before handle is compared. A handle left at 0
    // can't match the listening handle, so a failed accept makes Establish return 0.
    AcceptorThread thread([&] { handle = acceptor.AcceptOn(listener.ListenHandle()); },
                          AcceptorThread::ShutDownListener(listener.ListenHandle()), WaitSeconds);
    connected = requester.Connect("127.0.0.1", PortText(port).c_str());
  }
  return connected && handle == listener.ListenHandle();
}

// Ends an established pair the normal way: the requester releases while the
// acceptor waits in Read. Returns the acceptor's Read result (0 expected).
int Release(PDU_Service& acceptor, PDU_Service& requester) {
  // Read has to run at the same time as Close, because it is Read that answers the release request
  // Close is waiting on. Answering leaves the acceptor's connection open, so its link is closed
  // here separately.
  int read = -1;
  std::thread thread([&] {
    DICOMCommandObject message;
    read = acceptor.Read(&message);
  });
  requester.Close();
  thread.join();
  acceptor.Link.Close();
  return read;
}

// Offers explicit VR little endian first and then implicit for verification,
// and explicit only for everything else.
class MixedRequester : public TimedService {
 public:
  int AddTransferSyntaxes(PresentationContext& context) override {
    TransferSyntax explicitLE{UID(ExplicitLEUID)};
    TransferSyntax implicitLE{UID(ImplicitLEUID)};
    context.AddTransferSyntax(explicitLE);
    // Only verification gets the second syntax. The CT context is left with explicit little endian
    // alone, which the default acceptor does not take, so one request yields one accepted and one
    // refused context.
    if (context.AbstractItem.UID == UID(VerificationUID)) context.AddTransferSyntax(implicitLE);
    return 1;
  }
};

TEST(Association, TwoAbstractSyntaxesAreProposedOnceEachWithOddIdsAndBothAccepted) {
  LoopbackPeer listener;
  TimedService acceptor;
  TimedService requester;
  PrepareRequester(requester);
  requester.AddAbstractSyntax(UID(VerificationUID));
  requester.AddAbstractSyntax(UID(CTImageStorageUID));
  requester.AddAbstractSyntax(UID(VerificationUID));  // proposed once only
  ASSERT_EQ(1, Establish(listener, acceptor, requester));

  // The qualified name picks the request part of the service. For the requester it holds what was
  // sent, for the acceptor what was received, so comparing the two arrays checks the trip over the
  // wire.
  Array<PresentationContext>& sent = requester.AAssociateRQ::ProposedContextItems;
  Array<PresentationContext>& received = acceptor.AAssociateRQ::ProposedContextItems;
  ASSERT_EQ(2u, sent.GetSize());
  ASSERT_EQ(2u, received.GetSize());
  const char* abstracts[] = {VerificationUID, CTImageStorageUID};
  for (uint32_t i = 0; i < 2; ++i) {
    // Presentation context IDs have to be odd, so the lowest bit must be set: 1 and 3 pass, 2
    // would not.
    EXPECT_EQ(1, sent.Get(i).PresentationContextID & 1) << i;
    EXPECT_EQ(sent.Get(i).PresentationContextID, received.Get(i).PresentationContextID) << i;
    EXPECT_STREQ(abstracts[i], received.Get(i).AbstractItem.UID.GetBuffer());
    ASSERT_EQ(1u, received.Get(i).TransferItems.GetSize());
    EXPECT_STREQ(ImplicitLEUID, received.Get(i).TransferItems.Get(0).UID.GetBuffer());
  }
  EXPECT_NE(sent.Get(0).PresentationContextID, sent.Get(1).PresentationContextID);
  EXPECT_EQ(2u, requester.NegotiatedContexts.GetSize());
  EXPECT_EQ(2u, acceptor.NegotiatedContexts.GetSize());
  // Both ends must resolve the same pair of syntaxes to the same ID, since that ID is what labels
  // each message fragment on the wire.
  EXPECT_EQ(sent.Get(1).PresentationContextID,
            requester.GetAcceptedPCID(UID(CTImageStorageUID), UID(ImplicitLEUID)));
  EXPECT_EQ(sent.Get(1).PresentationContextID,
            acceptor.GetAcceptedPCID(UID(CTImageStorageUID), UID(ImplicitLEUID)));

  // Sixteen characters and the terminator. Titles come back with their padding: ACCEPTOR has 8
  // letters and 8 blanks, REQUESTER 9 letters and 7 blanks. On the acceptor, GetLocalTitle gives
  // the calling title of the request.
  char title[17];
  requester.GetRemoteTitle(title);
  EXPECT_STREQ("ACCEPTOR        ", title);
  acceptor.GetLocalTitle(title);
  EXPECT_STREQ("REQUESTER       ", title);
  EXPECT_EQ(0, Release(acceptor, requester));
}

TEST(Association, DefaultAcceptorTakesImplicitAndRefusesAContextOfferingExplicitOnly) {
  LoopbackPeer listener;
  TimedService acceptor;
  MixedRequester requester;
  PrepareRequester(requester);
  requester.AddAbstractSyntax(UID(VerificationUID));    // explicit + implicit
  requester.AddAbstractSyntax(UID(CTImageStorageUID));  // explicit only
  ASSERT_EQ(1, Establish(listener, acceptor, requester));

  // Answers keep the order of the proposal. Result 0 is acceptance and 4 means that no proposed
  // transfer syntax is supported. A partly refused request still connects: there are two answers
  // here, but only the accepted one enters NegotiatedContexts.
  Array<PresentationContextAccept>& answers = requester.AAssociateAC::AcceptContextItems;
  ASSERT_EQ(2u, answers.GetSize());
  EXPECT_EQ(0, answers.Get(0).Result);
  EXPECT_STREQ(ImplicitLEUID, answers.Get(0).TransferItem.UID.GetBuffer());
  EXPECT_EQ(4, answers.Get(1).Result);
  EXPECT_STREQ("", answers.Get(1).TransferItem.UID.GetBuffer());
  EXPECT_EQ(1u, requester.NegotiatedContexts.GetSize());
  EXPECT_EQ(1, requester.IsAbstractSyntaxAccepted(UID(VerificationUID)));
  EXPECT_EQ(0, requester.IsAbstractSyntaxAccepted(UID(CTImageStorageUID)));
  EXPECT_EQ(0, acceptor.IsAbstractSyntaxAccepted(UID(CTImageStorageUID)));
  EXPECT_EQ(0, Release(acceptor, requester));
}

// Accepts every transfer syntax it is asked about and remembers which.
class EagerAcceptor : public TimedService {
 public:
  // Filled on the acceptor's thread without a lock, so a test may read it only after joining that
  // thread.
  std::vector<std::string> Asked;
  int AcceptTransferSyntax(TransferSyntax& syntax) override {
    Asked.push_back(syntax.UID.GetBuffer());
    return 1;
  }
};

// The acceptor would take any syntax, so Asked shows what was filtered out before the question was
// put. The 16-character UID never reaches AcceptTransferSyntax, while explicit little endian, with
// 19 characters, does and is the one negotiated.
TEST(Association, ShortTransferSyntaxUIDsAreNeverOfferedToTheAcceptanceTest) {
  LoopbackPeer listener;
  int port = listener.Listen();
  ASSERT_NE(0, port);
  EagerAcceptor acceptor;
  int accepted = -1;
  AcceptorThread thread([&] { accepted = acceptor.AcceptOn(listener.ListenHandle()); },
                        AcceptorThread::ShutDownListener(listener.ListenHandle()), WaitSeconds);
  LoopbackPeer requester;
  ASSERT_TRUE(requester.Connect(port));
  // 16 characters, then 17: only the second is asked about.
  ASSERT_TRUE(requester.Send(AssociateRQBytes(
      "ACCEPTOR", "REQUESTER", {{1, VerificationUID, {"1.2.840.10008.12", ExplicitLEUID}}})));
  Bytes ac;
  ASSERT_TRUE(requester.ReadPDU(ac));
  thread.Join();
  EXPECT_EQ(listener.ListenHandle(), accepted);
  EXPECT_EQ(std::vector<std::string>{ExplicitLEUID}, acceptor.Asked);
  ASSERT_EQ(1u, acceptor.NegotiatedContexts.GetSize());
  EXPECT_STREQ(ExplicitLEUID, acceptor.NegotiatedContexts.Get(0).TransferItem.UID.GetBuffer());
  acceptor.Link.Close();
}

// The 21H answers of a received A-ASSOCIATE-AC: {ID, result} in order.
std::vector<std::pair<int, int>> AnswersOf(const Bytes& ac) {
  std::vector<std::pair<int, int>> out;
  // The variable items start after 74 fixed bytes: 6 of PDU header, 2 of version, 2 reserved, two
  // titles of 16 and 32 reserved. The application context and user information items are stepped
  // over like the rest.
  size_t at = 74;
  while (at + 4 <= ac.size()) {
    // The item length is big endian and leaves out the item's own 4-byte header. Even an item of
    // length 0 therefore moves the position by 4, and the loop ends.
    size_t length = (ac[at + 2] << 8) | ac[at + 3];
    if (ac[at] == 0x21 && at + 8 <= ac.size()) out.push_back({ac[at + 4], ac[at + 6]});
    at += 4 + length;
  }
  return out;
}

// Refuses the abstract syntax of CT image storage, whatever its transfer syntax.
class NoCTAcceptor : public TimedService {
 public:
  int AcceptAbstractSyntax(AbstractSyntax& syntax) override { return syntax.UID != UID(CTImageStorageUID); }
};

TEST(Association, RequestWithNoAcceptableContextGetsAnAcceptanceRefusingEachAndIsClosed) {
  struct Row {
    const char* Name;
    std::vector<ProposedContextBytes> Contexts;
    std::vector<std::pair<int, int>> Answers;  // {ID, result}
    // Counts the proposed transfer syntaxes over all contexts, not the contexts themselves. The
    // first row proposes one syntax on ID 1 and two on ID 3, so the report names 3 candidates in 2
    // presentation contexts.
    int Candidates;
  } rows[] = {
      {"no transfer syntax acceptable",
       {{1, VerificationUID, {ExplicitLEUID}},
        {3, "1.2.840.10008.5.1.4.1.1.4", {ExplicitLEUID, "1.2.840.10008.1.2.2"}}},
       {{1, 4}, {3, 4}},
       3},
      // The abstract syntax is asked after the transfer syntaxes in every
      // case, and its refusal has the last word.
      {"neither acceptable", {{7, CTImageStorageUID, {ExplicitLEUID}}}, {{7, 3}}, 1},
      // Its transfer syntax was fine, but a refused abstract syntax makes the
      // context unusable, so it does not carry the association.
      {"abstract syntax refused", {{5, CTImageStorageUID, {ImplicitLEUID}}}, {{5, 3}}, 1},
      {"no presentation context at all", {}, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // A new recorder clears the shared list, so each row sees its own reports only. It is declared
    // before the listening thread and so stays installed until that thread has ended.
    ReportRecorder reports;
    int port = FreePort();
    NoCTAcceptor acceptor;
    ListenThread thread(acceptor, port);
    LoopbackPeer requester;
    const Bytes request = AssociateRQBytes("ACCEPTOR", "REQUESTER", row.Contexts);
    // Each step runs only if the one before it worked, and nothing is asserted until the thread is
    // joined. The value of connected then tells Join whether Listen still needs waking.
    bool connected = WaitForPort(port) && requester.Connect(port);
    bool sent = connected && requester.Send(request);
    Bytes ac;
    bool answered = sent && requester.ReadPDU(ac);
    bool closed = answered && requester.WaitClosed();
    int listened = thread.Join(connected);
    ASSERT_TRUE(answered);
    EXPECT_EQ(0x02, ac[0]) << "an A-ASSOCIATE-AC, not a rejection";
    EXPECT_EQ(row.Answers, AnswersOf(ac));
    EXPECT_TRUE(closed);
    EXPECT_EQ(0, listened);
    EXPECT_EQ(0u, acceptor.NegotiatedContexts.GetSize());
    // The whole list is compared, so an extra, missing or reordered refusal fails too. Only level
    // 4 lines are in it, which keeps link reports out of the comparison.
    EXPECT_EQ((std::vector<std::string>{
                  "4: No valid presentation contexts/transfer syntax found in " + std::to_string(row.Candidates) +
                      " candidates",
                  "4: In " + std::to_string(row.Contexts.size()) + " presentation contexts",
                  "4: #Possible transfer syntaxes: 1"}),
              reports.Refusals());
  }
}

// Refuses what it is told to and counts what it was asked.
class RefusingAcceptor : public TimedService {
 public:
  bool RefuseCalling = false, RefuseCalled = false, RefuseContext = false;
  // Atomic because the acceptor's thread increments them while the test's thread owns the object.
  // The refusal flags above are plain and must be set before that thread starts.
  std::atomic<int> CallingAsked{0}, CalledAsked{0}, ContextAsked{0};
  int AcceptCallingAETitle(const char* title) override {
    ++CallingAsked;
    // The title arrives as a blank-padded field, so only its first 8 characters are compared,
    // exactly the length of INTRUDER. The pointer must therefore give at least 8 readable
    // characters.
    return !RefuseCalling || std::string(title, 8) != "INTRUDER";
  }
  int AcceptCalledAETitle(const char*) override {
    ++CalledAsked;
    return !RefuseCalled;
  }
  int AcceptApplicationContext(dimsekit::ApplicationContext&) override {
    ++ContextAsked;
    return !RefuseContext;
  }
};

TEST(Association, RefusedTitleOrApplicationContextGetsTheRejectionAndLaterTestsAreNotAsked) {
  struct Row {
    const char* Name;
    bool Calling, Called, Context;
    const char* Reject;
    const char* Report;
    // The counts pin the order of the questions: calling title, called title, application context,
    // stopping at the first refusal. A refused called title gives 1 and 0; a refused context has
    // passed both titles and gives 1 and 1.
    int CalledAsked, ContextAsked;
  } rows[] = {
      {"calling title", true, false, false, "03 00 00 00 00 04 00 01 01 03", "4: Calling party not accepted", 0, 0},
      {"called title", false, true, false, "03 00 00 00 00 04 00 01 01 07", "4: Called party not accepted", 1, 0},
      {"application context", false, false, true, "03 00 00 00 00 04 00 01 01 02", "4: AppContext Not-Supported", 1,
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    ReportRecorder reports;
    int port = FreePort();
    RefusingAcceptor acceptor;
    acceptor.RefuseCalling = row.Calling;
    acceptor.RefuseCalled = row.Called;
    acceptor.RefuseContext = row.Context;
    ListenThread thread(acceptor, port);
    // Every row sends the same request, INTRUDER included, so the flags alone decide which test
    // refuses it. The title is turned away only where RefuseCalling is set.
    const Bytes request = AssociateRQBytes("ACCEPTOR", "INTRUDER", {{1, VerificationUID, {ImplicitLEUID}}});
    LoopbackPeer requester;
    bool connected = WaitForPort(port) && requester.Connect(port);
    Bytes reject;
    // A rejection is always 10 bytes: the 6-byte header and 4 more. Its last three are result,
    // source and reason, so 01 01 03 is permanent, by the service user, calling title not
    // recognized.
    bool answered = connected && requester.Send(request) && requester.ReadExactly(10, reject);
    bool closed = answered && requester.WaitClosed();
    int listened = thread.Join(connected);
    EXPECT_EQ(row.Reject, ToHex(reject));
    EXPECT_TRUE(closed);
    EXPECT_EQ(0, listened);
    EXPECT_EQ(1, acceptor.CallingAsked);
    EXPECT_EQ(row.CalledAsked, acceptor.CalledAsked);
    EXPECT_EQ(row.ContextAsked, acceptor.ContextAsked);
    EXPECT_EQ(std::vector<std::string>{row.Report}, reports.Refusals());
  }
}

TEST(Association, RequestWithTwoContextsOfOneIDIsRejectedByTheProvider) {
  int port = FreePort();
  TimedService acceptor;
  ListenThread thread(acceptor, port);
  // Either context would be fine alone; the repeated ID 1 is the only thing wrong. It costs the
  // peer the whole association, where an unacceptable syntax would only have its own context
  // refused.
  const Bytes request = AssociateRQBytes(
      "ACCEPTOR", "INTRUDER", {{1, VerificationUID, {ImplicitLEUID}}, {1, CTImageStorageUID, {ImplicitLEUID}}});
  LoopbackPeer requester;
  bool connected = WaitForPort(port) && requester.Connect(port);
  Bytes reject;
  bool answered = connected && requester.Send(request) && requester.ReadExactly(10, reject);
  EXPECT_TRUE(answered);
  EXPECT_EQ("03 00 00 00 00 04 00 01 02 01", ToHex(reject)) << "permanent, by the provider, no reason given";
  EXPECT_TRUE(answered && requester.WaitClosed());
  EXPECT_EQ(0, thread.Join(connected));
}

TEST(Association, RequesterKeepsTheRejectionItReceived) {
  int port = FreePort();
  RefusingAcceptor acceptor;
  acceptor.RefuseCalled = true;
  ListenThread thread(acceptor, port);
  TimedService requester;
  PrepareRequester(requester);
  requester.AddAbstractSyntax(UID(VerificationUID));
  // Here -1 means that the port never opened and Connect was not tried, which its own failure
  // value 0 could not tell. The join below uses the difference to decide whether a waking
  // connection is needed.
  int connected = WaitForPort(port) ? requester.Connect("127.0.0.1", PortText(port).c_str()) : -1;
  int listened = thread.Join(connected != -1);
  EXPECT_EQ(0, connected);
  EXPECT_EQ(0, listened);
  // The same three values that travel as 01 01 07 in a rejection for the called title, kept in the
  // requester after its link has closed.
  EXPECT_EQ(1, requester.AAssociateRJ::Result);
  EXPECT_EQ(1, requester.AAssociateRJ::Source);
  EXPECT_EQ(7, requester.AAssociateRJ::Reason);
  EXPECT_EQ(0, requester.Link.Connected);
}

TEST(Association, AcceptOnServesARefusedPeerThenAnAcceptedOneOnTheSameListeningHandle) {
  LoopbackPeer listener;
  int port = listener.Listen();
  ASSERT_NE(0, port);
  RefusingAcceptor acceptor;
  acceptor.RefuseCalling = true;  // refuses the title INTRUDER
  int returned = 0;
  // A single AcceptOn call spans both peers below. It must not return for the refused one, and its
  // result stays 0 until an association is accepted.
  AcceptorThread thread([&] { returned = acceptor.AcceptOn(listener.ListenHandle()); },
                        AcceptorThread::ShutDownListener(listener.ListenHandle()), WaitSeconds);

  LoopbackPeer intruder;
  ASSERT_TRUE(intruder.Connect(port));
  ASSERT_TRUE(intruder.Send(AssociateRQBytes("ACCEPTOR", "INTRUDER", {{1, VerificationUID, {ImplicitLEUID}}})));
  Bytes reject;
  ASSERT_TRUE(intruder.ReadExactly(10, reject));
  EXPECT_EQ("03 00 00 00 00 04 00 01 01 03", ToHex(reject));
  EXPECT_TRUE(intruder.WaitClosed());

  TimedService friendly;
  PrepareRequester(friendly, "FRIEND");
  friendly.AddAbstractSyntax(UID(VerificationUID));
  EXPECT_EQ(1, friendly.Connect("127.0.0.1", PortText(port).c_str()));
  thread.Join();
  EXPECT_EQ(listener.ListenHandle(), returned);
  EXPECT_EQ(0, acceptor.Link.ListenSocket) << "the handle goes back to the caller";
  // One question for the intruder and one for the friend, which shows that the second peer went
  // through the full negotiation.
  EXPECT_EQ(2, acceptor.CallingAsked);

  // Released from the requester's side: the acceptor's Read sees it.
  int read = -1;
  std::thread releaser([&] {
    DICOMCommandObject message;
    read = acceptor.Read(&message);
  });
  EXPECT_EQ(1, friendly.Close());
  releaser.join();
  EXPECT_EQ(0, read);
}

TEST(Association, RequestCutAtAnyLengthIsNeverAnsweredAndTheNextPeerIsServed) {
  LoopbackPeer listener;
  int port = listener.Listen();
  ASSERT_NE(0, port);
  TimedService acceptor;
  int returned = 0;
  AcceptorThread thread([&] { returned = acceptor.AcceptOn(listener.ListenHandle()); },
                        AcceptorThread::ShutDownListener(listener.ListenHandle()), WaitSeconds);
  const Bytes request = AssociateRQBytes("ACCEPTOR", "REQUESTER", {{1, VerificationUID, {ImplicitLEUID}}});
  // Starts at one byte and stops one short of the whole request, so every possible break is tried:
  // inside the 6-byte header for cuts below 6, in what follows it from there on. One AcceptOn call
  // has to outlast them all.
  for (size_t cut = 1; cut < request.size(); ++cut) {
    SCOPED_TRACE(cut);
    LoopbackPeer peer;
    ASSERT_TRUE(peer.Connect(port));
    ASSERT_TRUE(peer.Send(Bytes(request.begin(), request.begin() + cut)));
    // Closing only the sending direction gives the acceptor the end of the stream without a wait
    // for its time-out. This end can still read, so WaitClosed would fail if even one byte of an
    // answer came back.
    peer.ShutdownWrite();
    EXPECT_TRUE(peer.WaitClosed()) << "closed without an answer";
  }
  LoopbackPeer whole;
  ASSERT_TRUE(whole.Connect(port));
  ASSERT_TRUE(whole.Send(request));
  Bytes ac;
  ASSERT_TRUE(whole.ReadPDU(ac));
  EXPECT_EQ(0x02, ac[0]);
  thread.Join();
  EXPECT_EQ(listener.ListenHandle(), returned);
  acceptor.Link.Close();
}

TEST(Association, ReleaseByTheRequesterIsAnsweredAndLeavesTheAcceptorOpen) {
  for (int byDestruction = 0; byDestruction < 2; ++byDestruction) {
    SCOPED_TRACE(byDestruction ? "destroyed while connected" : "Close");
    LoopbackPeer listener;
    TimedService acceptor;
    // Held by pointer so that the second pass can destroy it while connected. The destructor then
    // has to release the association itself, and the acceptor should see no difference from Close.
    auto requester = std::make_unique<TimedService>();
    PrepareRequester(*requester);
    requester->AddAbstractSyntax(UID(VerificationUID));
    ASSERT_EQ(1, Establish(listener, acceptor, *requester));

    int read = -1;
    int stillConnected = -1;
    std::thread thread([&] {
      DICOMCommandObject message;
      read = acceptor.Read(&message);
      // Sampled on the reading thread right after Read, before anything here closes the acceptor's
      // link.
      stillConnected = acceptor.Link.Connected;
    });
    if (byDestruction) {
      requester.reset();
    } else {
      EXPECT_EQ(1, requester->Close());
      EXPECT_EQ(0, requester->Link.Connected);
      EXPECT_EQ(AReleaseRPType, requester->AReleaseRP::PDUType) << "the reply was read";
    }
    thread.join();
    EXPECT_EQ(0, read);
    EXPECT_EQ(1, stillConnected) << "a release request leaves the connection to its sender";
    acceptor.Link.Close();
  }
}

TEST(Association, ReleaseByTheAcceptorEndsTheRequestersRead) {
  LoopbackPeer listener;
  TimedService acceptor;
  TimedService requester;
  PrepareRequester(requester);
  requester.AddAbstractSyntax(UID(VerificationUID));
  ASSERT_EQ(1, Establish(listener, acceptor, requester));

  int closed = -1;
  // Close waits for the release reply, and that reply comes from the requester's Read below, so
  // the two can't run one after the other on a single thread.
  std::thread thread([&] { closed = acceptor.Close(); });
  DICOMCommandObject message;
  EXPECT_EQ(0, requester.Read(&message));
  // Answering a release does not close the link at this end either, so the requester still counts
  // as connected and has to close it itself.
  EXPECT_EQ(1, requester.Link.Connected);
  thread.join();
  EXPECT_EQ(1, closed);
  EXPECT_EQ(0, acceptor.Link.Connected);
  requester.Link.Close();
}

TEST(Association, ConnectGivesUpOnAnyAnswerButAnAcceptanceWithAnAcceptedContext) {
  struct Row {
    std::string Name;
    int Cut;            // bytes of the answer sent before closing; -1: all, then the peer waits for the close
    Bytes Answer;       // empty: an A-ASSOCIATE-AC answering the proposed context with Result
    uint8_t Result;
  };
  std::vector<Row> rows = {
      {"acceptance refusing the context", -1, {}, 4},
      {"abort", -1, Hex("07 00 00 00 00 04 00 00 02 00"), 0},
      {"release reply", -1, Hex("06 00 00 00 00 04 00 00 00 00"), 0},
      {"no answer at all", 0, {}, 0},
  };
  // An acceptance that breaks off is not trusted, even when the accepted
  // context itself had arrived whole.
  const size_t acceptanceSize = AssociateACBytes({{1, 0, ImplicitLEUID}}).size();
  // Cut 0 is the row with no answer and the full size would be a valid acceptance, so the loop
  // covers the lengths between them.
  for (size_t cut = 1; cut < acceptanceSize; ++cut)
    rows.push_back({"accepting acceptance cut at " + std::to_string(cut), static_cast<int>(cut), {}, 0});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    LoopbackPeer acceptor;
    int port = acceptor.Listen();
    ASSERT_NE(0, port);
    TimedService requester;
    PrepareRequester(requester);
    requester.AddAbstractSyntax(UID(VerificationUID));
    bool closedByRequester = false;
    std::thread peer([&] {
      Bytes rq;
      if (!acceptor.Accept() || !acceptor.ReadPDU(rq)) return;
      std::vector<ProposedContextBytes> proposed = ProposedContextsOf(rq);
      if (proposed.empty()) return;
      // An acceptance has to name the proposed ID, which is known only once the request has been
      // read. With a made-up ID, the row could fail for the wrong reason.
      Bytes answer = row.Answer.empty() ? AssociateACBytes({{proposed[0].ID, row.Result, ImplicitLEUID}}) : row.Answer;
      // A cut answer ends with this side closing, so the requester meets a broken stream. With -1
      // the connection stays open, and it is the requester that has to give up and close, which
      // WaitClosed then confirms.
      if (row.Cut >= 0) {
        answer.resize(row.Cut);
        acceptor.Send(answer);
        acceptor.Close();
        return;
      }
      acceptor.Send(answer);
      closedByRequester = acceptor.WaitClosed();
    });
    EXPECT_EQ(0, requester.Connect("127.0.0.1", PortText(port).c_str()));
    EXPECT_EQ(0, requester.Link.Connected);
    // Must be empty even for the late cuts, where the accepted context had arrived but the rest of
    // the PDU had not.
    EXPECT_EQ(0u, requester.NegotiatedContexts.GetSize());
    peer.join();
    if (row.Cut < 0) {
      EXPECT_TRUE(closedByRequester);
    }
  }
}

TEST(Association, AcceptConnectionNegotiatesOnAConnectionTheCallerAccepted) {
  ReportRecorder reports;
  struct Row {
    const char* Calling;
    int Result;
    const char* Report;  // the link report, after the refusal's own
  } rows[] = {
      {"FRIEND", 1, nullptr},
      {"INTRUDER", 0, "3: InterogateAAssociateRQ failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Calling);
    LoopbackPeer listener;
    int port = listener.Listen();
    ASSERT_NE(0, port);
    TimedService requester;
    PrepareRequester(requester, row.Calling);
    requester.AddAbstractSyntax(UID(VerificationUID));
    RefusingAcceptor acceptor;
    acceptor.RefuseCalling = true;
    int result = -1;
    std::thread thread([&] {
      // The caller owns the accept; the service only negotiates.
      Socket server;
      server.ListenSocket = listener.ListenHandle();
      server.ListenActive = 1;
      if (!server.Accept()) return;
      int handle = server.DataSocket;
      // Clearing the fields leaves server holding neither handle: the data socket goes on to
      // AcceptConnection, and the listening one stays with the listener, which closes it.
      server.DataSocket = 0;
      server.Connected = 0;
      server.ListenSocket = 0;
      server.ListenActive = 0;
      result = acceptor.AcceptConnection(handle);
    });
    // One expected number serves three checks: Connect's return, AcceptConnection's return and the
    // acceptor's Connected flag are all 1 for FRIEND and all 0 for INTRUDER.
    EXPECT_EQ(row.Result, requester.Connect("127.0.0.1", PortText(port).c_str()));
    thread.join();
    EXPECT_EQ(row.Result, result);
    EXPECT_EQ(row.Result, acceptor.Link.Connected);
    if (row.Report) {
      EXPECT_TRUE(reports.Has(row.Report));
    } else {
      EXPECT_EQ(0, Release(acceptor, requester));
    }
  }
}

TEST(Association, AcceptOnReportsAListenOrAcceptThatFails) {
  ReportRecorder reports;
  LoopbackPeer occupant;
  int port = occupant.Listen();
  ASSERT_NE(0, port);
  TimedService acceptor;
  // Given a port as text, AcceptOn opens the listening socket itself and returns -1 if that fails.
  // Given a handle, as below, it skips that step, and a failed accept returns 0.
  EXPECT_EQ(-1, acceptor.AcceptOn(PortText(port).c_str())) << "the port is taken";
  EXPECT_TRUE(reports.Has("3: link.listen failed"));

  // A socket that was never bound or set to listen, so accept fails at once instead of blocking.
  int notListening = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GT(notListening, 0);
  EXPECT_EQ(0, acceptor.AcceptOn(notListening));  // the failed accept closes the handle
  EXPECT_TRUE(reports.Has("3: link.accept failed"));
  EXPECT_EQ(0, acceptor.Link.ListenSocket);
}

TEST(Association, ConnectWithNothingToProposeMakesNoConnection) {
  LoopbackPeer listener;
  int port = listener.Listen();
  ASSERT_NE(0, port);
  TimedService requester;
  PrepareRequester(requester);
  EXPECT_EQ(0, requester.Connect("127.0.0.1", PortText(port).c_str()));
  // The system completes a TCP connection before anyone accepts it, so even one opened and dropped
  // by Connect would be waiting in the queue. Nothing within 0.2 seconds means that none was
  // opened.
  EXPECT_FALSE(listener.Accept(0.2));
}

// ---- lookups and encoding choice, without a connection ----

PresentationContext ContextFor(uint8_t id, const char* abstract, const char* transfer) {
  PresentationContext context{AbstractSyntax(UID(abstract))};
  context.PresentationContextID = id;
  TransferSyntax syntax{UID(transfer)};
  context.AddTransferSyntax(syntax);
  return context;
}

PresentationContextAccept AcceptedFor(uint8_t id, const char* transfer) {
  // An acceptance carries an ID, a result and a transfer syntax but no abstract syntax. Lookups by
  // abstract syntax therefore need a proposed context with the same ID in the request.
  PresentationContextAccept accepted;
  accepted.PresentationContextID = id;
  accepted.Result = 0;
  accepted.TransferItem = TransferSyntax(UID(transfer));
  return accepted;
}

TEST(AssociationLookups, AliasTravelsOnTheContextOfTheExistingAbstractSyntax) {
  TimedService service;
  PresentationContext ct = ContextFor(5, CTImageStorageUID, ImplicitLEUID);
  service.AAssociateRQ::AddPresentationContext(ct);
  service.NegotiatedContexts.Add(AcceptedFor(5, ImplicitLEUID));
  const UID alias("1.2.840.10008.5.1.4.1.1.2.1");

  EXPECT_EQ(0, service.AddAbstractSyntaxAlias(UID("1.2.3.4"), alias)) << "nothing to alias";
  EXPECT_EQ(1, service.AddAbstractSyntaxAlias(UID(CTImageStorageUID), alias));
  EXPECT_EQ(1, service.AddAbstractSyntaxAlias(UID(CTImageStorageUID), alias)) << "already there";
  Array<PresentationContext>& request = service.AAssociateRQ::ProposedContextItems;
  ASSERT_EQ(2u, request.GetSize());
  // The alias is a second proposed context under the same ID 5, so the one acceptance for 5
  // answers for both UIDs. The repeated call returned 1 without adding a third. A received request
  // that repeats an ID is rejected, so this pairing is for local lookup.
  EXPECT_EQ(5, request.Get(1).PresentationContextID);
  EXPECT_STREQ(alias.GetBuffer(), request.Get(1).AbstractItem.UID.GetBuffer());
  ASSERT_EQ(1u, request.Get(1).TransferItems.GetSize());
  EXPECT_EQ(5, service.GetAcceptedPCID(alias, UID(ImplicitLEUID)));
  EXPECT_EQ(1, service.IsAbstractSyntaxAccepted(alias));
}

TEST(AssociationLookups, TransferSyntaxAndContextLookupsFindTheFirstNegotiatedEntry) {
  TimedService service;
  service.NegotiatedContexts.Add(AcceptedFor(3, ExplicitLEUID));
  service.NegotiatedContexts.Add(AcceptedFor(7, ImplicitLEUID));
  service.NegotiatedContexts.Add(AcceptedFor(9, ImplicitLEUID));
  UID out;
  EXPECT_EQ(1, service.GetTransferSyntaxUID(7, out));
  EXPECT_STREQ(ImplicitLEUID, out.GetBuffer());
  EXPECT_EQ(0, service.GetTransferSyntaxUID(5, out));
  UID implicit(ImplicitLEUID), bigEndian("1.2.840.10008.1.2.2");
  // Both 7 and 9 carry this syntax and the earlier entry wins. The 0 returned below can stand for
  // none, since valid IDs are odd.
  EXPECT_EQ(7, service.GetPCIDForTransferSyntax(implicit));
  EXPECT_EQ(0, service.GetPCIDForTransferSyntax(bigEndian));
  UID classUID, version;
  EXPECT_EQ(1, service.GetImplementationIdentity(classUID, version));
  EXPECT_STREQ("1.2.999.7.4112.2.58.6093.17", classUID.GetBuffer());
  EXPECT_STREQ("1.4.16/WIN32", version.GetBuffer());
}

TEST(AssociationLookups, EncodingFollowsThePreferenceTableAndLeavesFileMetaOutOfDataSets) {
  struct Row {
    const char* Name;
    int IsDataSet;
    int WithMeta;
    int Pcid;
    // The bytes start with the tag (0010,0010) in little endian. Explicit VR follows with 50 4e,
    // the letters PN, and a 2-byte length; implicit has a 4-byte length instead. ABC is padded to
    // an even 4 bytes. With file meta the bytes are the same, so group 0002 was dropped.
    const char* Bytes;
  } rows[] = {
      // Accepted on 1 with big endian and on 3 with explicit little endian:
      // the table prefers explicit little endian whatever the proposal order.
      {"data set", 1, 0, 3, "10 00 10 00 50 4e 04 00 41 42 43 00"},
      {"data set with file meta", 1, 1, 3, "10 00 10 00 50 4e 04 00 41 42 43 00"},
      // Command sets always travel implicit little endian.
      {"command set", 0, 0, 3, "10 00 10 00 04 00 00 00 41 42 43 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    TimedService service;
    PresentationContext first = ContextFor(1, CTImageStorageUID, "1.2.840.10008.1.2.2");
    PresentationContext second = ContextFor(3, CTImageStorageUID, ExplicitLEUID);
    service.AAssociateRQ::AddPresentationContext(first);
    service.AAssociateRQ::AddPresentationContext(second);
    service.NegotiatedContexts.Add(AcceptedFor(1, "1.2.840.10008.1.2.2"));
    service.NegotiatedContexts.Add(AcceptedFor(3, ExplicitLEUID));

    DICOMDataObject object;
    object.SetString(0x0010, 0x0010, "ABC", TypePN, 0);
    if (row.WithMeta) object.SetString(0x0002, 0x0010, ImplicitLEUID, TypeUI, 0);
    CaptureBuffer target;
    // The ID comes from the preference table even for a command set: it is 3, the explicit
    // context, although the bytes are written implicit.
    EXPECT_EQ(row.Pcid, service.EncodeForAbstractSyntax(&object, target, UID(CTImageStorageUID), row.IsDataSet));
    // The buffer may still hold encoded bytes, so it is flushed before Sent is compared.
    target.Flush();
    EXPECT_EQ(row.Bytes, ToHex(target.Sent));
    EXPECT_EQ(nullptr, object.Pop()) << "the object is drained";
  }
  TimedService unused;
  CaptureBuffer target;
  DICOMDataObject object;
  // A null object and a service with nothing negotiated both give 0, which is no valid context ID.
  EXPECT_EQ(0, unused.EncodeForAbstractSyntax(nullptr, target, UID(CTImageStorageUID), 1));
  EXPECT_EQ(0, unused.EncodeForAbstractSyntax(&object, target, UID(CTImageStorageUID), 1)) << "nothing accepted";
}

}  // namespace

namespace {

// A requester connected to a scripted acceptor that answers the request
// with an acceptance of its one context and then does only what the test
// says.
bool ConnectToScriptedAcceptor(LoopbackPeer& peer, PDU_Service& requester) {
  int port = peer.Listen();
  if (!port) return false;
  PrepareRequester(requester);
  // The requester must come without abstract syntaxes of its own: the script answers only a
  // request with exactly one context, and a second one would leave Connect without an answer.
  requester.AddAbstractSyntax(UID(VerificationUID));
  bool answered = false;
  std::thread acceptor([&] {
    Bytes rq;
    if (!peer.Accept() || !peer.ReadPDU(rq)) return;
    std::vector<ProposedContextBytes> proposed = ProposedContextsOf(rq);
    if (proposed.size() != 1) return;
    answered = peer.Send(AssociateACBytes({{proposed[0].ID, 0, ImplicitLEUID}}));
  });
  int connected = requester.Connect("127.0.0.1", PortText(port).c_str());
  acceptor.join();
  return connected && answered;
}

TEST(Association, DestroyedServiceWhoseReleaseIsNeverAnsweredAbortsInsteadOfWaiting) {
  // The read time-out stays at its 300 s default: only the destructor's own
  // limit can end the wait.
  LoopbackPeer peer;
  auto requester = std::make_unique<PDU_Service>();
  ASSERT_TRUE(ConnectToScriptedAcceptor(peer, *requester));
  std::atomic<bool> destroyed{false};
  // Destruction blocks until the release is answered or given up, so it runs on its own thread
  // while this one plays the silent peer. From here on only that thread touches requester.
  std::thread destroyer([&] {
    requester.reset();
    destroyed = true;
  });
  Bytes release, abort;
  // These checks don't return on failure: leaving the test with the thread still joinable would
  // end the whole program.
  EXPECT_TRUE(peer.ReadExactly(10, release));
  EXPECT_EQ("05 00 00 00 00 04 00 00 00 00", ToHex(release));
  EXPECT_TRUE(peer.ReadExactly(10, abort, 3 * DestructorReleaseLimit)) << "the silent peer is aborted";
  EXPECT_EQ("07 00 00 00 00 04 00 00 00 00", ToHex(abort)) << "by the service user, no reason";
  EXPECT_TRUE(peer.WaitClosed());
  // The peer's side is done; a destructor that still waited would now see
  // the close and end, so the join cannot hang.
  peer.Close();
  destroyer.join();
  EXPECT_TRUE(destroyed);
}

}  // namespace

namespace {

TEST(Association, LongProposalGetsADistinctOddIDForEveryContextUpTo128) {
  LoopbackPeer peer;
  int port = peer.Listen();
  ASSERT_NE(0, port);
  TimedService requester;
  PrepareRequester(requester);
  // IDs are odd and fit in one byte, so 1, 3, 5 and so on up to 255 give exactly 128 of them, and
  // this proposal uses every one.
  for (uint32_t i = 0; i < MaximumProposedContexts; ++i)
    requester.AddAbstractSyntax(UID(("1.2.826.0.1.3680043.2.1143.9." + std::to_string(i)).c_str()));
  std::vector<ProposedContextBytes> proposed;
  std::thread acceptor([&] {
    Bytes rq;
    if (!peer.Accept() || !peer.ReadPDU(rq)) return;
    proposed = ProposedContextsOf(rq);
    // Only the first context is answered. One accepted context is enough for Connect to succeed,
    // so the other 127 can go unmentioned.
    if (!proposed.empty()) peer.Send(AssociateACBytes({{proposed[0].ID, 0, ImplicitLEUID}}));
  });
  EXPECT_EQ(1, requester.Connect("127.0.0.1", PortText(port).c_str()));
  acceptor.join();
  ASSERT_EQ(MaximumProposedContexts, proposed.size());
  std::vector<bool> seen(256, false);
  for (const ProposedContextBytes& context : proposed) {
    EXPECT_EQ(1, context.ID % 2) << int(context.ID);
    EXPECT_FALSE(seen[context.ID]) << "ID " << int(context.ID) << " proposed twice";
    seen[context.ID] = true;
  }
  // The link is closed without a release, because the script has ended and nobody would answer
  // one.
  requester.Link.Close();

  // One more cannot be numbered: nothing is proposed at all.
  requester.AddAbstractSyntax(UID("1.2.826.0.1.3680043.2.1143.9.999"));
  EXPECT_EQ(0, requester.Connect("127.0.0.1", PortText(port).c_str()));
  EXPECT_EQ(0, requester.Link.Connected);
}

}  // namespace

}  // namespace dimsekit
