// The Failed SOP Instance UID List (0008,0058) of a retrieve's final
// response: the exact bytes of a final C-MOVE-RSP and C-GET-RSP with their
// identifier, and how a user reads a peer's list back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/dimse/command_inspection.h"
#include "tests/dimse/test_providers.h"
#include "tests/support/bytes.h"
#include "tests/support/capture_buffer.h"
#include "tests/support/linkless_codec.h"
#include <dimsekit/dimse/c_get.h>
#include <dimsekit/dimse/c_move.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/failed_instances.h>

namespace dimsekit {

namespace {

// Checks the failed-instance list from both ends: two response builders and an identifier builder
// are encoded through a codec with no association and compared byte for byte, then a reader is run
// over hand-made elements. The helpers turn objects into bytes and UID arrays into strings, so a
// mismatch shows readable values. Both builder cases share one expected layout, filled in with the
// class UID and command field of the case.
const char MoveClassUID[] = "1.2.840.10008.5.1.4.1.2.2.2";  // 27 characters, one pad byte
// Must stay as long as MoveClassUID: the expected bytes fix the UID length at 1c (27 characters
// plus the pad) and the group length at 74 for both cases.
const char GetClassUID[] = "1.2.840.10008.5.1.4.1.2.2.3";

Bytes ImplicitBytes(DICOMObject* object) {
  LinklessCodec codec;
  CaptureBuffer out;
  EXPECT_EQ(codec.ImplicitLittleEndian_Encode(object, out), 1);
  return out.Take();
}

// For UI, explicit encoding writes the two VR letters and a 2-byte length where implicit encoding
// writes a 4-byte length, so the same value needs a different expected header.
Bytes ExplicitBytes(DICOMObject* object) {
  LinklessCodec codec;
  CaptureBuffer out;
  EXPECT_EQ(codec.ExplicitLittleEndian_Encode(object, out), 1);
  return out.Take();
}

// The array is static and handed out by reference, so callers share it. The size check fills it on
// the first call only; without it a second call would return four UIDs.
Array<UID>& TwoFailed() {
  static Array<UID> uids;
  if (!uids.GetSize()) {
    uids.Add(UID("1.2.3"));
    uids.Add(UID("1.2.4"));
  }
  return uids;
}

std::vector<std::string> Texts(Array<UID>& uids) {
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < uids.GetSize(); ++i) texts.push_back(uids.Get(i).GetBuffer());
  return texts;
}

// A request of Message ID 41 to answer.
std::unique_ptr<DICOMCommandObject> Request(const char* uid) {
  auto request = std::make_unique<DICOMCommandObject>();
  request->Push(MakeVR(0x0000, 0x0002, uid));
  request->SetUInt16(0x0000, 0x0110, 41, 0);
  return request;
}

}  // namespace

TEST(FailedInstanceList, FinalMoveAndGetResponsesAnnounceTheListThatFollows) {
  struct Case {
    const char* Name;
    const char* ClassUID;
    uint16_t Field;
    // Wrapping each call in a function lets two unrelated response classes go through one loop and
    // one expectation.
    std::function<DICOMCommandObject*(UID&, DICOMCommandObject*)> Build;
  } cases[] = {
      {"C-MOVE-RSP", MoveClassUID, 0x8021,
       [](UID& uid, DICOMCommandObject* rq) {
         return FixedUID<CMoveRSP>(MoveClassUID).BuildResponse(uid, rq, 0xB000, MoveCounts{0, 1, 2, 0}, 1);
       }},
      {"C-GET-RSP", GetClassUID, 0x8010,
       [](UID& uid, DICOMCommandObject* rq) {
         return FixedUID<CGetRSP>(GetClassUID).BuildResponse(uid, rq, 0xB000, MoveCounts{0, 1, 2, 0}, 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UID uid;
    std::unique_ptr<DICOMCommandObject> request = Request(c.ClassUID);
    std::unique_ptr<DICOMCommandObject> response(c.Build(uid, request.get()));
    char field[6];
    // Low byte first, as the command set is little endian: 0x8021 becomes "21 80", five characters
    // and a terminator, which just fills the buffer.
    std::snprintf(field, sizeof field, "%02x %02x", c.Field & 0xFF, c.Field >> 8);
    // The group length counts what follows its own element: 36 bytes for the class UID (8 of
    // header, 28 of value) and eight 2-byte elements of 10 bytes each, 116 or 0x74. Adding or
    // dropping an element changes it.
    EXPECT_EQ(ToHex(ImplicitBytes(response.get())),
              ToHex(Hex(std::string("00 00 00 00 04 00 00 00 74 00 00 00"
                                    "  00 00 02 00 1c 00 00 00 '") + c.ClassUID + "' 00"
                        "  00 00 00 01 02 00 00 00 " + field +
                        "  00 00 20 01 02 00 00 00 29 00"      // answers Message ID 41
                        "  00 00 00 08 02 00 00 00 02 01"      // an identifier follows
                        "  00 00 00 09 02 00 00 00 00 b0"      // warning
                        "  00 00 20 10 02 00 00 00 00 00"      // remaining
                        "  00 00 21 10 02 00 00 00 01 00"      // completed
                        "  00 00 22 10 02 00 00 00 02 00"      // failed
                        "  00 00 23 10 02 00 00 00 00 00")));  // warning
  }
  // The identifier: one UI value of both UIDs, a zero byte making it even
  // (and no group length), in either syntax the response's context may have.
  std::unique_ptr<DICOMDataObject> identifier(BuildFailedInstanceIdentifier(TwoFailed()));
  // Fatal, because the lines below encode through this pointer.
  ASSERT_TRUE(identifier);
  EXPECT_EQ(ToHex(ImplicitBytes(identifier.get())),
            ToHex(Hex("08 00 58 00 0c 00 00 00 '1.2.3\\1.2.4' 00")));
  identifier.reset(BuildFailedInstanceIdentifier(TwoFailed()));
  EXPECT_EQ(ToHex(ExplicitBytes(identifier.get())),
            ToHex(Hex("08 00 58 00 'UI' 0c 00 '1.2.3\\1.2.4' 00")));
  // None failed: the element is there, empty.
  Array<UID> none;
  identifier.reset(BuildFailedInstanceIdentifier(none));
  EXPECT_EQ(ToHex(ImplicitBytes(identifier.get())),
            ToHex(Hex("08 00 58 00 00 00 00 00")));
}

TEST(FailedInstanceList, ReadingTakesEachValueWithoutItsPad) {
  struct Case {
    const char* Name;
    // A std::string can carry a zero byte. The first case passes its length, 13, because a bare
    // literal would end at the NUL and lose the pad under test.
    std::string Value;  // null: no element
    bool Present;
    std::vector<std::string> UIDs;
  } cases[] = {
      {"our own list", std::string("1.2.3\\1.2.45\0", 13), true, {"1.2.3", "1.2.45"}},
      {"a peer's space pad", "1.2.3\\1.2.4 ", true, {"1.2.3", "1.2.4"}},
      {"one value", "1.2.840.1", true, {"1.2.840.1"}},
      {"empty values are passed over", "\\1.2\\\\", true, {"1.2"}},
      {"an empty list", "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DICOMDataObject dataSet;
    dataSet.Push(MakeVR(0x0008, 0x0058, c.Value, TypeUI));
    Array<UID> uids;
    EXPECT_EQ(ReadFailedInstanceList(&dataSet, uids), 1);
    EXPECT_EQ(Texts(uids), c.UIDs);
  }
  // An element of the same group but another number must not be taken for the list. Both this and
  // a null data set give 0 and add nothing to the array.
  DICOMDataObject other;
  other.Push(MakeVR(0x0008, 0x0018, "1.2.3"));
  Array<UID> uids;
  EXPECT_EQ(ReadFailedInstanceList(&other, uids), 0);
  EXPECT_EQ(ReadFailedInstanceList(nullptr, uids), 0);
  EXPECT_EQ(uids.GetSize(), 0u);
}

}  // namespace dimsekit
