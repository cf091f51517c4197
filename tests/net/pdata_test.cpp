// P-DATA-TF transfer over a real loopback association: this toolkit as the
// requester, a scripted peer as the acceptor, so every PDU going out can be
// checked byte for byte and every PDU coming in can be made exactly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/acceptor_thread.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pdu_bytes.h"
#include "tests/support/report_recorder.h"
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

const int WaitSeconds = 5;
// The toolkit's A-ABORTs: as service provider for a broken protocol (with
// the reason), as service user when it ends the association by choice.
const char* const AbortUnrecognizedPDU = "07 00 00 00 00 04 00 00 02 01";
const char* const AbortUnexpectedPDU = "07 00 00 00 00 04 00 00 02 02";
const char* const AbortUnexpectedParameter = "07 00 00 00 00 04 00 00 02 05";
const char* const AbortInvalidParameter = "07 00 00 00 00 04 00 00 02 06";
const char* const AbortByChoice = "07 00 00 00 00 04 00 00 00 00";

class TimedService : public PDU_Service {
 public:
  TimedService() { Link.SetReceiveTimeout(WaitSeconds); }
};

const char* const MRImageStorage = "1.2.840.10008.5.1.4.1.1.4";

// One association: the service proposed CT and MR image storage and the
// scripted peer accepted both with implicit VR little endian.
struct Association {
  LoopbackPeer Peer;
  TimedService Service;
  uint8_t ID = 0;       // the CT context
  uint8_t OtherID = 0;  // the MR context

  // The peer goes first, so the service's release at destruction meets a
  // closed connection instead of waiting for a reply.
  ~Association() { Peer.Close(); }

  // maximumLength: what the peer says it takes (its MaximumLengthReceived).
  bool Establish(uint32_t maximumLength = 16384) {
    int port = Peer.Listen();
    if (!port) return false;
    Service.SetApplicationContext(UID(ApplicationContextUID));
    Service.SetLocalTitle("REQUESTER");
    Service.SetRemoteTitle("ACCEPTOR");
    Service.AddAbstractSyntax(UID(CTImageStorageUID));
    Service.AddAbstractSyntax(UID(MRImageStorage));
    bool answered = false;
    std::thread peer([&] {
      Bytes rq;
      if (!Peer.Accept() || !Peer.ReadPDU(rq)) return;
      std::vector<ProposedContextBytes> proposed = ProposedContextsOf(rq);
      if (proposed.size() != 2) return;
      ID = proposed[0].ID;
      OtherID = proposed[1].ID;
      answered = Peer.Send(AssociateACBytes({{ID, 0, ImplicitLEUID}, {OtherID, 0, ImplicitLEUID}}, "ACCEPTOR",
                                            "REQUESTER", maximumLength));
    });
    int connected = Service.Connect("127.0.0.1", std::to_string(port).c_str());
    peer.join();
    return connected && answered;
  }
};

// Implicit VR little endian bytes of one element.
Bytes Element(uint16_t group, uint16_t element, const Bytes& value) {
  Bytes out{static_cast<uint8_t>(group), static_cast<uint8_t>(group >> 8), static_cast<uint8_t>(element),
            static_cast<uint8_t>(element >> 8)};
  uint32_t n = static_cast<uint32_t>(value.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out += value;
  return out;
}

const char* const XAUID = "1.2.840.10008.5.1.4.1.1.12.1.1";  // 30 characters: no pad byte

// An 80-byte command set: group length, affected SOP class, command field,
// message ID, data set type (a data set follows).
DICOMCommandObject* EightyByteCommand() {
  DICOMCommandObject* command = new DICOMCommandObject;
  command->SetString(0x0000, 0x0002, XAUID, TypeUI, 0);
  command->SetUInt16(0x0000, 0x0100, 0x0001, TypeUS);
  command->SetUInt16(0x0000, 0x0110, 7, TypeUS);
  command->SetUInt16(0x0000, 0x0800, 0x0102, TypeUS);
  return command;
}

Bytes EightyByteCommandBytes() {
  Bytes out = Element(0x0000, 0x0000, {0x44, 0, 0, 0});
  out += Element(0x0000, 0x0002, BytesOf(XAUID));
  out += Element(0x0000, 0x0100, {0x01, 0x00});
  out += Element(0x0000, 0x0110, {0x07, 0x00});
  out += Element(0x0000, 0x0800, {0x02, 0x01});
  return out;
}

std::unique_ptr<DICOMCommandObject> EightyByteCommandOwned() {
  return std::unique_ptr<DICOMCommandObject>(EightyByteCommand());
}

Bytes Pattern(size_t count) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return out;
}

// A data set of one private element whose value is value.
DICOMDataObject* DataSetHolding(const Bytes& value) {
  DICOMDataObject* data = new DICOMDataObject;
  VR* vr = new VR(0x0011, 0x1010, static_cast<uint32_t>(value.size()), 1);
  std::copy(value.begin(), value.end(), static_cast<uint8_t*>(vr->Data));
  data->Push(vr);
  return data;
}

Bytes ValueOf(DICOMObject& object, uint16_t group, uint16_t element) {
  VR* vr = object.GetVR(group, element);
  if (!vr || !vr->Data) return {};
  const uint8_t* data = static_cast<const uint8_t*>(vr->Data);
  return Bytes(data, data + vr->Length);
}

TEST(PDataWrite, CommandSetOfEightyBytesGoesOutAsOnePDUMarkedCommandAndLast) {
  Association a;
  ASSERT_TRUE(a.Establish());
  std::unique_ptr<DICOMCommandObject> command(EightyByteCommand());
  EXPECT_EQ(1, a.Service.Write(command.get(), UID(CTImageStorageUID)));
  EXPECT_EQ(nullptr, command->Pop()) << "sending drains the object";

  Bytes expected = Hex("04 00 00 00 00 56 00 00 00 52");
  expected.push_back(a.ID);
  expected.push_back(0x03);
  expected += EightyByteCommandBytes();
  Bytes pdu;
  ASSERT_TRUE(a.Peer.ReadPDU(pdu));
  EXPECT_EQ(ToHex(expected), ToHex(pdu));
  EXPECT_TRUE(a.Peer.Quiet(0.1));
}

// Each PDU is filled up to the peer's maximum length and never beyond it: a
// peer that takes less than 4102 bytes gets smaller fragments, one that says
// 0 (no limit) gets the message in one PDU.
TEST(PDataWrite, DataSetOfTenThousandBytesGoesOutInPDUsUpToThePeersMaximumLength) {
  struct Case {
    uint32_t PeerMaximum;
    std::vector<uint32_t> Sizes;  // fragment sizes on the wire, in order
  };
  std::vector<uint32_t> thousands(10, 994);
  thousands.push_back(10000 - 10 * 994);
  const Case cases[] = {
      {4102, {4096, 4096, 1808}},
      {16384, {10000}},
      {0, {10000}},
      {1000, thousands},
      {5000, {4994, 4994, 12}},
  };
  const Bytes value = Pattern(10000 - 8);  // plus its 8-byte implicit header: 10000
  for (const Case& c : cases) {
    SCOPED_TRACE(c.PeerMaximum);
    Association a;
    ASSERT_TRUE(a.Establish(c.PeerMaximum));
    std::unique_ptr<DICOMDataObject> data(DataSetHolding(value));
    EXPECT_EQ(1, a.Service.Write(data.get(), UID(CTImageStorageUID)));
    Bytes joined;
    for (size_t i = 0; i < c.Sizes.size(); ++i) {
      SCOPED_TRACE(i);
      Bytes pdu;
      ASSERT_TRUE(a.Peer.ReadPDU(pdu));
      if (c.PeerMaximum) {
        EXPECT_LE(pdu.size(), c.PeerMaximum + 6u) << "PDU length over the peer's maximum";
      }
      Bytes header;
      Put8(header, 0x04);
      Put8(header, 0);
      Put32(header, c.Sizes[i] + 6);
      Put32(header, c.Sizes[i] + 2);
      Put8(header, a.ID);
      Put8(header, i + 1 == c.Sizes.size() ? 0x02 : 0x00);
      EXPECT_EQ(ToHex(header), ToHex(Bytes(pdu.begin(), pdu.begin() + 12)));
      joined.insert(joined.end(), pdu.begin() + 12, pdu.end());
    }
    EXPECT_EQ(Element(0x0011, 0x1010, value), joined);
    EXPECT_TRUE(a.Peer.Quiet(0.1));
  }
}

// As acceptor the service keeps to the requester's maximum in the same way.
TEST(PDataWrite, AcceptorKeepsToTheRequestersMaximumLength) {
  LoopbackPeer listener;
  int port = listener.Listen();
  ASSERT_NE(0, port);
  TimedService acceptor;
  int accepted = -1;
  AcceptorThread thread([&] { accepted = acceptor.AcceptOn(listener.ListenHandle()); },
                        AcceptorThread::ShutDownListener(listener.ListenHandle()), WaitSeconds);
  LoopbackPeer requester;
  ASSERT_TRUE(requester.Connect(port));
  ASSERT_TRUE(requester.Send(
      AssociateRQBytes("ACCEPTOR", "REQUESTER", {{1, CTImageStorageUID, {ImplicitLEUID}}}, ApplicationContextUID, 2000)));
  Bytes ac;
  ASSERT_TRUE(requester.ReadPDU(ac));
  thread.Join();
  ASSERT_EQ(listener.ListenHandle(), accepted);
  const Bytes value = Pattern(5000 - 8);
  std::unique_ptr<DICOMDataObject> data(DataSetHolding(value));
  EXPECT_EQ(1, acceptor.Write(data.get(), UID(CTImageStorageUID)));
  const uint32_t sizes[] = {1994, 1994, 1012};
  Bytes joined;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Bytes pdu;
    ASSERT_TRUE(requester.ReadPDU(pdu));
    Bytes header;
    Put8(header, 0x04);
    Put8(header, 0);
    Put32(header, sizes[i] + 6);
    Put32(header, sizes[i] + 2);
    Put8(header, 1);
    Put8(header, i == 2 ? 0x02 : 0x00);
    EXPECT_EQ(ToHex(header), ToHex(Bytes(pdu.begin(), pdu.begin() + 12)));
    joined.insert(joined.end(), pdu.begin() + 12, pdu.end());
  }
  EXPECT_EQ(Element(0x0011, 0x1010, value), joined);
  acceptor.Link.Close();
}

TEST(PDataWrite, NothingGoesOutForAnEmptyObjectOrAnAbstractSyntaxNotProposed) {
  Association a;
  ASSERT_TRUE(a.Establish());
  DICOMDataObject empty;
  EXPECT_EQ(1, a.Service.Write(&empty, UID(CTImageStorageUID)));
  std::unique_ptr<DICOMCommandObject> command(EightyByteCommand());
  EXPECT_EQ(0, a.Service.Write(command.get(), UID(VerificationUID)));
  EXPECT_TRUE(a.Peer.Quiet(0.2));
}

TEST(PDataWrite, DataSetOnTheWireCarriesNoFileMetaElements) {
  Association a;
  ASSERT_TRUE(a.Establish());
  DICOMDataObject data;
  data.SetString(0x0002, 0x0010, "1.2.840.10008.1.2.1", TypeUI, 0);
  data.SetString(0x0002, 0x0012, "1.2.3.4", TypeUI, 0);
  data.SetString(0x0010, 0x0010, "ABC", TypePN, 1);
  EXPECT_EQ(1, a.Service.Write(&data, UID(CTImageStorageUID)));
  Bytes pdu;
  ASSERT_TRUE(a.Peer.ReadPDU(pdu));
  EXPECT_EQ("10 00 10 00 04 00 00 00 41 42 43 20", ToHex(Bytes(pdu.begin() + 12, pdu.end())));
}

TEST(PDataWrite, CommandSetOnTheWireCarriesNoFileMetaElements) {
  // A received command set holds the in-memory (0002,0010) of its context; a
  // relay that sends it on must not put it on the wire.
  Association a;
  ASSERT_TRUE(a.Establish());
  std::unique_ptr<DICOMCommandObject> command(EightyByteCommand());
  command->SetString(0x0002, 0x0010, "1.2.840.10008.1.2", TypeUI, 0);
  EXPECT_EQ(1, a.Service.Write(command.get(), UID(CTImageStorageUID)));
  EXPECT_EQ(nullptr, command->Pop());
  Bytes pdu;
  ASSERT_TRUE(a.Peer.ReadPDU(pdu));
  EXPECT_EQ(ToHex(EightyByteCommandBytes()), ToHex(Bytes(pdu.begin() + 12, pdu.end())));
}

TEST(PDataRead, CommandSetEndAndDataSetStartInOnePDUAreReadAsTwoMessages) {
  Association a;
  ASSERT_TRUE(a.Establish());
  const Bytes command = EightyByteCommandBytes();
  const Bytes data = Element(0x0011, 0x1010, Pattern(300));
  Bytes first(data.begin(), data.begin() + 100), rest(data.begin() + 100, data.end());
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x01, Bytes(command.begin(), command.begin() + 30)}})));
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x03, Bytes(command.begin() + 30, command.end())}, {a.ID, 0x00, first}})));
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x02, rest}})));

  DICOMCommandObject commandRead;
  ASSERT_EQ(1, a.Service.Read(&commandRead));
  EXPECT_EQ(0x0001, commandRead.GetUInt16(0x0000, 0x0100));
  EXPECT_EQ(7, commandRead.GetUInt16(0x0000, 0x0110));
  EXPECT_EQ(a.ID, a.Service.PresentationContextID);
  EXPECT_EQ(106u, a.Service.PDataTF::Length) << "the data set's PDV waits in the PDU";

  DICOMDataObject dataRead;
  ASSERT_EQ(1, a.Service.Read(&dataRead));
  EXPECT_EQ(Pattern(300), ValueOf(dataRead, 0x0011, 0x1010));
  EXPECT_EQ(0u, a.Service.PDataTF::Length);
}

TEST(PDataRead, PDVsOfAThousandBytesOverSeveralPDUsAreJoinedInOrder) {
  Association a;
  ASSERT_TRUE(a.Establish());
  const Bytes value = Pattern(3500 - 8);
  const Bytes data = Element(0x0011, 0x1010, value);
  auto piece = [&](int i) { return Bytes(data.begin() + 1000 * i, data.begin() + std::min<size_t>(1000 * (i + 1), 3500)); };
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x03, EightyByteCommandBytes()}})));
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x00, piece(0)}, {a.ID, 0x00, piece(1)}})));
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x00, piece(2)}})));
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x02, piece(3)}})));
  DICOMCommandObject command;
  ASSERT_EQ(1, a.Service.Read(&command));
  DICOMDataObject read;
  ASSERT_EQ(1, a.Service.Read(&read));
  EXPECT_EQ(value, ValueOf(read, 0x0011, 0x1010));
}

TEST(PDataRead, EachOtherPDUEndsTheReadAsTheProtocolSays) {
  struct Row {
    const char* Name;
    Bytes Arrives;
    const char* Answer;  // bytes sent back, "" for none
    int StaysConnected;
  } rows[] = {
      {"release request", Hex("05 00 00 00 00 04 00 00 00 00"), "06 00 00 00 00 04 00 00 00 00", 1},
      {"release reply", Hex("06 00 00 00 00 04 00 00 00 00"), "", 0},
      {"abort", Hex("07 00 00 00 00 04 00 00 02 00"), "", 0},
      {"unknown type 08H", Hex("08 00 00 00 00 04 00 00 00 00"), AbortUnrecognizedPDU, 0},
      {"rejection", Hex("03 00 00 00 00 04 00 01 01 01"), AbortUnexpectedPDU, 0},
      {"association request", AssociateRQBytes("ACCEPTOR", "REQUESTER", {{1, VerificationUID, {ImplicitLEUID}}}),
       AbortUnexpectedPDU, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Association a;
    ASSERT_TRUE(a.Establish());
    ASSERT_TRUE(a.Peer.Send(row.Arrives));
    DICOMCommandObject read;
    EXPECT_EQ(0, a.Service.Read(&read));
    EXPECT_EQ(row.StaysConnected, a.Service.Link.Connected);
    Bytes answer;
    size_t expected = Hex(row.Answer).size();
    if (expected) {
      ASSERT_TRUE(a.Peer.ReadExactly(expected, answer));
      EXPECT_EQ(row.Answer, ToHex(answer));
    }
    if (row.StaysConnected)
      EXPECT_TRUE(a.Peer.Quiet(0.1));
    else
      EXPECT_TRUE(a.Peer.WaitClosed()) << "nothing else is sent before the close";
    a.Service.Link.Close();
  }
}

TEST(PDataRead, MalformedPDVOrMessageAbortsTheAssociation) {
  struct Row {
    const char* Name;
    const char* PDU;
    const char* Abort;
  } rows[] = {
      {"item length 0", "04 00 00 00 00 08 00 00 00 00 01 02 00 00", AbortInvalidParameter},
      {"item length 1", "04 00 00 00 00 08 00 00 00 01 01 02 00 00", AbortInvalidParameter},
      {"item length beyond the PDU", "04 00 00 00 00 08 00 00 00 64 01 02 00 00", AbortInvalidParameter},
      {"PDU too short for a PDV header", "04 00 00 00 00 03 00 00 00", AbortInvalidParameter},
      // We advertise 131072; the body of a longer PDU is never waited for.
      {"PDU longer than the maximum length advertised", "04 00 00 02 00 01 00 01 ff fb 01 02", AbortInvalidParameter},
      // A whole message whose only element claims 12 value bytes and has 2.
      {"element running past the message", "04 00 00 00 00 10 00 00 00 0c 01 03 00 00 00 01 0c 00 00 00 01 00",
       AbortByChoice},
      // A whole message that ends inside its element's length field.
      {"element header cut by the message end", "04 00 00 00 00 0c 00 00 00 08 01 03 00 00 00 01 0c 00", AbortByChoice},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Association a;
    ASSERT_TRUE(a.Establish());
    Bytes pdu = Hex(row.PDU);
    if (pdu.size() > 10) pdu[10] = a.ID;  // the first PDV on the accepted context
    ASSERT_TRUE(a.Peer.Send(pdu));
    // Whatever might follow is never read as part of this message.
    ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x03, EightyByteCommandBytes()}})));
    DICOMCommandObject read;
    EXPECT_EQ(0, a.Service.Read(&read));
    EXPECT_EQ(0, a.Service.Link.Connected);
    EXPECT_EQ(nullptr, read.GetVR(0x0000, 0x0100));
    Bytes answer;
    ASSERT_TRUE(a.Peer.ReadExactly(10, answer));
    EXPECT_EQ(row.Abort, ToHex(answer));
    EXPECT_TRUE(a.Peer.WaitClosed());
  }
}

// A message is what its PDVs say: every fragment of it on one context and of
// one kind, a data set only behind the command set that announces it and on
// that command's context, and a command set within 64 KiB. Each row sends
// its PDUs and reads messages into the kinds of object it names until a read
// fails, which must be the read it names, answered by the abort it gives.
TEST(PDataRead, MessagesThatAreNotWhatTheirPDVsSayAbortTheAssociation) {
  enum Kind { Command, Data };
  const Bytes command = EightyByteCommandBytes();  // announces a data set
  Bytes commandAlone = command;                    // the same, announcing none
  commandAlone[commandAlone.size() - 2] = 0x01;
  const Bytes data = Element(0x0011, 0x1010, Pattern(40));
  const Bytes head(command.begin(), command.begin() + 40), tail(command.begin() + 40, command.end());
  struct Row {
    const char* Name;
    std::vector<std::vector<PDVBytes>> PDUs;  // 0 in an ID is the CT context, 1 the other one
    std::vector<Kind> Reads;                  // the last one fails
    const char* Abort;
  } rows[] = {
      {"fragments on two contexts", {{{0, 0x01, head}, {1, 0x03, tail}}}, {Command}, AbortUnexpectedParameter},
      {"command fragment then data fragment", {{{0, 0x01, head}, {0, 0x02, tail}}}, {Command}, AbortUnexpectedParameter},
      {"data set with no command set before it", {{{0, 0x02, data}}}, {Data}, AbortUnexpectedParameter},
      {"data set after a command announcing none", {{{0, 0x03, commandAlone}}, {{0, 0x02, data}}}, {Command, Command},
       AbortUnexpectedParameter},
      {"command set where the data set belongs", {{{0, 0x03, command}}, {{0, 0x03, command}}}, {Command, Data},
       AbortUnexpectedParameter},
      {"data set on another context than its command", {{{0, 0x03, command}}, {{1, 0x02, data}}}, {Command, Data},
       AbortUnexpectedParameter},
      // The data set is announced, but the caller takes a command set for it.
      {"command set read as a data set", {{{0, 0x03, commandAlone}}, {{0, 0x03, commandAlone}}}, {Command, Data},
       AbortUnexpectedParameter},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Association a;
    ASSERT_TRUE(a.Establish());
    for (const std::vector<PDVBytes>& pdvs : row.PDUs) {
      std::vector<PDVBytes> placed = pdvs;
      for (PDVBytes& pdv : placed) pdv.ID = pdv.ID ? a.OtherID : a.ID;
      ASSERT_TRUE(a.Peer.Send(PDataBytes(placed)));
    }
    for (size_t i = 0; i < row.Reads.size(); ++i) {
      DICOMCommandObject commandRead;
      DICOMDataObject dataRead;
      int read = row.Reads[i] == Command ? a.Service.Read(&commandRead) : a.Service.Read(&dataRead);
      EXPECT_EQ(i + 1 < row.Reads.size() ? 1 : 0, read) << "read " << i;
    }
    EXPECT_EQ(0, a.Service.Link.Connected);
    Bytes answer;
    ASSERT_TRUE(a.Peer.ReadExactly(10, answer));
    EXPECT_EQ(row.Abort, ToHex(answer));
    EXPECT_TRUE(a.Peer.WaitClosed());
  }
}

TEST(PDataRead, CommandSetThatNeverEndsIsAbortedAt64KiB) {
  Association a;
  ASSERT_TRUE(a.Establish());
  // Fragments of 16000 bytes, none marked last: the fifth passes 64 KiB.
  const Bytes fragment(16000, 0);
  int sent = 0;
  for (; sent < 10 && a.Peer.Send(PDataBytes({{a.ID, 0x01, fragment}})); ++sent) {
  }
  DICOMCommandObject read;
  EXPECT_EQ(0, a.Service.Read(&read));
  EXPECT_EQ(0, a.Service.Link.Connected);
  Bytes answer;
  ASSERT_TRUE(a.Peer.ReadExactly(10, answer));
  EXPECT_EQ(AbortByChoice, ToHex(answer));
}

TEST(PDataRead, ContextAndKindOfEachMessageAreTold) {
  Association a;
  ASSERT_TRUE(a.Establish());
  Bytes echo = EightyByteCommandBytes();
  echo[echo.size() - 2] = 0x01;  // no data set
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.OtherID, 0x03, echo}})));
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x03, EightyByteCommandBytes()}})));
  ASSERT_TRUE(a.Peer.Send(PDataBytes({{a.ID, 0x02, Element(0x0011, 0x1010, Pattern(8))}})));
  DICOMCommandObject first, second;
  DICOMDataObject data;
  ASSERT_EQ(1, a.Service.Read(&first));
  EXPECT_EQ(a.OtherID, a.Service.ReceivedContextID);
  EXPECT_EQ(1, a.Service.ReceivedCommand);
  ASSERT_EQ(1, a.Service.Read(&second));
  EXPECT_EQ(a.ID, a.Service.CommandContextID);
  ASSERT_EQ(1, a.Service.Read(&data));
  EXPECT_EQ(a.ID, a.Service.ReceivedContextID);
  EXPECT_EQ(0, a.Service.ReceivedCommand);
  EXPECT_EQ(a.ID, a.Service.CommandContextID);
}

TEST(PDataWrite, ResponseGoesOnTheContextItIsWrittenOn) {
  // Both contexts carry implicit VR little endian; the one named is used,
  // whatever the abstract syntax of the command.
  Association a;
  ASSERT_TRUE(a.Establish());
  EXPECT_EQ(1, a.Service.Write(EightyByteCommandOwned().get(), a.OtherID));
  Bytes pdu;
  ASSERT_TRUE(a.Peer.ReadPDU(pdu));
  ASSERT_GT(pdu.size(), 12u);
  EXPECT_EQ(a.OtherID, pdu[10]);
  EXPECT_EQ(0x03, pdu[11]);
  EXPECT_EQ(0, a.Service.Write(EightyByteCommandOwned().get(), static_cast<uint8_t>(a.OtherID + 2)))
      << "no accepted context has that ID";
  EXPECT_TRUE(a.Peer.Quiet(0.1));
}

TEST(PDataWrite, WriteToAConnectionThePeerResetSaysItFailed) {
  Association a;
  ASSERT_TRUE(a.Establish());
  a.Peer.Close();
  int written = 1;
  for (int i = 0; i < 50 && written; ++i) {
    std::unique_ptr<DICOMDataObject> data(DataSetHolding(Pattern(60000)));
    written = a.Service.Write(data.get(), UID(CTImageStorageUID));
  }
  EXPECT_EQ(0, written);
}

TEST(PDataRead, ConnectionLostInsideAPDUNeverYieldsAPartialMessage) {
  // A whole command set in one PDU, cut at every length: the peer sends the
  // first cut bytes and closes.
  const size_t wholeSize = 12 + EightyByteCommandBytes().size();
  for (size_t cut = 1; cut < wholeSize; ++cut) {
    SCOPED_TRACE(cut);
    Association a;
    ASSERT_TRUE(a.Establish());
    Bytes part = PDataBytes({{a.ID, 0x03, EightyByteCommandBytes()}});
    part.resize(cut);
    ASSERT_TRUE(a.Peer.Send(part));
    a.Peer.Close();
    DICOMCommandObject read;
    EXPECT_EQ(0, a.Service.Read(&read));
    EXPECT_EQ(0, a.Service.Link.Connected);
    EXPECT_EQ(nullptr, read.Pop()) << "nothing was decoded";
  }
}

}  // namespace

}  // namespace dimsekit
