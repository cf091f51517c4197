// The transfer syntax policy: for each proposal (the proposer's syntaxes in
// order) and acceptor's list, the exact A-ASSOCIATE-AC; what a requester
// given lists proposes; which accepted context a data set travels on; and
// data sets arriving in the syntax of their context, deflated ones and
// compressed ones included, between two ends of this toolkit.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/syntax_fixtures.h"
#include "tests/support/bytes.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pdu_bytes.h"
#include "tests/support/report_recorder.h"
#include <dimsekit/coding/pass_through.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

using namespace syntax;

const char CT[] = "1.2.840.10008.5.1.4.1.1.2";
const char Every[] = "every syntax of the table";

struct Negotiation {
  const char* Name;
  std::vector<ProposedContextBytes> Proposed;  // each context's syntaxes in the proposer's order
  std::vector<const char*> Accepted;           // the acceptor's list; empty: the default; {Every}
  const char* Answers;                         // the 21H items of the A-ASSOCIATE-AC
  bool AnyAccepted;                            // so the association is accepted
};

// Answer items: 21H, length 4 + 4 + the UID, ID, reserved, result, reserved,
// then the transfer syntax sub-item (40H) with the syntax chosen.
const Negotiation Table[] = {
    {"default acceptor: implicit only, wherever the proposer puts it",
     {{1, CT, {ExplicitLE, Implicit}}}, {},
     "21 00 00 19 01 00 00 00 40 00 00 11 '1.2.840.10008.1.2'", true},
    {"default acceptor refuses a context without implicit",
     {{1, CT, {ExplicitLE, JPEGBaseline}}}, {},
     "21 00 00 08 01 00 04 00 40 00 00 00", false},
    {"the proposer's first syntax on the list wins",
     {{1, CT, {ExplicitLE, Implicit}}}, {Implicit, ExplicitLE},
     "21 00 00 1b 01 00 00 00 40 00 00 13 '1.2.840.10008.1.2.1'", true},
    {"the list's order does not count",
     {{1, CT, {Implicit, ExplicitLE}}}, {ExplicitLE, Implicit},
     "21 00 00 19 01 00 00 00 40 00 00 11 '1.2.840.10008.1.2'", true},
    {"a syntax off the list is passed over",
     {{1, CT, {ExplicitBE, Deflated, ExplicitLE}}}, {ExplicitLE, Deflated},
     "21 00 00 1e 01 00 00 00 40 00 00 16 '1.2.840.10008.1.2.1.99'", true},
    {"every syntax: a compressed one proposed first",
     {{1, CT, {JPEG2000, ExplicitLE}}}, {Every},
     "21 00 00 1e 01 00 00 00 40 00 00 16 '1.2.840.10008.1.2.4.91'", true},
    {"every syntax: one not in the table is passed over",
     {{1, CT, {"1.2.999.7.4112.9.9.9", Deflated}}}, {Every},
     "21 00 00 1e 01 00 00 00 40 00 00 16 '1.2.840.10008.1.2.1.99'", true},
    {"one class on two contexts, each in its syntax",
     {{1, CT, {JPEGBaseline}}, {3, CT, {ExplicitLE, Implicit}}}, {Every},
     "21 00 00 1e 01 00 00 00 40 00 00 16 '1.2.840.10008.1.2.4.50' "
     "21 00 00 1b 03 00 00 00 40 00 00 13 '1.2.840.10008.1.2.1'", true},
    {"a list without the compressed syntax refuses that context only",
     {{1, CT, {JPEGBaseline}}, {3, CT, {Implicit}}}, {Implicit, ExplicitLE},
     "21 00 00 08 01 00 04 00 40 00 00 00 "
     "21 00 00 19 03 00 00 00 40 00 00 11 '1.2.840.10008.1.2'", true},
};

// The A-ASSOCIATE-AC the acceptor sends: header, fixed part (the request's
// titles), application context, the answers, and our user information
// (maximum length 131072, class UID, version name); a refusing AC carries
// the request's user information instead (maximum length, class UID
// "1.2.999.7.4112.2.586", and the empty version name it is written with).
Bytes ExpectedAC(const char* answers, bool accepted) {
  Bytes body = Hex("00 01 00 00 'ACCEPTOR        ' 'REQUESTER       '") + Bytes(32, 0) +
               Hex("10 00 00 15 '1.2.840.10008.3.1.1.1'") + Hex(answers);
  body = body + (accepted ? Hex("50 00 00 37 51 00 00 04 00 02 00 00 52 00 00 1b '1.2.999.7.4112.2.58.6093.17' "
                                      "55 00 00 0c '1.4.16/WIN32'")
                          : Hex("50 00 00 24 51 00 00 04 00 00 40 00 52 00 00 14 '1.2.999.7.4112.2.586' 55 00 00 00"));
  Bytes pdu = Hex("02 00");
  Put32(pdu, static_cast<uint32_t>(body.size()));
  return pdu + body;
}

// Hands request to acceptor on a connected pair and returns what it answered.
Bytes Answer(PDU_Service& acceptor, const Bytes& request, int& accepted) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_EQ(::send(ends[0], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  acceptor.Link.SetReceiveTimeout(5);
  accepted = acceptor.AcceptConnection(ends[1]);
  Bytes answer(4096);
  ssize_t got = ::recv(ends[0], answer.data(), answer.size(), MSG_DONTWAIT);
  answer.resize(got > 0 ? static_cast<size_t>(got) : 0);
  acceptor.Link.Close();
  ::close(ends[0]);
  return answer;
}

TEST(Negotiation, EachProposalAndAcceptorListGivesTheExactAcceptance) {
  for (const Negotiation& row : Table) {
    SCOPED_TRACE(row.Name);
    ReportRecorder reports;
    PDU_Service acceptor;
    if (row.Accepted.size() == 1 && row.Accepted[0] == Every) {
      EXPECT_EQ(acceptor.AcceptEveryTransferSyntax(), 1);
    } else if (!row.Accepted.empty()) {
      EXPECT_EQ(acceptor.AcceptTransferSyntaxes(row.Accepted.data(), static_cast<int>(row.Accepted.size())), 1);
    }
    int accepted = -1;
    Bytes ac = Answer(acceptor, AssociateRQBytes("ACCEPTOR", "REQUESTER", row.Proposed), accepted);
    EXPECT_EQ(accepted, row.AnyAccepted ? 1 : 0);
    EXPECT_EQ(ToHex(ac), ToHex(ExpectedAC(row.Answers, row.AnyAccepted)));
  }
}

TEST(Negotiation, AnAcceptorListTakesOnlyTableSyntaxesAndCountsThemWhenNothingFits) {
  PDU_Service acceptor;
  const char* const mixed[] = {ExplicitLE, "1.2.3.4.5.6.7.8.9.10"};
  EXPECT_EQ(acceptor.AcceptTransferSyntaxes(mixed, 2), 0) << "one is not a syntax of the table";
  EXPECT_EQ(acceptor.AcceptTransferSyntaxes(mixed, 1), 1) << "already there: listed once";
  ASSERT_EQ(acceptor.AcceptedTransferSyntaxes.GetSize(), 1u);
  ReportRecorder reports;
  int accepted = -1;
  Answer(acceptor, AssociateRQBytes("ACCEPTOR", "REQUESTER", {{1, CT, {Implicit}}}), accepted);
  EXPECT_EQ(accepted, 0);
  EXPECT_TRUE(reports.Has("4: #Possible transfer syntaxes: 1"));
  acceptor.AcceptEveryTransferSyntax();
  EXPECT_EQ(acceptor.AcceptedTransferSyntaxes.GetSize(), static_cast<uint32_t>(TransferSyntaxTableCount));
}

// A requester given lists proposes them in order, one context per abstract
// syntax and first syntax; without a list, implicit VR little endian only.
TEST(Negotiation, RequesterProposesTheListsItIsGiven) {
  PDU_Service requester;
  const char* const native[] = {ExplicitLE, Implicit, Deflated, ExplicitBE};
  const char* const jpeg[] = {JPEGBaseline};
  const char* const sameFirst[] = {ExplicitLE, Implicit};
  const char* const unknown[] = {"1.2.3.4.5.6.7.8.9.10"};
  EXPECT_EQ(requester.AddAbstractSyntax(UID(CT), native, 4), 1);
  EXPECT_EQ(requester.AddAbstractSyntax(UID(CT), jpeg, 1), 1);
  EXPECT_EQ(requester.AddAbstractSyntax(UID(CT), sameFirst, 2), 1) << "CT with explicit first is proposed already";
  EXPECT_EQ(requester.AddAbstractSyntax(UID(CT), unknown, 1), 0);
  EXPECT_EQ(requester.AddAbstractSyntax(UID(CT), native, 0), 0);
  EXPECT_EQ(requester.AddAbstractSyntax(UID(VerificationUID)), 1);
  EXPECT_EQ(requester.AddAbstractSyntax(UID(CT)), 1) << "CT is proposed already";
  requester.SetApplicationContext(UID(ApplicationContextUID));
  requester.SetLocalTitle("REQUESTER");
  requester.SetRemoteTitle("ACCEPTOR");
  requester.Link.SetReceiveTimeout(5);

  LoopbackPeer acceptor;
  int port = acceptor.Listen();
  ASSERT_NE(port, 0);
  Bytes rq;
  std::thread peer([&] {
    if (!acceptor.Accept() || !acceptor.ReadPDU(rq)) return;
    acceptor.Send(Hex("03 00 00 00 00 04 00 01 01 01"));
  });
  EXPECT_EQ(requester.Connect("127.0.0.1", std::to_string(port).c_str()), 0) << "rejected";
  peer.join();
  std::vector<ProposedContextBytes> proposed = ProposedContextsOf(rq);
  ASSERT_EQ(proposed.size(), 3u);
  EXPECT_EQ(proposed[0].Abstract, CT);
  EXPECT_EQ(proposed[0].Transfers, (std::vector<std::string>{ExplicitLE, Implicit, Deflated, ExplicitBE}));
  EXPECT_EQ(proposed[1].Abstract, CT);
  EXPECT_EQ(proposed[1].Transfers, (std::vector<std::string>{JPEGBaseline}));
  EXPECT_EQ(proposed[2].Abstract, VerificationUID);
  EXPECT_EQ(proposed[2].Transfers, (std::vector<std::string>{Implicit}));
  EXPECT_NE(proposed[0].ID, proposed[1].ID);
  for (const ProposedContextBytes& context : proposed) EXPECT_EQ(context.ID & 1, 1);
  requester.ClearAbstractSyntaxes();
  EXPECT_EQ(requester.ProposedTransferSyntaxes.GetSize(), 0u);
}

// An object of the given pixel data naming own as the syntax it came in.
DICOMDataObject* Image(bool fragments, const char* own) {
  DICOMDataObject* object = new DICOMDataObject;
  if (own) object->SetString(0x0002, 0x0010, own, TypeUI, 0);
  object->SetString(0x0008, 0x0016, CT, TypeUI, 0);
  object->SetString(0x0010, 0x0010, "DOE^JANE", TypePN, 0);
  if (!fragments) {
    object->SetUInt16(0x7FE0, 0x0010, 0x0102, TypeOW);
    return object;
  }
  syntax::PushFragments(*object);
  return object;
}

// Contexts of CT accepted on 1 implicit, 3 JPEG Baseline, 5 explicit little
// endian, 7 deflated, in that order of acceptance.
void FakeAccepted(PDU_Service& service, const std::vector<std::pair<uint8_t, const char*>>& contexts) {
  for (const auto& c : contexts) {
    PresentationContext proposed{AbstractSyntax(UID(CT))};
    proposed.PresentationContextID = c.first;
    TransferSyntax syntax{UID(c.second)};
    proposed.AddTransferSyntax(syntax);
    service.AAssociateRQ::AddPresentationContext(proposed);
    PresentationContextAccept accepted;
    accepted.PresentationContextID = c.first;
    accepted.Result = 0;
    accepted.TransferItem = TransferSyntax(UID(c.second));
    service.NegotiatedContexts.Add(accepted);
  }
}

TEST(Negotiation, ADataSetGoesOnTheFirstAcceptedContextThatCarriesItAsItIs) {
  const struct {
    const char* Name;
    bool Fragments;
    const char* Own;
    std::vector<std::pair<uint8_t, const char*>> Contexts;
    uint8_t Chosen;
  } rows[] = {
      {"native data: the table's first native syntax", false, ExplicitLE,
       {{5, ExplicitLE}, {3, JPEGBaseline}, {1, Implicit}, {7, Deflated}}, 1},
      {"native data, explicit and deflate accepted", false, Implicit, {{7, Deflated}, {5, ExplicitLE}}, 5},
      {"native data never on a compressed context", false, ExplicitLE, {{3, JPEGBaseline}}, 0},
      {"fragments on the context of their syntax", true, JPEGBaseline,
       {{1, Implicit}, {5, ExplicitLE}, {3, JPEGBaseline}}, 3},
      {"fragments of another syntax: none", true, JPEG2000, {{1, Implicit}, {3, JPEGBaseline}}, 0},
      {"fragments naming no syntax: a compressed context", true, nullptr, {{1, Implicit}, {3, JPEGBaseline}}, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    PDU_Service service;
    FakeAccepted(service, row.Contexts);
    std::unique_ptr<DICOMDataObject> object(Image(row.Fragments, row.Own));
    EXPECT_EQ(service.GetPCIDForDataSet(UID(CT), object.get()), row.Chosen);
    EXPECT_EQ(service.GetPCIDForDataSet(UID(VerificationUID), object.get()), 0) << "another class";
  }
}

// With KeepOwnSyntax a data set goes on the context of the syntax it names
// whenever that one was accepted, else as without it.
TEST(Negotiation, KeepOwnSyntaxPrefersTheContextOfTheDataSetsOwnSyntax) {
  const struct {
    const char* Name;
    const char* Own;
    std::vector<std::pair<uint8_t, const char*>> Contexts;
    uint8_t Chosen;
  } rows[] = {
      {"its own syntax accepted", ExplicitLE, {{1, Implicit}, {5, ExplicitLE}, {7, Deflated}}, 5},
      {"its own syntax not accepted: the table's first", ExplicitLE, {{7, Deflated}, {1, Implicit}}, 1},
      {"no syntax of its own: the table's first", nullptr, {{5, ExplicitLE}, {1, Implicit}}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    PDU_Service service;
    service.KeepOwnSyntax = 1;
    FakeAccepted(service, row.Contexts);
    std::unique_ptr<DICOMDataObject> object(Image(false, row.Own));
    EXPECT_EQ(service.GetPCIDForDataSet(UID(CT), object.get()), row.Chosen);
  }
}

// Two ends of this toolkit: the acceptor takes every syntax, the requester
// proposes CT in JPEG Baseline, deflated and explicit little endian; each
// data set arrives on the context of its syntax and decodes to what was
// sent; fragments of a syntax not accepted are not sent at all.
TEST(Negotiation, DataSetsArriveInTheSyntaxOfTheirContext) {
  LoopbackPeer listener;
  const int port = listener.Listen();
  ASSERT_NE(port, 0);
  struct Arrival {
    uint8_t Context = 0;
    std::string Syntax;
    int Form = -2;
    std::string Name;
  };
  std::vector<Arrival> arrivals;
  std::thread acceptorThread([&] {
    PDU_Service acceptor;
    acceptor.Link.SetReceiveTimeout(5);
    acceptor.AcceptEveryTransferSyntax();
    if (!acceptor.AcceptOn(listener.ListenHandle())) return;
    for (;;) {
      DICOMCommandObject command;
      DICOMDataObject data;
      if (!acceptor.Read(&command) || !acceptor.Read(&data)) return;
      Arrival arrival;
      arrival.Context = acceptor.ReceivedContextID;
      const TransferSyntaxRow* syntax = TransferSyntaxOfObject(&data);
      arrival.Syntax = syntax ? syntax->UID : "";
      arrival.Form = PixelDataFormOf(&data);
      char* name = data.CopyText(0x0010, 0x0010, 64);
      arrival.Name = name ? name : "";
      std::free(name);
      arrivals.push_back(arrival);
    }
  });
  PDU_Service requester;
  requester.Link.SetReceiveTimeout(5);
  requester.SetApplicationContext(UID(ApplicationContextUID));
  requester.SetLocalTitle("REQUESTER");
  requester.SetRemoteTitle("ACCEPTOR");
  const char* const jpeg[] = {JPEGBaseline};
  const char* const deflated[] = {Deflated};
  requester.AddAbstractSyntax(UID(CT), jpeg, 1);
  requester.AddAbstractSyntax(UID(CT), deflated, 1);
  ASSERT_EQ(requester.Connect("127.0.0.1", std::to_string(port).c_str()), 1);
  const uint8_t jpegContext = requester.GetAcceptedPCID(UID(CT), UID(JPEGBaseline));
  const uint8_t deflatedContext = requester.GetAcceptedPCID(UID(CT), UID(Deflated));
  ASSERT_NE(jpegContext, 0);
  ASSERT_NE(deflatedContext, 0);

  auto send = [&](DICOMDataObject* object) {
    const uint8_t pcid = requester.GetPCIDForDataSet(UID(CT), object);
    if (!pcid) return false;
    DICOMCommandObject command;
    command.SetUInt16(0x0000, 0x0100, 0x0001, 0);
    command.SetUInt16(0x0000, 0x0800, 0x0102, 0);
    return requester.Write(&command, pcid) != 0 && requester.Write(object, pcid) != 0;
  };
  std::unique_ptr<DICOMDataObject> compressed(Image(true, JPEGBaseline));
  std::unique_ptr<DICOMDataObject> native(Image(false, ExplicitLE));
  std::unique_ptr<DICOMDataObject> other(Image(true, JPEG2000));
  EXPECT_TRUE(send(compressed.get()));
  EXPECT_TRUE(send(native.get()));
  {
    ReportRecorder reports;
    EXPECT_FALSE(send(other.get())) << "no context of its syntax";
    // Written on a context of another syntax anyway: refused, nothing sent.
    EXPECT_EQ(requester.Write(other.get(), jpegContext), 0);
    EXPECT_EQ(reports.Reports().size(), 1u);
  }
  requester.Close();
  acceptorThread.join();

  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].Context, jpegContext);
  EXPECT_EQ(arrivals[0].Syntax, JPEGBaseline);
  EXPECT_EQ(arrivals[0].Form, EncapsulatedPixelData);
  EXPECT_EQ(arrivals[1].Context, deflatedContext);
  EXPECT_EQ(arrivals[1].Syntax, Deflated);
  EXPECT_EQ(arrivals[1].Form, NativePixelData);
  for (const Arrival& arrival : arrivals) EXPECT_EQ(arrival.Name, "DOE^JANE");
}

// Command sets are implicit VR little endian on every context: on a big
// endian one, with an error handler installed (which stops a decoder at an
// order error), the command and its data set are read without a report.
TEST(Negotiation, CommandSetsOnABigEndianContextAreReadAsImplicitLittleEndian) {
  LoopbackPeer listener;
  const int port = listener.Listen();
  ASSERT_NE(port, 0);
  ReportRecorder reports;
  int read = 0;
  uint16_t field = 0, rows = 0;
  std::thread acceptorThread([&] {
    PDU_Service acceptor;
    acceptor.Link.SetReceiveTimeout(5);
    acceptor.AcceptEveryTransferSyntax();
    if (!acceptor.AcceptOn(listener.ListenHandle())) return;
    DICOMCommandObject command;
    DICOMDataObject data;
    read = acceptor.Read(&command) + acceptor.Read(&data);
    field = command.GetUInt16(0x0000, 0x0100);
    rows = data.GetUInt16(0x0028, 0x0010);
  });
  PDU_Service requester;
  requester.Link.SetReceiveTimeout(5);
  requester.SetApplicationContext(UID(ApplicationContextUID));
  requester.SetLocalTitle("REQUESTER");
  requester.SetRemoteTitle("ACCEPTOR");
  const char* const big[] = {ExplicitBE};
  requester.AddAbstractSyntax(UID(CT), big, 1);
  ASSERT_EQ(requester.Connect("127.0.0.1", std::to_string(port).c_str()), 1);
  DICOMCommandObject command;
  command.SetUInt16(0x0000, 0x0100, 0x0001, 0);
  command.SetUInt16(0x0000, 0x0110, 9, 0);
  command.SetUInt16(0x0000, 0x0800, 0x0102, 0);
  DICOMDataObject data;
  data.SetUInt16(0x0028, 0x0010, 0x0102, TypeUS);
  const uint8_t pcid = requester.GetPCIDForDataSet(UID(CT), &data);
  ASSERT_NE(pcid, 0);
  EXPECT_EQ(requester.Write(&command, pcid), 1);
  EXPECT_EQ(requester.Write(&data, pcid), 1);
  requester.Close();
  acceptorThread.join();
  EXPECT_EQ(read, 2);
  EXPECT_EQ(field, 0x0001);
  EXPECT_EQ(rows, 0x0102) << "the number arrives as it was sent";
  for (const std::string& line : reports.Reports())
    EXPECT_EQ(line.find("order"), std::string::npos) << line;
}

}  // namespace

}  // namespace dimsekit
