// What each message class's Read recognises, without an association: the
// command field test, the data set type test of the messages that announce
// one, and the N-GET attribute list.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/dimse/command_inspection.h"
#include <dimsekit/dimse/c_echo.h>
#include <dimsekit/dimse/c_find.h>
#include <dimsekit/dimse/c_move.h>
#include <dimsekit/dimse/c_store.h>
#include <dimsekit/dimse/n_action.h>
#include <dimsekit/dimse/n_create.h>
#include <dimsekit/dimse/n_delete.h>
#include <dimsekit/dimse/n_event_report.h>
#include <dimsekit/dimse/n_get.h>
#include <dimsekit/dimse/n_set.h>

namespace dimsekit {

namespace {

// The value plays no part in the results: the commands built here carry no SOP class element that
// it could be compared with.
const char* const AnyUID = "1.2.3";

// A negative dataSetType leaves (0000,0800) out altogether, which is a different case from
// announcing that there is no data set. The caller owns the result.
DICOMCommandObject* Command(uint16_t field, int dataSetType) {
  DICOMCommandObject* command = new DICOMCommandObject;
  command->Push(MakeVR(0x0000, 0x0100, US(field)));
  if (dataSetType >= 0) command->Push(MakeVR(0x0000, 0x0800, US(static_cast<uint16_t>(dataSetType))));
  return command;
}

struct ReadCase {
  const char* Name;
  uint16_t Field;                 // the field the class reads
  bool NeedsDataSet;              // the command-only form also wants a data set announced
  // Calls Read with the command alone, so nothing is fetched from an association and the outcome
  // depends only on the command's elements.
  std::function<int(DICOMCommandObject*)> Read;
};

TEST(Reads, TestTheCommandFieldAndTheAnnouncedDataSet) {
  // A response's field is its request's with 0x8000 added, for example 0x0030 and 0x8030. Only the
  // C-STORE, C-FIND and C-MOVE requests insist on an announced data set; the N- requests are
  // accepted without one.
  ReadCase cases[] = {
      {"CEchoRQ", 0x0030, false, [](DICOMCommandObject* c) { return FixedUID<CEchoRQ>(AnyUID).Read(c); }},
      {"CEchoRSP", 0x8030, false, [](DICOMCommandObject* c) { return FixedUID<CEchoRSP>(AnyUID).Read(c); }},
      {"CStoreRQ", 0x0001, true, [](DICOMCommandObject* c) { return FixedUID<CStoreRQ>(AnyUID).Read(c); }},
      {"CStoreRSP", 0x8001, false, [](DICOMCommandObject* c) { return FixedUID<CStoreRSP>(AnyUID).Read(c); }},
      {"CFindRQ", 0x0020, true, [](DICOMCommandObject* c) { return FixedUID<CFindRQ>(AnyUID).Read(c); }},
      {"CFindRSP", 0x8020, false, [](DICOMCommandObject* c) { return FixedUID<CFindRSP>(AnyUID).Read(c); }},
      {"CMoveRQ", 0x0021, true, [](DICOMCommandObject* c) { return FixedUID<CMoveRQ>(AnyUID).Read(c); }},
      {"CMoveRSP", 0x8021, false, [](DICOMCommandObject* c) { return FixedUID<CMoveRSP>(AnyUID).Read(c); }},
      {"NEventReportRQ", 0x0100, false,
       [](DICOMCommandObject* c) { return FixedUID<NEventReportRQ>(AnyUID).Read(c); }},
      {"NEventReportRSP", 0x8100, false,
       [](DICOMCommandObject* c) { return FixedUID<NEventReportRSP>(AnyUID).Read(c); }},
      {"NGetRQ", 0x0110, false, [](DICOMCommandObject* c) { return FixedUID<NGetRQ>(AnyUID).Read(c); }},
      {"NGetRSP", 0x8110, false, [](DICOMCommandObject* c) { return FixedUID<NGetRSP>(AnyUID).Read(c); }},
      {"NSetRQ", 0x0120, false, [](DICOMCommandObject* c) { return FixedUID<NSetRQ>(AnyUID).Read(c); }},
      {"NSetRSP", 0x8120, false, [](DICOMCommandObject* c) { return FixedUID<NSetRSP>(AnyUID).Read(c); }},
      {"NActionRQ", 0x0130, false, [](DICOMCommandObject* c) { return FixedUID<NActionRQ>(AnyUID).Read(c); }},
      {"NActionRSP", 0x8130, false, [](DICOMCommandObject* c) { return FixedUID<NActionRSP>(AnyUID).Read(c); }},
      {"NCreateRQ", 0x0140, false, [](DICOMCommandObject* c) { return FixedUID<NCreateRQ>(AnyUID).Read(c); }},
      {"NCreateRSP", 0x8140, false, [](DICOMCommandObject* c) { return FixedUID<NCreateRSP>(AnyUID).Read(c); }},
      {"NDeleteRQ", 0x0150, false, [](DICOMCommandObject* c) { return FixedUID<NDeleteRQ>(AnyUID).Read(c); }},
      {"NDeleteRSP", 0x8150, false, [](DICOMCommandObject* c) { return FixedUID<NDeleteRSP>(AnyUID).Read(c); }},
  };
  for (const ReadCase& c : cases) {
    struct Probe {
      int DataSetType;  // -1: element absent
      // Only 0x0101 says that no data set follows. Any other value announces one, which is why
      // both 0x0102 and 0x0001 are tried, and a missing element is not taken as a refusal. For
      // 0x0101 the outcome depends on the class: CStoreRQ must return 0, CEchoRQ must not.
      bool Expected;
    } probes[] = {{0x0102, true}, {0x0001, true}, {-1, true}, {0x0101, !c.NeedsDataSet}};
    for (const Probe& probe : probes) {
      std::unique_ptr<DICOMCommandObject> command(Command(c.Field, probe.DataSetType));
      EXPECT_EQ(c.Read(command.get()) != 0, probe.Expected) << c.Name << " with data set type " << probe.DataSetType;
    }
    // Flipping the lowest bit gives a near neighbour: 0x0020 becomes 0x0021, so CFindRQ is offered
    // a C-MOVE request and CMoveRQ a C-FIND request. The data set type is one that each class
    // accepts, which leaves the field as the only ground for refusal.
    std::unique_ptr<DICOMCommandObject> other(Command(static_cast<uint16_t>(c.Field ^ 0x0001), 0x0102));
    EXPECT_EQ(c.Read(other.get()), 0) << c.Name << " given another command field";
    // A null command is a plain "not mine" and must not be dereferenced.
    EXPECT_EQ(c.Read(nullptr), 0) << c.Name << " given no command";
  }
}

TEST(Reads, NGetRQExpandsTheAttributeList) {
  // The type is 0x0101 because the attribute list travels inside the command set, not in a data
  // set after it.
  std::unique_ptr<DICOMCommandObject> command(Command(0x0110, 0x0101));
  // The length has to be given, since the text holds zero bytes and would otherwise end after its
  // first character. Each tag takes four bytes, group then element, low byte first: 08 00 16 00 is
  // (0008,0016) and 10 00 10 00 is (0010,0010).
  command->Push(MakeVR(0x0000, 0x1005, std::string("\x08\x00\x16\x00\x10\x00\x10\x00", 8)));
  DICOMDataObject attributes;
  // No association is passed, so the two elements can only come from the command. They arrive with
  // empty values, as attributes that are asked for.
  EXPECT_EQ(FixedUID<NGetRQ>(AnyUID).Read(command.get(), nullptr, &attributes), 1);
  EXPECT_EQ(Rows(&attributes), (std::vector<ElementRow>{{0x0008, 0x0016, ""}, {0x0010, 0x0010, ""}}));
}

}  // namespace

}  // namespace dimsekit
