// Length rules of the UID/element conversions and of element copies.
#include <gtest/gtest.h>

#include <memory>

#include "tests/dimse/command_inspection.h"
#include <dimsekit/dimse/uid_elements.h>

namespace dimsekit {

namespace {

// Checks how a UID and a VR element convert into each other and how an element is copied, on
// values built in memory with no association. UIDFromVR fills a holder the test supplies and
// reports 1 or 0, while VRFromUID and CloneVR return new elements, which the tests hold in
// unique_ptr.
TEST(UIDFromVR, RemovesOnePadByteOnly) {
  struct Case {
    const char* Name;
    std::string Value;
    uint32_t ExpectedLength;
  } cases[] = {
      {"zero pad", Padded("1.2.840.10008.1.1"), 17},
      {"space pad", "1.2.840.10008.1.1 ", 17},
      {"ends in a digit", "1.2.840.10008.1.10", 18},
      {"ends in a dot", "1.2.", 4},
      {"two pad bytes lose one", std::string("1.2\0\0", 5), 4},
      {"64 bytes", std::string(64, '1'), 64},
  };
  for (const auto& c : cases) {
    std::unique_ptr<VR> vr(MakeVR(0x0000, 0x0002, c.Value));
    UID uid;
    EXPECT_EQ(UIDFromVR(uid, vr.get()), 1) << c.Name;
    EXPECT_EQ(uid.Length, c.ExpectedLength) << c.Name;
    // Both sides are built with an explicit length, so a zero byte that stays in the value is
    // compared too: "1.2\0\0" has 5 bytes, loses one, and keeps 4 with a zero as the last.
    EXPECT_EQ(std::string(uid.Text, uid.Length), c.Value.substr(0, c.ExpectedLength)) << c.Name;
    // For the 64-byte row the terminator is at index 64, so Text must hold 65 bytes.
    EXPECT_EQ(uid.Text[uid.Length], '\0') << c.Name;
  }
}

TEST(UIDFromVR, FailsOnAbsentEmptyOrOverlongElements) {
  // A known starting value, so that a partial write by any of the failing calls below would show.
  UID uid("9.9");
  EXPECT_EQ(UIDFromVR(uid, nullptr), 0);
  VR empty(0x0000, 0x0002, 0, 0);
  EXPECT_EQ(UIDFromVR(uid, &empty), 0);
  std::unique_ptr<VR> overlong(MakeVR(0x0000, 0x0002, std::string(65, '1')));
  EXPECT_EQ(UIDFromVR(uid, overlong.get()), 0);
  EXPECT_STREQ(uid.Text, "9.9") << "a failed conversion leaves the holder alone";
}

TEST(VRFromUID, CutsTrailingSpacesAndPadsOddLengthsWithZero) {
  struct Case {
    const char* Name;
    std::string Text;
    std::string ExpectedValue;
  } cases[] = {
      {"three trailing spaces", "1.2.840.10008.1.1   ", Padded("1.2.840.10008.1.1")},
      {"even length kept", "1.2.840.10008.1.10", "1.2.840.10008.1.10"},
      {"odd length padded", "1.2.3", Padded("1.2.3")},
      {"spaces only", "   ", ""},
  };
  for (const auto& c : cases) {
    UID uid;
    uid.Set(c.Text.data(), static_cast<uint32_t>(c.Text.size()));
    std::unique_ptr<VR> vr(VRFromUID(&uid, 0x0000, 0x1000));
    // A value cut down to nothing may have no buffer, so null Data counts as an empty string.
    EXPECT_EQ((ElementRow{vr->Group, vr->Element,
                          vr->Data ? std::string(static_cast<char*>(vr->Data), vr->Length) : std::string()}),
              (ElementRow{0x0000, 0x1000, c.ExpectedValue}))
        << c.Name;
  }
  std::unique_ptr<VR> none(VRFromUID(nullptr, 0x0000, 0x1000));
  EXPECT_EQ(none->Length, 0u);
  EXPECT_EQ(none->Data, nullptr);
}

TEST(CloneVR, CopiesTagAndValueIntoItsOwnBuffer) {
  std::unique_ptr<VR> original(MakeVR(0x0010, 0x0010, "DOE^JOHN", 0x504E));
  std::unique_ptr<VR> copy(CloneVR(original.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->Data, original->Data);
  EXPECT_EQ(std::string(static_cast<char*>(copy->Data), copy->Length), "DOE^JOHN");
  EXPECT_EQ(copy->Group, 0x0010);
  EXPECT_EQ(copy->Element, 0x0010);
  EXPECT_TRUE(copy->OwnsValue);
  // With the original destroyed, a copy that shared its buffer would now read freed memory.
  original.reset();
  EXPECT_EQ(std::string(static_cast<char*>(copy->Data), copy->Length), "DOE^JOHN");

  VR empty(0x0008, 0x0016, 0, 0);
  std::unique_ptr<VR> emptyCopy(CloneVR(&empty));
  EXPECT_EQ(emptyCopy->Data, nullptr);
  EXPECT_EQ(emptyCopy->Length, 0u);
  // Null gives null here, whereas VRFromUID turns a null UID into an element without a value.
  EXPECT_EQ(CloneVR(nullptr), nullptr);
}

}  // namespace

}  // namespace dimsekit
