// Association items: exact bytes written, fields read back, lengths, the
// unique-number draws, and received items that do not fit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/net/wire_vectors.h"
#include "tests/support/pdu_bytes.h"
#include <dimsekit/model/unique_number.h>
#include <dimsekit/net/items.h>

namespace dimsekit {

using namespace wire;

namespace {

// Gives the layout and read tests one fixed context. It writes as 50 bytes: 8 for the header with
// the ID, then two sub-items of 21 bytes, each a 4-byte header and a UID of 17 characters.
PresentationContext VerificationContext() {
  PresentationContext context(AbstractSyntax("1.2.840.10008.1.1"));
  // Construction draws an ID from the shared counter, so it is overwritten here. Without this the
  // bytes would depend on what drew numbers before.
  context.PresentationContextID = 1;
  TransferSyntax implicit("1.2.840.10008.1.2");
  context.AddTransferSyntax(implicit);
  return context;
}

// The version name is deliberately not set, which makes this the case of an empty name; the read
// test expects its length to come back as 0.
UserInformation TestUserInformation() {
  UserInformation info;
  info.MaximumLength.Set(16384);
  info.ImplementationClassUID.Set(TestClassUID);
  return info;
}

// Builds one table row for CheckLayouts out of a way to make a record and the bytes it must give.
// Callers have to name Record themselves, because it can't be deduced from a lambda or a plain
// function passed as a std::function.
template <class Record>
LayoutRow Row(const char* name, std::function<Record()> make, const Bytes& expected) {
  return {name,
          [make](uint32_t& size) {
            // A new record is made on each call, and its size is taken before it is written, so
            // the size reported is that of a record no write has touched yet.
            Record record = make();
            size = record.Size();
            return Written(record);
          },
          ReadThenWritten<Record>, expected};
}

}  // namespace

TEST(Items, WriteProducesExactBytesAndReadingThemBackKeepsEveryField) {
  const LayoutRow rows[] = {
      Row<TransferSyntax>("transfer syntax, 21 bytes", [] { return TransferSyntax("1.2.840.10008.1.2"); },
                          ImplicitTransferSyntaxItem()),
      Row<ApplicationContext>("application context", [] { return ApplicationContext("1.2.840.10008.3.1.1.1"); },
                              DICOMApplicationContextItem()),
      Row<PresentationContext>("presentation context, 50 bytes", VerificationContext, VerificationContextItem()),
      Row<UserInformation>("user information with empty version name, 40 bytes", TestUserInformation,
                           TestUserInformationItem()),
      Row<PresentationContextAccept>("presentation context answer",
                                     [] {
                                       // Both the ID and the result need setting: a new answer
                                       // draws its ID from the counter and starts out as
                                       // ContextNoReason.
                                       PresentationContextAccept answer;
                                       answer.PresentationContextID = 1;
                                       answer.Result = ContextAcceptance;
                                       answer.TransferItem.Set("1.2.840.10008.1.2");
                                       return answer;
                                     },
                                     AcceptedContextItem()),
      Row<MaximumLength>("maximum length",
                         [] {
                           MaximumLength maximum;
                           // Four different bytes, so that a wrong byte order shows: the value
                           // must go out as 12 34 56 78.
                           maximum.Set(0x12345678);
                           return maximum;
                         },
                         Hex("51 00 00 04 12 34 56 78")),
      Row<RoleSelection>("role selection",
                         [] {
                           RoleSelection role;
                           role.UID.Set("1.2.3");
                           // The two roles differ so that swapping them would change the bytes.
                           // The item length 9 is 2 for the UID length, 5 for the text and 2 for
                           // the roles.
                           role.SCURole = 1;
                           role.SCPRole = 0;
                           return role;
                         },
                         Hex("54 00 00 09 00 05 '1.2.3' 01 00")),
      Row<ImplementationVersionName>("version name", [] { return ImplementationVersionName("1.4.16/WIN32"); },
                                     Hex("55 00 00 0c '1.4.16/WIN32'")),
  };
  CheckLayouts(rows);
}

// In each block an abort PDU follows the item in the source. Finding exactly that PDU left over
// proves that Read took neither a byte too few nor one too many.
TEST(Items, ReadBackGivesTheFieldsAndTakesExactlyTheItem) {
  {
    auto source = Source(VerificationContextItem() + DefaultAbort());
    PresentationContext context;
    EXPECT_EQ(1, context.Read(*source));
    EXPECT_EQ(1, context.PresentationContextID);
    // Length leaves out the item's own first 4 bytes: 4 for the ID and the bytes after it, plus 21
    // and 21 for the sub-items, is 46 of the 50 bytes.
    EXPECT_EQ(46, context.Length);
    EXPECT_STREQ("1.2.840.10008.1.1", context.AbstractItem.UID.GetBuffer());
    ASSERT_EQ(1u, context.TransferItems.GetSize());
    EXPECT_STREQ("1.2.840.10008.1.2", context.TransferItems.Get(0).UID.GetBuffer());
    EXPECT_EQ(17u, context.TransferItems.Get(0).UID.Length);
    EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
  }
  {
    auto source = Source(TestUserInformationItem() + DefaultAbort());
    UserInformation info;
    EXPECT_EQ(1, info.Read(*source));
    EXPECT_EQ(16384u, info.MaximumLength.Get());
    EXPECT_STREQ(TestClassUID, info.ImplementationClassUID.UID.GetBuffer());
    EXPECT_EQ(0u, info.ImplementationVersionName.UID.Length);
    EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
  }
  {
    auto source = Source(AcceptedContextItem() + DefaultAbort());
    PresentationContextAccept answer;
    EXPECT_EQ(1, answer.Read(*source));
    EXPECT_EQ(1, answer.PresentationContextID);
    EXPECT_EQ(ContextAcceptance, answer.Result);
    EXPECT_STREQ("1.2.840.10008.1.2", answer.TransferItem.UID.GetBuffer());
    EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
  }
}

// The item length 0x12 is 18: 17 characters and the padding NUL. Length keeps the 18, yet
// comparing with a UID built from the 17 characters still finds them equal.
TEST(Items, UIDPaddedWithNulKeepsTheReceivedCount) {
  auto source = Source(Hex("40 00 00 12 '1.2.840.10008.1.2' 00"));
  TransferSyntax syntax;
  EXPECT_EQ(1, syntax.Read(*source));
  EXPECT_EQ(18u, syntax.UID.Length);
  EXPECT_TRUE(syntax.UID == dimsekit::UID("1.2.840.10008.1.2"));
}

TEST(Items, PresentationContextWithoutTransferSyntaxSendsHeaderAndAbstractSyntaxOnly) {
  PresentationContext context(AbstractSyntax("1.2.840.10008.1.1"));
  context.PresentationContextID = 3;
  // 8 bytes of header and ID plus the 21-byte abstract syntax item. The length on the wire is 4
  // less, 25 or 0x19.
  EXPECT_EQ(29u, context.Size());
  CaptureBuffer capture(BigEndian);
  // The 0 does not mean that nothing went out: the header and the abstract syntax are in the
  // capture by then. A caller has to look at the result.
  EXPECT_EQ(0, context.Write(capture));
  EXPECT_EQ(ToHex(Hex("20 00 00 19 03 00 00 00") + VerificationAbstractItem()), ToHex(capture.Sent));
}

TEST(Items, PresentationContextDrawsOddIDsAndTheAnswerDrawsPlainly) {
  // The counter is shared by the whole process, so it is set first. The checks below also depend
  // on the order in which the objects are constructed, as each one moves it on.
  SetUniqueNumber(4);
  PresentationContext first;
  PresentationContext second;
  EXPECT_EQ(5, first.PresentationContextID);
  EXPECT_EQ(7, second.PresentationContextID);
  // Two contexts took the counter from 4 to 8, using 5 and 7 and passing over the even numbers.
  // Peeking does not use a number up: the next plain draw after a peek of 10 is 10.
  EXPECT_EQ(8u, PeekUniqueNumber());

  // A copy draws too, then takes the original's ID.
  PresentationContext copy(first);
  EXPECT_EQ(5, copy.PresentationContextID);
  EXPECT_EQ(10u, PeekUniqueNumber());

  PresentationContextAccept answer;
  // An answer takes the next number even when it is even, and moves the counter by one only.
  EXPECT_EQ(10, answer.PresentationContextID);
  EXPECT_EQ(ContextNoReason, answer.Result);
  EXPECT_EQ(11u, PeekUniqueNumber());

  // The ID is the low 8 bits of the counter.
  SetUniqueNumber(0x1FF);
  // 0x1FF is 511, already odd, so it is drawn as it is and its low byte, 255, becomes the ID.
  PresentationContext wrapped;
  EXPECT_EQ(0xFF, wrapped.PresentationContextID);
}

TEST(Items, CopiedPresentationContextOwnsItsTransferSyntaxes) {
  std::unique_ptr<PresentationContext> original(new PresentationContext(VerificationContext()));
  TransferSyntax explicitLittle("1.2.840.10008.1.2.1");
  original->AddTransferSyntax(explicitLittle);
  PresentationContext copy(*original);
  // The original goes away before the copy is looked at, so a copy that merely pointed at the
  // original's list would be caught here.
  original.reset();
  ASSERT_EQ(2u, copy.TransferItems.GetSize());
  EXPECT_STREQ("1.2.840.10008.1.2.1", copy.TransferItems.Get(1).UID.GetBuffer());
  PresentationContext assigned;
  assigned = copy;
  // Removing from the assigned context must leave the list it was assigned from at two entries;
  // assignment has to copy the list just as the copy constructor does.
  assigned.TransferItems.RemoveAt(0);
  EXPECT_EQ(2u, copy.TransferItems.GetSize());
}

TEST(Items, PresentationContextWhoseSubItemsOverrunItsLengthFails) {
  // Length 45, one byte short of the two sub-items it holds.
  Bytes item = VerificationContextItem();
  // Byte 3 is the low byte of the item length, changed from 46 (0x2e) to 45.
  item[3] = 0x2d;
  auto source = Source(item + DefaultAbort());
  PresentationContext context;
  EXPECT_EQ(0, context.Read(*source));
  // Even though the read fails, the last sub-item is taken whole, one byte past the stated length,
  // so the stream stands at the abort PDU.
  EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
}

TEST(Items, UserInformationSkipsTheRestAfterAnAsynchronousOperationsWindow) {
  // Maximum length, class UID, asynchronous operations window (53H), then
  // the version name, which is lost with the rest of the item.
  Bytes item = Hex("50 00 00 29  51 00 00 04 00 00 40 00  52 00 00 05 '1.2.3'  53 00 00 04 00 01 00 01"
                   "  55 00 00 0c '1.4.16/WIN32'");
  // The item length 0x29 is 41: 8 for the maximum length, 9 for the class UID, 8 for the window
  // and 16 for the version name.
  auto source = Source(item + DefaultAbort());
  UserInformation info;
  // The result is 0, but the fields read before the window stay filled in.
  EXPECT_EQ(0, info.Read(*source));
  EXPECT_EQ(16384u, info.MaximumLength.Get());
  EXPECT_STREQ("1.2.3", info.ImplementationClassUID.UID.GetBuffer());
  EXPECT_EQ(0u, info.ImplementationVersionName.UID.Length);
  EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
  // ReadFailed stays 0 because the source did not run out. This is what tells an item that was not
  // understood from a connection that ended inside one.
  EXPECT_EQ(0, source->ReadFailed);
}

TEST(Items, UserInformationKeepsEveryRoleSelectionOnePerClassAndWritesThemBack) {
  // Three role items: 1.2.3, 1.2.3.4, and 1.2.3 again, which replaces the first.
  Bytes item = Hex("50 00 00 39  51 00 00 04 00 00 40 00  54 00 00 09 00 05 '1.2.3' 01 00"
                   "  54 00 00 0b 00 07 '1.2.3.4' 00 01  54 00 00 09 00 05 '1.2.3' 01 01  55 00 00 04 'TEST'");
  auto source = Source(item + DefaultAbort());
  UserInformation info;
  EXPECT_EQ(1, info.Read(*source));
  // Three items leave two entries: the repeated class takes over the first one's place in the
  // list, and its roles 1 and 1 replace 1 and 0.
  ASSERT_EQ(2u, info.RoleSelections.size());
  EXPECT_STREQ("1.2.3", info.RoleSelections[0].UID.GetBuffer());
  EXPECT_EQ(1, info.RoleSelections[0].SCURole);
  EXPECT_EQ(1, info.RoleSelections[0].SCPRole);
  EXPECT_STREQ("1.2.3.4", info.RoleSelections[1].UID.GetBuffer());
  EXPECT_EQ(0, info.RoleSelections[1].SCURole);
  EXPECT_EQ(1, info.RoleSelections[1].SCPRole);
  ASSERT_NE(nullptr, info.FindRole(UID("1.2.3.4")));
  // A class without a role item gives a null pointer, which callers must check for.
  EXPECT_EQ(nullptr, info.FindRole(UID("1.2.3.5")));
  EXPECT_STREQ("TEST", info.ImplementationVersionName.UID.GetBuffer());
  EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
  // Written back: maximum length, class UID, the roles in order, version name.
  uint32_t size = info.Size();
  // No class UID was received, so it is written as an empty item, 52 00 00 00. The new length is 8
  // + 4 + 13 + 15 + 8 = 48, or 0x30.
  Bytes written = Written(info);
  EXPECT_EQ(size, written.size());
  EXPECT_EQ(ToHex(Hex("50 00 00 30  51 00 00 04 00 00 40 00  52 00 00 00"
                      "  54 00 00 09 00 05 '1.2.3' 01 01  54 00 00 0b 00 07 '1.2.3.4' 00 01  55 00 00 04 'TEST'")),
            ToHex(written));
}

TEST(Items, RoleSelectionsPastTheLimitAreReadPastAndNotKept) {
  // 200 items of distinct classes "1.2.N": 128 are kept, the stream ends
  // right after the item all the same.
  Bytes roles;
  // Starting at 100 keeps every number at three digits, so the fixed lengths 0b and 07 in the text
  // hold for all the items.
  for (int n = 100; n < 300; ++n) roles = roles + Hex("54 00 00 0b 00 07 '1.2." + std::to_string(n) + "' 00 01");
  Bytes item = Hex("50 00");
  // The length covers the 8-byte maximum length item, 200 role items of 15 bytes and the 8-byte
  // version name item: 3016.
  Put16(item, static_cast<uint16_t>(8 + roles.size() + 8));
  item = item + Hex("51 00 00 04 00 00 40 00") + roles + Hex("55 00 00 04 'TEST'");
  auto source = Source(item + DefaultAbort());
  UserInformation info;
  // Dropping the surplus roles is not a failure: the read still returns 1, and the version name
  // behind them is read.
  EXPECT_EQ(1, info.Read(*source));
  ASSERT_EQ(MaximumRoleSelections, info.RoleSelections.size());
  // The first 128 are kept, not the last: counting from 100, the 128th is 227.
  EXPECT_STREQ("1.2.227", info.RoleSelections.back().UID.GetBuffer());
  EXPECT_STREQ("TEST", info.ImplementationVersionName.UID.GetBuffer());
  EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
}

TEST(Items, RoleSelectionBuiltForAClassIsTheExactSubItem) {
  // CT Image Storage, requester as SCP only: how a C-GET user asks for its images.
  RoleSelection role(UID("1.2.840.10008.5.1.4.1.1.2"), 0, 1);
  // 4 bytes of header, 2 for the UID length, 25 characters and 2 role bytes make 33; the item
  // length is 29, or 0x1d.
  EXPECT_EQ(33u, role.Size());
  EXPECT_EQ(ToHex(Hex("54 00 00 1d 00 19 '1.2.840.10008.5.1.4.1.1.2' 00 01")), ToHex(Written(role)));
}

TEST(Items, TextsLongerThanAUIDKeep64CharactersAndTheStreamStaysAligned) {
  const std::string long70(70, '7');
  const std::string first64(64, '7');
  // Inside this test the name hides the Row function template above.
  struct Row {
    const char* Name;
    Bytes Item;
    std::function<int(Buffer&, std::string&)> ReadIt;  // result, and the kept text
  };
  // Takes the kept text out through a parameter, since the record is gone when the lambda returns.
  auto uidItem = [](Buffer& buffer, std::string& kept) {
    TransferSyntax syntax;
    int result = syntax.Read(buffer);
    kept = syntax.UID.GetBuffer();
    EXPECT_EQ(64u, syntax.UID.Length);
    return result;
  };
  const Row rows[] = {
      {"transfer syntax item", Hex("40 00 00 46 '" + long70 + "'"), uidItem},
      {"role selection UID", Hex("54 00 00 4a 00 46 '" + long70 + "' 01 01"),
       [](Buffer& buffer, std::string& kept) {
         RoleSelection role;
         int result = role.Read(buffer);
         kept = role.UID.GetBuffer();
         // The role bytes come after the UID text, so they read correctly only if the 6 characters
         // beyond the 64 were passed over.
         EXPECT_EQ(1, role.SCURole);
         EXPECT_EQ(1, role.SCPRole);
         return result;
       }},
      {"transfer syntax inside a presentation context",
       Hex("20 00 00 5f 01 00 00 00") + VerificationAbstractItem() + Hex("40 00 00 46 '" + long70 + "'"),
       [](Buffer& buffer, std::string& kept) {
         PresentationContext context;
         int result = context.Read(buffer);
         kept = context.TransferItems.Get(0).UID.GetBuffer();
         return result;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    auto source = Source(row.Item + DefaultAbort());
    std::string kept;
    // Shortening a text counts as a failed read, although the first 64 characters are kept.
    EXPECT_EQ(0, row.ReadIt(*source, kept));
    EXPECT_EQ(first64, kept);
    EXPECT_EQ(ToHex(DefaultAbort()), ToHex(Rest(*source)));
  }
}

TEST(Items, SourceEndingInsideAnItemFailsAndSaysSo) {
  Bytes item = VerificationContextItem();
  // Tries each cut from 1 to 49 bytes. A cut at 29 falls exactly between the two sub-items and
  // must fail as well, since the length promises 21 bytes more.
  for (size_t cut = 1; cut < item.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto source = Source(Bytes(item.begin(), item.begin() + cut));
    PresentationContext context;
    EXPECT_EQ(0, context.Read(*source));
    // Here the source itself ran out, so ReadFailed is set, unlike after an item that is complete
    // but not accepted.
    EXPECT_EQ(1, source->ReadFailed);
  }
}

}  // namespace dimsekit
