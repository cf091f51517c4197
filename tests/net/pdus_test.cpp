// Association-control PDUs: exact bytes, titles, readers that take exactly
// one PDU, and systematic damage to good vectors.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/net/wire_vectors.h"
#include <dimsekit/net/associate_pdus.h>
#include <dimsekit/net/release_abort_pdus.h>

namespace dimsekit {

using namespace wire;

namespace {

void BuildEchoRequest(AAssociateRQ& request) {
  request.SetCalledAETitle("PEER");
  request.SetCallingAETitle("ME");
  request.ApplicationContext.Set("1.2.840.10008.3.1.1.1");
  PresentationContext context(AbstractSyntax("1.2.840.10008.1.1"));
  context.PresentationContextID = 1;
  TransferSyntax implicit("1.2.840.10008.1.2");
  context.AddTransferSyntax(implicit);
  request.AddPresentationContext(context);
  request.UserInfo.MaximumLength.Set(16384);
  request.UserInfo.ImplementationClassUID.Set(TestClassUID);
}

void BuildEchoAcceptance(AAssociateAC& acceptance) {
  acceptance.SetCalledAETitle("PEER");
  acceptance.SetCallingAETitle("ME");
  acceptance.ApplicationContext.Set("1.2.840.10008.3.1.1.1");
  PresentationContextAccept answer;
  answer.PresentationContextID = 1;
  answer.Result = ContextAcceptance;
  answer.TransferItem.Set("1.2.840.10008.1.2");
  acceptance.AddPresentationContextAccept(answer);
  acceptance.UserInfo.MaximumLength.Set(16384);
  acceptance.UserInfo.ImplementationClassUID.Set(TestClassUID);
}

AAssociateRJ Reject(uint8_t result, uint8_t source, uint8_t reason) {
  AAssociateRJ reject;
  reject.Result = result;
  reject.Source = source;
  reject.Reason = reason;
  return reject;
}

// The A-ASSOCIATE-RQ vector with its user information replaced by info.
Bytes EchoRequestWithUserInformation(const Bytes& info) {
  Bytes pdu = Hex("01 00 00 00 00 00") + AssociateFixedPart() + DICOMApplicationContextItem() +
              VerificationContextItem() + info;
  uint32_t length = static_cast<uint32_t>(pdu.size() - 6);
  pdu[4] = static_cast<uint8_t>(length >> 8);
  pdu[5] = static_cast<uint8_t>(length);
  return pdu;
}

}  // namespace

TEST(AssociatePDUs, TitlesAreSpacePaddedAndCutAt16) {
  AAssociateRQ request;
  EXPECT_EQ(std::string(16, ' '), request.CalledAETitle);
  request.SetCalledAETitle("STORESCP");
  EXPECT_EQ("STORESCP        ", std::string(request.CalledAETitle));
  request.SetCalledAETitle("A_TWENTY_CHAR_TITLE!");
  EXPECT_EQ("A_TWENTY_CHAR_TI", std::string(request.CalledAETitle));
  request.SetCalledAETitle("ECHO123");
  EXPECT_EQ("ECHO123         ", std::string(request.CalledAETitle));
  EXPECT_EQ(0, request.CalledAETitle[16]);
}

TEST(AssociatePDUs, WriteProducesExactBytesAndReadingThemBackKeepsEveryField) {
  const LayoutRow rows[] = {
      {"A-ASSOCIATE-RQ for verification, 189 bytes",
       [](uint32_t& size) {
         AAssociateRQ request;
         BuildEchoRequest(request);
         size = request.Size();
         EXPECT_EQ(183u, request.Length);
         return Written(request);
       },
       ReadThenWritten<AAssociateRQ>, EchoAssociateRQ()},
      {"A-ASSOCIATE-AC for verification",
       [](uint32_t& size) {
         AAssociateAC acceptance;
         BuildEchoAcceptance(acceptance);
         size = acceptance.Size();
         return Written(acceptance);
       },
       ReadThenWritten<AAssociateAC>, EchoAssociateAC()},
      {"reject: permanent, by user, called title not recognized",
       [](uint32_t& size) {
         AAssociateRJ reject = Reject(1, 1, 7);
         size = reject.Size();
         return Written(reject);
       },
       ReadThenWritten<AAssociateRJ>, Hex("03 00 00 00 00 04 00 01 01 07")},
      {"reject: permanent, by user, calling title not recognized",
       [](uint32_t& size) {
         AAssociateRJ reject = Reject(1, 1, 3);
         size = reject.Size();
         return Written(reject);
       },
       ReadThenWritten<AAssociateRJ>, Hex("03 00 00 00 00 04 00 01 01 03")},
      {"reject with defaults",
       [](uint32_t& size) {
         AAssociateRJ reject;
         size = reject.Size();
         return Written(reject);
       },
       ReadThenWritten<AAssociateRJ>, Hex("03 00 00 00 00 04 00 01 03 01")},
      {"abort with defaults",
       [](uint32_t& size) {
         AAbortRQ abort;
         size = abort.Size();
         return Written(abort);
       },
       ReadThenWritten<AAbortRQ>, DefaultAbort()},
      {"release request",
       [](uint32_t& size) {
         AReleaseRQ release;
         size = release.Size();
         return Written(release);
       },
       ReadThenWritten<AReleaseRQ>, Hex("05 00 00 00 00 04 00 00 00 00")},
      {"release reply",
       [](uint32_t& size) {
         AReleaseRP release;
         size = release.Size();
         return Written(release);
       },
       ReadThenWritten<AReleaseRP>, Hex("06 00 00 00 00 04 00 00 00 00")},
  };
  CheckLayouts(rows);
}

TEST(AssociatePDUs, RequestIsSentInPiecesOnePerItem) {
  AAssociateRQ request;
  BuildEchoRequest(request);
  CaptureBuffer capture(BigEndian);
  request.Write(capture);
  // Header, application context, context with its abstract syntax, the
  // transfer syntax, user information header, maximum length, class UID,
  // version name.
  EXPECT_EQ(8, capture.Sends);
  EXPECT_EQ(0u, capture.PendingOut);
}

TEST(AssociatePDUs, ReadBackGivesTheFieldsAndTakesExactlyOnePDU) {
  {
    auto source = Source(EchoAssociateRQ() + DefaultAbort());
    AAssociateRQ request;
    EXPECT_EQ(1, request.Read(*source));
    EXPECT_EQ(AAssociateRQType, request.PDUType);
    EXPECT_EQ(183u, request.Length);
    EXPECT_EQ(1, request.ProtocolVersion);
    EXPECT_EQ("PEER            ", std::string(request.CalledAETitle));
    EXPECT_EQ("ME              ", std::string(request.CallingAETitle));
    EXPECT_STREQ("1.2.840.10008.3.1.1.1", request.ApplicationContext.UID.GetBuffer());
    ASSERT_EQ(1u, request.ProposedContextItems.GetSize());
    PresentationContext& context = request.ProposedContextItems.Get(0);
    EXPECT_EQ(1, context.PresentationContextID);
    EXPECT_STREQ("1.2.840.10008.1.1", context.AbstractItem.UID.GetBuffer());
    ASSERT_EQ(1u, context.TransferItems.GetSize());
    EXPECT_STREQ("1.2.840.10008.1.2", context.TransferItems.Get(0).UID.GetBuffer());
    EXPECT_EQ(16384u, request.UserInfo.MaximumLength.Get());
    EXPECT_STREQ(TestClassUID, request.UserInfo.ImplementationClassUID.UID.GetBuffer());
    EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
    // Written again, it is the same PDU.
    EXPECT_EQ(ToHex(EchoAssociateRQ()), ToHex(Written(request)));
  }
  {
    auto source = Source(EchoAssociateAC() + DefaultAbort());
    AAssociateAC acceptance;
    EXPECT_EQ(1, acceptance.Read(*source));
    ASSERT_EQ(1u, acceptance.AcceptContextItems.GetSize());
    PresentationContextAccept& answer = acceptance.AcceptContextItems.Get(0);
    EXPECT_EQ(1, answer.PresentationContextID);
    EXPECT_EQ(ContextAcceptance, answer.Result);
    EXPECT_EQ(25, answer.Length);
    EXPECT_STREQ("1.2.840.10008.1.2", answer.TransferItem.UID.GetBuffer());
    EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
    EXPECT_EQ(ToHex(EchoAssociateAC()), ToHex(Written(acceptance)));
  }
  {
    auto source = Source(Hex("03 00 00 00 00 04 00 02 01 07") + DefaultAbort());
    AAssociateRJ reject;
    EXPECT_EQ(1, reject.Read(*source));
    EXPECT_EQ(2, reject.Result);
    EXPECT_EQ(1, reject.Source);
    EXPECT_EQ(7, reject.Reason);
    AAbortRQ abort;
    EXPECT_EQ(1, abort.Read(*source));
    EXPECT_EQ(0, abort.Source);
    EXPECT_EQ(0, abort.Reason);
  }
}

TEST(AssociatePDUs, RequestReadIntoAnEarlierRequestHoldsOnlyTheNewContexts) {
  AAssociateRQ request;
  BuildEchoRequest(request);
  PresentationContext other(AbstractSyntax("1.2.840.10008.5.1.4.1.1.7"));
  request.AddPresentationContext(other);
  request.AddPresentationContext(other);
  request.UserInfo.SetRole(RoleSelection(UID("1.2.3"), 0, 1));
  auto source = Source(EchoAssociateRQ());
  EXPECT_EQ(1, request.Read(*source));
  ASSERT_EQ(1u, request.ProposedContextItems.GetSize());
  EXPECT_STREQ("1.2.840.10008.1.1", request.ProposedContextItems.Get(0).AbstractItem.UID.GetBuffer());
  EXPECT_EQ(0u, request.UserInfo.RoleSelections.size());
}

TEST(AssociatePDUs, UnlistedItemTypeEndsTheReadAtTheEndOfThePDU) {
  // An item of type 60H before the user information.
  Bytes unlisted = Hex("60 00 00 03 01 02 03");
  Bytes pdu = EchoRequestWithUserInformation(unlisted + TestUserInformationItem());
  auto source = Source(pdu + DefaultAbort());
  AAssociateRQ request;
  EXPECT_EQ(0, request.Read(*source));
  EXPECT_EQ(1u, request.ProposedContextItems.GetSize());  // what came before is kept
  EXPECT_EQ(0u, request.UserInfo.MaximumLength.Get());    // the user information stays at its defaults
  EXPECT_EQ(0u, request.UserInfo.ImplementationClassUID.UID.Length);
  EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
  EXPECT_EQ(0, source->ReadFailed);

  // A proposal (20H) is not an item of an acceptance.
  Bytes misplaced = Hex("02 00 00 00 00 d4") + AssociateFixedPart() + DICOMApplicationContextItem() +
                    AcceptedContextItem() + VerificationContextItem() + TestUserInformationItem();
  auto acSource = Source(misplaced + DefaultAbort());
  AAssociateAC acceptance;
  EXPECT_EQ(0, acceptance.Read(*acSource));
  EXPECT_EQ(1u, acceptance.AcceptContextItems.GetSize());
  EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*acSource)));
}

TEST(AssociatePDUs, RoleSelectionAndAsynchronousWindowAfterTheVersionNameAreConsumedExactly) {
  Bytes info = Hex("50 00 00 3f  51 00 00 04 00 00 40 00  52 00 00 14 '1.2.999.7.4112.2.586'"
                   "  55 00 00 04 'TEST'  54 00 00 0b 00 07 '1.2.3.4' 01 01  53 00 00 04 00 05 00 05");
  auto source = Source(EchoRequestWithUserInformation(info) + DefaultAbort());
  AAssociateRQ request;
  EXPECT_EQ(1, request.Read(*source));
  EXPECT_STREQ("TEST", request.UserInfo.ImplementationVersionName.UID.GetBuffer());
  ASSERT_EQ(1u, request.UserInfo.RoleSelections.size());
  EXPECT_STREQ("1.2.3.4", request.UserInfo.RoleSelections[0].UID.GetBuffer());
  EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));

  // Sent back, the PDU holds the three sub-items and the role selection (the
  // asynchronous operations window is not kept), and its length says so.
  Bytes written = Written(request);
  EXPECT_EQ(written.size() - 6, request.Length);
  EXPECT_EQ(ToHex(EchoRequestWithUserInformation(Hex("50 00 00 37  51 00 00 04 00 00 40 00"
                                                    "  52 00 00 14 '1.2.999.7.4112.2.586'"
                                                    "  54 00 00 0b 00 07 '1.2.3.4' 01 01  55 00 00 04 'TEST'"))),
            ToHex(written));
}

TEST(AssociatePDUs, TooLongUIDInsideARequestIsCutAndReported) {
  std::string long70(70, '9');
  Bytes context = Hex("20 00 00 5f 01 00 00 00") + VerificationAbstractItem() + Hex("40 00 00 46 '" + long70 + "'");
  Bytes pdu = Hex("01 00 00 00 00 00") + AssociateFixedPart() + DICOMApplicationContextItem() + context +
              TestUserInformationItem();
  pdu[5] = static_cast<uint8_t>(pdu.size() - 6);
  auto source = Source(pdu + DefaultAbort());
  AAssociateRQ request;
  EXPECT_EQ(0, request.Read(*source));
  ASSERT_EQ(1u, request.ProposedContextItems.GetSize());
  EXPECT_EQ(64u, request.ProposedContextItems.Get(0).TransferItems.Get(0).UID.Length);
  EXPECT_EQ(16384u, request.UserInfo.MaximumLength.Get());  // read on past it
  EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
}

// Cutting a good PDU anywhere ends its reader with 0 and says the link ended;
// nothing is read past the end.
TEST(AssociatePDUs, PDUCutAtEveryLengthFailsAsABrokenLink) {
  struct Row {
    const char* Name;
    Bytes PDU;
    std::function<int(Buffer&)> ReadIt;
  };
  const Row rows[] = {
      {"A-ASSOCIATE-RQ", EchoAssociateRQ(), [](Buffer& b) { AAssociateRQ r; return r.Read(b); }},
      {"A-ASSOCIATE-AC", EchoAssociateAC(), [](Buffer& b) { AAssociateAC r; return r.Read(b); }},
      {"A-ASSOCIATE-RJ", Hex("03 00 00 00 00 04 00 01 01 07"), [](Buffer& b) { AAssociateRJ r; return r.Read(b); }},
      {"A-RELEASE-RQ", Hex("05 00 00 00 00 04 00 00 00 00"), [](Buffer& b) { AReleaseRQ r; return r.Read(b); }},
      {"A-RELEASE-RP", Hex("06 00 00 00 00 04 00 00 00 00"), [](Buffer& b) { AReleaseRP r; return r.Read(b); }},
      {"A-ABORT", DefaultAbort(), [](Buffer& b) { AAbortRQ r; return r.Read(b); }},
  };
  for (const Row& row : rows) {
    for (size_t cut = 0; cut < row.PDU.size(); ++cut) {
      SCOPED_TRACE(std::string(row.Name) + " cut at " + std::to_string(cut));
      auto source = Source(Bytes(row.PDU.begin(), row.PDU.begin() + cut));
      EXPECT_EQ(0, row.ReadIt(*source));
      EXPECT_EQ(1, source->ReadFailed);
    }
  }
}

// Raising a length field by one inside a request makes the read fail, and
// the reader still takes exactly the PDU's own bytes, so the next PDU is
// intact. The maximum length sub-item's length is not consulted at all.
TEST(AssociatePDUs, ItemLengthRaisedByOneFailsAndLeavesTheNextPDUIntact) {
  struct Row {
    const char* Field;
    size_t Offset;  // low byte of the big-endian length
    int Expected;
  };
  // Offsets in the 189-byte request: PDU header 6, fixed part 68, then
  // application context at 74, presentation context at 99 (abstract syntax
  // at 107, transfer syntax at 128), user information at 149 (maximum length
  // at 153, class UID at 161, version name at 185).
  const Row rows[] = {
      {"application context", 74 + 3, 0}, {"presentation context", 99 + 3, 0},
      {"abstract syntax", 107 + 3, 0},     {"transfer syntax", 128 + 3, 0},
      {"user information", 149 + 3, 0},    {"maximum length (not consulted)", 153 + 3, 1},
      {"implementation class UID", 161 + 3, 0}, {"version name", 185 + 3, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Field);
    Bytes pdu = EchoAssociateRQ();
    ++pdu[row.Offset];
    auto source = Source(pdu + DefaultAbort());
    AAssociateRQ request;
    EXPECT_EQ(row.Expected, request.Read(*source));
    EXPECT_EQ(0, source->ReadFailed);
    AAbortRQ next;
    EXPECT_EQ(1, next.Read(*source));
    EXPECT_EQ(AAbortRQType, next.PDUType);
    EXPECT_EQ(0u, source->PendingIn);
  }
  // A PDU length raised by one takes the first byte of what follows as its
  // own and reads as a malformed PDU (the trailing byte is an unlisted item).
  Bytes pdu = EchoAssociateRQ();
  ++pdu[5];
  auto source = Source(pdu + DefaultAbort());
  AAssociateRQ request;
  EXPECT_EQ(0, request.Read(*source));
  EXPECT_EQ(DefaultAbort().size() - 1, source->PendingIn);
}

TEST(AssociatePDUs, EveryByteDamagedEndsInADefinedResult) {
  // Each byte of the request in turn set to FFH: the reader returns 0 or 1
  // and, whatever it made of the items, takes exactly the PDU's bytes
  // (the PDU length field aside).
  Bytes good = EchoAssociateRQ();
  for (size_t at = 6; at < good.size(); ++at) {
    SCOPED_TRACE(at);
    Bytes pdu = good;
    pdu[at] = 0xFF;
    auto source = Source(pdu + DefaultAbort());
    AAssociateRQ request;
    int result = request.Read(*source);
    EXPECT_TRUE(result == 0 || result == 1);
    EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
  }
}

TEST(AssociatePDUs, HugePDULengthIsTakenAsABrokenLinkWithoutReadingIt) {
  // Claims 2 MiB: no request is that long, so nothing more is read or held.
  Bytes fixed = AssociateFixedPart();
  auto source = Source(Hex("01 00 00 20 00 00") + fixed);
  AAssociateRQ request;
  EXPECT_EQ(0, request.Read(*source));
  EXPECT_EQ(1, source->ReadFailed);
  EXPECT_EQ(fixed.size(), source->PendingIn);
}

}  // namespace dimsekit
