// What the dicom servers answer, byte for byte, to a raw peer that proposes
// one class on several presentation contexts (one per transfer syntax, as
// several implementations do): every answer comes back on the context of
// its request, and a C-STORE answer says whether the data set is the one
// the request names (0000H), is not (A900H) or could not be decoded (C000H),
// carrying the request's Affected SOP Class and Instance UIDs. A C-STORE-RQ
// that announces no data set ends the association instead.
#include <gtest/gtest.h>

#include <map>

#include "tests/tool/robust_peer.h"

namespace dimsekit {

using namespace robust;

namespace {

const char* const MRImageStorageUID = "1.2.840.10008.5.1.4.1.1.4";
// 29 characters: padded to even length on the wire.
const char* const InstanceUID = "1.2.826.0.1.3680043.2.1143.77";
const int ServerExitSeenByShell = 10000 & 0xFF;

inline void Put16LE(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
inline void Put32LE(Bytes& out, uint32_t v) {
  Put16LE(out, v & 0xFFFF);
  Put16LE(out, v >> 16);
}

// One implicit VR little endian element; an odd value gets the pad byte.
Bytes Element(uint16_t group, uint16_t element, Bytes value, char pad = '\0') {
  if (value.size() % 2) value.push_back(static_cast<uint8_t>(pad));
  Bytes out;
  Put16LE(out, group);
  Put16LE(out, element);
  Put32LE(out, static_cast<uint32_t>(value.size()));
  return out + value;
}
Bytes Element(uint16_t group, uint16_t element, const std::string& text, char pad = '\0') {
  return Element(group, element, BytesOf(text), pad);
}
Bytes USElement(uint16_t element, uint16_t value) {
  Bytes number;
  Put16LE(number, value);
  return Element(0x0000, element, number);
}
// A command set behind its group length.
Bytes CommandSet(const Bytes& elements) {
  Bytes length;
  Put32LE(length, static_cast<uint32_t>(elements.size()));
  return Element(0x0000, 0x0000, length) + elements;
}

Bytes StoreRequest(uint16_t messageID, bool announcesDataSet) {
  return CommandSet(Element(0x0000, 0x0002, CTImageStorageUID) + USElement(0x0100, 0x0001) +
                    USElement(0x0110, messageID) + USElement(0x0700, 0x0000) +
                    USElement(0x0800, announcesDataSet ? 0x0000 : 0x0101) + Element(0x0000, 0x1000, InstanceUID));
}
Bytes EchoRequest(uint16_t messageID) {
  return CommandSet(Element(0x0000, 0x0002, VerificationUID) + USElement(0x0100, 0x0030) +
                    USElement(0x0110, messageID) + USElement(0x0800, 0x0101));
}

Bytes Image(const std::string& sopClass, const std::string& instance, char pad = '\0') {
  Bytes out;
  if (!sopClass.empty()) out += Element(0x0008, 0x0016, sopClass, pad);
  if (!instance.empty()) out += Element(0x0008, 0x0018, instance, pad);
  return out + Element(0x0010, 0x0010, "DOE^JOHN");
}

// The single PDV of an answer: its context and the elements it holds.
struct Answer {
  int Type = 0;       // PDU type
  int ContextID = 0;  // presentation context ID of the PDV
  int Header = 0;     // message control header
  std::map<uint32_t, Bytes> Elements;
  uint16_t US(uint16_t element) const {
    auto found = Elements.find(element);
    if (found == Elements.end() || found->second.size() != 2) return 0xFFFF;
    return static_cast<uint16_t>(uint8_t(found->second[0]) | (uint8_t(found->second[1]) << 8));
  }
  bool Has(uint16_t element) const { return Elements.count(element) != 0; }
};

uint32_t Get32LE(const Bytes& bytes, size_t at) {
  return uint8_t(bytes[at]) | (uint32_t(uint8_t(bytes[at + 1])) << 8) | (uint32_t(uint8_t(bytes[at + 2])) << 16) |
         (uint32_t(uint8_t(bytes[at + 3])) << 24);
}

bool ReadAnswer(LoopbackPeer& peer, Answer& answer) {
  Bytes pdu;
  if (!peer.ReadPDU(pdu)) return false;
  answer.Type = uint8_t(pdu[0]);
  if (answer.Type != 0x04 || pdu.size() < 12) return true;
  answer.ContextID = uint8_t(pdu[10]);
  answer.Header = uint8_t(pdu[11]);
  size_t end = 6 + 4 + ((size_t(uint8_t(pdu[6])) << 24) | (size_t(uint8_t(pdu[7])) << 16) |
                        (size_t(uint8_t(pdu[8])) << 8) | uint8_t(pdu[9]));
  for (size_t at = 12; at + 8 <= end && end <= pdu.size();) {
    uint32_t tag = Get32LE(pdu, at);
    uint32_t length = Get32LE(pdu, at + 4);
    if (at + 8 + length > end) break;
    answer.Elements[(tag >> 16) | (tag << 16)] = Slice(pdu, at + 8, length);
    at += 8 + length;
  }
  return true;
}

// Opens an association proposing each abstract syntax on the context ID
// beside it, all in implicit VR little endian.
bool Associate(LoopbackPeer& peer, int port, const std::vector<std::pair<uint8_t, const char*>>& contexts) {
  if (!peer.Connect(port)) return false;
  Bytes items = Item(0x10, ApplicationContextUID);
  for (const auto& context : contexts) items += ContextItem(context.first, context.second, {ImplicitLEUID});
  if (!peer.Send(AssociateRQ(items + UserInformationItem()))) return false;
  Bytes answer;
  return peer.ReadPDU(answer) && uint8_t(answer[0]) == 0x02;
}

void Release(LoopbackPeer& peer) {
  peer.Send(Pdu(0x05, Bytes(4, '\0')));
  Bytes reply;
  peer.ReadPDU(reply);
  peer.Close();
}

struct StoreCase {
  const char* Name;
  Bytes DataSet;
  uint16_t Status;
};

const StoreCase StoreCases[] = {
    {"the request's class and instance", Image(CTImageStorageUID, InstanceUID), 0x0000},
    {"an MR data set for a CT request", Image(MRImageStorageUID, InstanceUID), 0xA900},
    // An element claiming 65535 bytes in an 8-byte data set.
    {"a data set that does not decode", Hex("08 00 16 00 ff ff 00 00"), 0xC000},
    {"no SOP Class UID", Image("", InstanceUID), 0xA900},
    {"UIDs padded with spaces", Image(CTImageStorageUID, InstanceUID, ' '), 0x0000},
    {"another instance", Image(CTImageStorageUID, "1.2.826.0.1.3680043.2.1143.78"), 0xA900},
    {"no SOP Instance UID", Image(CTImageStorageUID, ""), 0xA900},
    {"the request's class and instance again", Image(CTImageStorageUID, InstanceUID), 0x0000},
};

class StoreAnswers : public testing::TestWithParam<const char*> {};

// Every case on one association, in turn on each of three contexts that
// all carry CT Image Storage: the association outlives every failure.
TEST_P(StoreAnswers, EachStoreIsAnsweredOnItsContextWithTheTruth) {
  DicomServer server;
  ASSERT_TRUE(server.Start({GetParam(), "-1"}));
  LoopbackPeer peer;
  // The third context first: it is the one a lookup by class never finds.
  const uint8_t contexts[] = {5, 1, 3};
  ASSERT_TRUE(Associate(peer, server.Port, {{1, CTImageStorageUID}, {3, CTImageStorageUID}, {5, CTImageStorageUID}}));
  uint16_t messageID = 100;
  size_t turn = 0;
  for (const StoreCase& store : StoreCases) {
    SCOPED_TRACE(store.Name);
    const uint8_t context = contexts[turn++ % 3];
    ASSERT_TRUE(peer.Send(PDataBytes(context, 0x03, StoreRequest(messageID, true))));
    ASSERT_TRUE(peer.Send(PDataBytes(context, 0x02, store.DataSet)));
    Answer answer;
    ASSERT_TRUE(ReadAnswer(peer, answer));
    ASSERT_EQ(answer.Type, 0x04);
    EXPECT_EQ(answer.ContextID, context);
    EXPECT_EQ(answer.Header, 0x03);
    EXPECT_EQ(answer.US(0x0100), 0x8001);
    EXPECT_EQ(answer.US(0x0110), messageID);
    EXPECT_EQ(answer.US(0x0120), messageID);
    EXPECT_EQ(answer.US(0x0800), 0x0101);
    EXPECT_EQ(answer.US(0x0900), store.Status);
    EXPECT_EQ(TextOf(answer.Elements[0x00000002]), std::string(CTImageStorageUID) + '\0');
    EXPECT_EQ(TextOf(answer.Elements[0x00001000]), std::string(InstanceUID) + '\0');
    ++messageID;
  }
  Release(peer);
  ASSERT_TRUE(server.Program.Wait(20));
  EXPECT_EQ(server.Program.ExitCode(), ServerExitSeenByShell);
}

INSTANTIATE_TEST_SUITE_P(Servers, StoreAnswers, testing::Values("-ss", "-sc"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[2] == 's' ? "StoreServer" : "CombinedServer");
                         });

// A C-STORE-RQ that announces no data set is not answered, and the echo
// behind it is not taken for its data set: the association is aborted, and
// the next one is served.
TEST_P(StoreAnswers, StoreWithoutDataSetAbortsTheAssociation) {
  DicomServer server;
  ASSERT_TRUE(server.Start({GetParam()}));
  {
    LoopbackPeer peer;
    ASSERT_TRUE(Associate(peer, server.Port, {{1, CTImageStorageUID}, {3, VerificationUID}}));
    ASSERT_TRUE(peer.Send(PDataBytes(1, 0x03, StoreRequest(71, false)) + PDataBytes(3, 0x03, EchoRequest(72))));
    Bytes received;
    EXPECT_TRUE(peer.ReadUntilClosed(received));
    // The abort may be lost to the reset of a close with our echo unread:
    // a close is as good as an abort. An answer is not.
    for (int type : PduTypes(received)) EXPECT_EQ(type, 0x07);
  }
  LoopbackPeer next;
  ASSERT_TRUE(Associate(next, server.Port, {{1, CTImageStorageUID}}));
  ASSERT_TRUE(next.Send(PDataBytes(1, 0x03, StoreRequest(73, true)) +
                        PDataBytes(1, 0x02, Image(CTImageStorageUID, InstanceUID))));
  Answer answer;
  ASSERT_TRUE(ReadAnswer(next, answer));
  EXPECT_EQ(answer.US(0x0120), 73);
  EXPECT_EQ(answer.US(0x0900), 0x0000);
  Release(next);
}

class EchoAnswers : public testing::TestWithParam<const char*> {};

// Verification proposed on two contexts: the echo sent on the second is
// answered on the second.
TEST_P(EchoAnswers, EchoIsAnsweredOnTheContextOfItsRequest) {
  DicomServer server;
  ASSERT_TRUE(server.Start({GetParam(), "-1"}));
  LoopbackPeer peer;
  ASSERT_TRUE(Associate(peer, server.Port, {{7, VerificationUID}, {9, VerificationUID}}));
  ASSERT_TRUE(peer.Send(PDataBytes(9, 0x03, EchoRequest(61))));
  Answer answer;
  ASSERT_TRUE(ReadAnswer(peer, answer));
  ASSERT_EQ(answer.Type, 0x04);
  EXPECT_EQ(answer.ContextID, 9);
  EXPECT_EQ(answer.US(0x0100), 0x8030);
  EXPECT_EQ(answer.US(0x0120), 61);
  EXPECT_EQ(answer.US(0x0900), 0x0000);
  Release(peer);
  ASSERT_TRUE(server.Program.Wait(20));
}

INSTANTIATE_TEST_SUITE_P(Servers, EchoAnswers, testing::Values("-se", "-sc"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[2] == 'e' ? "EchoServer" : "CombinedServer");
                         });

}  // namespace

}  // namespace dimsekit
