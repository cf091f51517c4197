// DICOM files: loading with and without preamble, the syntax detection at
// the start, saving in the three formats with the exact meta group bytes,
// and load(save(x)) == x in every format.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "tests/coding/codec_fixture.h"
#include "tests/coding/file_size_limit.h"
#include "tests/support/process.h"

namespace dimsekit {

namespace {

// Writes DICOM files into a temporary directory, loads them through the codec and checks the
// elements, and in the other direction saves objects and checks the bytes on disk. The fixture
// supplies the directory, the codec and helpers that move whole files as bytes. Saving drains the
// object it is given, so the tests build a second, equal object whenever they need something to
// compare with. Failure is part of the contract: a load that fails returns null, and a save that
// fails returns false and leaves no partial plain file behind.
class Part10Test : public ::testing::Test {
 protected:
  // The test framework constructs the fixture anew for each test, so file names can repeat between
  // tests without clashing.
  std::string dir = MakeTempDir("dimsekit_part10");
  TestCodec codec;

  std::string PathOf(const std::string& name) { return dir + "/" + name; }
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::string path = PathOf(name);
    // The string is built from iterators, not from a C string, so zero bytes such as those of the
    // preamble are kept.
    EXPECT_TRUE(WriteFile(path, std::string(bytes.begin(), bytes.end())));
    return path;
  }
  Bytes Read(const std::string& path) {
    std::string content = ReadFile(path);
    return Bytes(content.begin(), content.end());
  }
};

// 128 zero bytes and the four letters DICM, 132 bytes in total. Whatever follows in a file starts
// at that offset.
Bytes Preamble() { return Bytes(128, 0) + Hex("\"DICM\""); }

// A new object without its group 0002 (the rest popped and pushed back).
std::unique_ptr<DICOMDataObject> WithoutMetaGroup(DICOMObject* object) {
  auto rest = std::make_unique<DICOMDataObject>();
  // Each popped element is owned by the unique_ptr for one pass, and the loop ends when Pop
  // returns null. The source object is empty afterwards.
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    // Ownership is released only when Push reports that it took the element. Elements of group
    // 0002, and any that Push refuses, are deleted at the end of the pass.
    if (vr->Group != 0x0002 && rest->Push(vr.get())) vr.release();
  }
  return rest;
}

TEST_F(Part10Test, FileWithPreambleHoldsMetaElementsWithoutGroupLength) {
  Bytes meta = Hex("02 00 00 00 \"UL\" 04 00 1E 00 00 00 02 00 01 00 \"OB\" 00 00 02 00 00 00 00 01"
                   "02 00 10 00 \"UI\" 14 00 \"1.2.840.10008.1.2.1\" 00");
  std::string path = Write("with_preamble.dcm", Preamble() + meta + Hex("10 00 10 00 \"PN\" 04 00 \"DOE \""));
  std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(path.c_str()));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(ValueOf(object->GetVR(0x0002, 0x0001)), Hex("00 01"));
  EXPECT_EQ(object->GetVR(0x0002, 0x0000), nullptr) << "group lengths are never stored";
  VR* name = object->GetVR(0x0010, 0x0010);
  ASSERT_NE(name, nullptr);
  // The file spells out the VR letters, so the type code is known after loading without any
  // dictionary.
  EXPECT_EQ(name->TypeCode, TypePN);
}

// One file without a preamble, together with the type code that shows which syntax the loader
// settled on.
struct StartRow {
  const char* name;
  Bytes bytes;
  uint16_t expectedTypeCode;  // TypePN for explicit, 0 for implicit
};

TEST_F(Part10Test, BareDataSetsAreReadFromOffsetZeroInTheSyntaxTheirStartShows) {
  // The first two rows hold the same elements. They differ from offset 4 on, where the explicit
  // one has the letters CS and a 16-bit length and the implicit one has the 32-bit length 0A 00 00
  // 00.
  const StartRow rows[] = {
      {"explicit start", Hex("08 00 05 00 \"CS\" 0A 00 \"ISO_IR 100\" 10 00 10 00 \"PN\" 04 00 \"DOE \""), TypePN},
      {"implicit start", Hex("08 00 05 00 0A 00 00 00 \"ISO_IR 100\" 10 00 10 00 04 00 00 00 \"DOE \""), 0},
      {"shorter than 132 bytes", Hex("10 00 10 00 04 00 00 00 \"DOE \""), 0},
  };
  for (const StartRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = Write("bare.dcm", row.bytes);
    std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(path.c_str()));
    ASSERT_NE(object, nullptr);
    VR* name = object->GetVR(0x0010, 0x0010);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(ValueOf(name), Hex("\"DOE \""));
    // The value is the same for both syntaxes, so only the type code tells whether the right one
    // was detected: an implicit file carries no VR to set it from.
    EXPECT_EQ(name->TypeCode, row.expectedTypeCode);
  }
}

TEST_F(Part10Test, PreambleOnlyFileLoadsAsAnEmptyObject) {
  std::string path = Write("preamble_only.dcm", Preamble());
  std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(path.c_str()));
  // A file that ends right after DICM is valid but empty. The result is an object without
  // elements, not the null that stands for a failed load.
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->Pop(), nullptr);
}

TEST_F(Part10Test, MetaGroupNamingExplicitOverAnImplicitDataSetStillLoads) {
  Bytes meta = Hex("02 00 10 00 \"UI\" 14 00 \"1.2.840.10008.1.2.1\" 00");
  // The data set has 04 00 00 00 where explicit VR would have two letters and a 16-bit length. The
  // loader must go by these bytes and not by the UID in the meta group.
  std::string path = Write("lying_meta.dcm", Preamble() + meta + Hex("10 00 10 00 04 00 00 00 \"DOE \""));
  std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(path.c_str()));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(ValueOf(object->GetVR(0x0010, 0x0010)), Hex("\"DOE \""));
}

TEST_F(Part10Test, UnopenableFilesAndUnknownFormatsFail) {
  EXPECT_EQ(codec.LoadDICOMFile(PathOf("missing.dcm").c_str()), nullptr);
  DICOMDataObject object;
  EXPECT_FALSE(codec.SaveDICOMFile(PathOf("no/such/dir.dcm").c_str(), Part10Format, &object));
  // 4 is none of the three formats that the codec can save, and the call must report that by
  // returning false.
  EXPECT_FALSE(codec.SaveDICOMFile(PathOf("format4.dcm").c_str(), 4, &object));
  // The header announces 8 bytes of value but only the 3 letters follow, so the value runs past
  // the end of the file.
  std::string cut = Write("cut.dcm", Preamble() + Hex("10 00 10 00 \"PN\" 08 00 \"DOE\""));
  RecordedReports reports;
  EXPECT_EQ(codec.LoadDICOMFile(cut.c_str()), nullptr) << "a value cut by the end of the file";
}

// Builds the small data set used by the save tests. Passing null leaves out (0002,0010), and the
// saver then has to choose the transfer syntax itself. The two UIDs in group 0008 matter too,
// since the saver copies them into (0002,0002) and (0002,0003).
DICOMObject* SmallObject(const char* transferSyntax) {
  DICOMObject* object = new DICOMDataObject;
  object->Push(Text(0x0008, 0x0016, TypeUI, "1.2.840.10008.5.1.4.1.1.2"));
  object->Push(Text(0x0008, 0x0018, TypeUI, "1.2.3.4"));
  object->Push(Text(0x0010, 0x0010, TypePN, "DOE"));
  if (transferSyntax) object->Push(Text(0x0002, 0x0010, TypeUI, transferSyntax));
  return object;
}

// An object whose file spans several of the writer's 32600-byte chunks.
DICOMObject* ObjectOfSeveralChunks() {
  DICOMObject* object = SmallObject("1.2.840.10008.1.2.1");
  // 100000 bytes is more than three chunks of 32600, which together hold 97800.
  object->Push(Element(0x0019, 0x1010, TypeOB, Bytes(100000, 0x5A)));
  return object;
}

TEST_F(Part10Test, SaveThatCannotWriteEveryByteFailsAndLeavesNoFile) {
  std::string whole = PathOf("whole.dcm");
  std::unique_ptr<DICOMObject> object(ObjectOfSeveralChunks());
  // An unrestricted save comes first. It gives the exact file size, from which the limits below
  // are derived, and the bytes for the final comparison.
  ASSERT_TRUE(codec.SaveDICOMFile(whole.c_str(), Part10Format, object.get()));
  const Bytes expected = Read(whole);
  const rlim_t size = expected.size();
  const struct {
    const char* name;
    rlim_t limit;
  } rows[] = {
      {"nothing fits", 0},
      {"the preamble is cut", 100},
      {"a chunk is cut", size / 2},
      {"the last byte is missing: it fails at the close", size - 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = PathOf("limited.dcm");
    // Built again for each row, because a save takes elements out of the object and a used one
    // would no longer give the full file.
    object.reset(ObjectOfSeveralChunks());
    bool saved;
    {
      // The limit applies to the whole process, so it lives only in this block. The old limit is
      // back before the checks run and before the next file is written.
      FileSizeLimit limit(row.limit);
      saved = codec.SaveDICOMFile(path.c_str(), Part10Format, object.get());
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  std::string path = PathOf("just_fits.dcm");
  object.reset(ObjectOfSeveralChunks());
  {
    // A limit equal to the file size still lets the last byte through. Together with the size - 1
    // row this pins the boundary exactly.
    FileSizeLimit limit(size);
    EXPECT_TRUE(codec.SaveDICOMFile(path.c_str(), Part10Format, object.get()));
  }
  EXPECT_EQ(Read(path), expected);
}

TEST_F(Part10Test, FailedSaveRemovesOnlyAPlainFileItWrote) {
  // A device that takes no byte, named through a link: both stay.
  std::string link = PathOf("full.dcm");
  // On Linux, /dev/full can be opened but answers each write with a disk full error, so the save
  // fails only after the target is open.
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  std::unique_ptr<DICOMObject> object(SmallObject("1.2.840.10008.1.2.1"));
  EXPECT_FALSE(codec.SaveDICOMFile(link.c_str(), Part10Format, object.get()));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));

  // An encoder stopped by a transfer syntax it does not know leaves no half file.
  std::string path = PathOf("unknown_syntax.dcm");
  object.reset(SmallObject("1.2.3.4"));
  RecordedReports reports;
  EXPECT_FALSE(codec.SaveDICOMFile(path.c_str(), Part10Format, object.get()));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Part10Test, Format3WritesTheExactMetaGroupThenTheDataSet) {
  // The object brings only (0002,0010) of group 0002. The other meta elements in the expected
  // bytes are added by the save.
  std::unique_ptr<DICOMObject> object(SmallObject("1.2.840.10008.1.2.1"));
  std::string path = PathOf("format3.dcm");
  ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), Part10Format, object.get()));
  EXPECT_EQ(object->Pop(), nullptr) << "saving drains the object";
  // 14 + 34 + 16 + 28 + 36 + 20 = 148 bytes of meta elements after (0002,0000).
  Bytes expected = Preamble() +
                   Hex("02 00 00 00 \"UL\" 04 00 94 00 00 00"
                       "02 00 01 00 \"OB\" 00 00 02 00 00 00 00 01"
                       "02 00 02 00 \"UI\" 1A 00 \"1.2.840.10008.5.1.4.1.1.2\" 00"
                       "02 00 03 00 \"UI\" 08 00 \"1.2.3.4\" 00"
                       "02 00 10 00 \"UI\" 14 00 \"1.2.840.10008.1.2.1\" 00"
                       "02 00 12 00 \"UI\" 1C 00 \"1.2.999.7.4112.2.58.6093.17\" 00"
                       "02 00 13 00 \"SH\" 0C 00 \"1.4.16/WIN32\""
                       "08 00 16 00 \"UI\" 1A 00 \"1.2.840.10008.5.1.4.1.1.2\" 00"
                       "08 00 18 00 \"UI\" 08 00 \"1.2.3.4\" 00"
                       "10 00 10 00 \"PN\" 04 00 \"DOE\" 00");
  // Compares the complete file, so an extra element, a different order or a missing pad byte also
  // fails the test.
  EXPECT_EQ(Read(path), expected);
}

TEST_F(Part10Test, Format3WithoutTransferSyntaxWritesImplicitWithGroupLengths) {
  std::unique_ptr<DICOMObject> object(SmallObject(nullptr));
  std::string path = PathOf("format3_implicit.dcm");
  ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), Part10Format, object.get()));
  Bytes bytes = Read(path);
  // The implicit data set starts each group with its length. For group 0010 that is 0C, or 12: 8
  // bytes of header and 4 for the padded name.
  Bytes tail = Hex("10 00 00 00 04 00 00 00 0C 00 00 00 10 00 10 00 04 00 00 00 \"DOE\" 00");
  ASSERT_GT(bytes.size(), tail.size());
  EXPECT_EQ(Bytes(bytes.end() - tail.size(), bytes.end()), tail);
  Bytes named = Hex("02 00 10 00 \"UI\" 12 00 \"1.2.840.10008.1.2\" 00");
  // Searches for the element because its offset depends on the meta elements before it. It must
  // name the implicit syntax although the object held no transfer syntax, and it is itself written
  // in explicit VR.
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), named.begin(), named.end()), bytes.end());
}

TEST_F(Part10Test, Format3CutsAnOverlongTransferSyntaxToItsTextArea) {
  std::unique_ptr<DICOMObject> object(SmallObject(nullptr));
  // The UID has 19 characters, so the value is 419 bytes long, nearly all of it zeros. After
  // saving and loading, 20 bytes must remain: the UID and one pad byte.
  Bytes value = Hex("\"1.2.840.10008.1.2.1\"") + Bytes(400, 0);
  object->Push(Element(0x0002, 0x0010, TypeUI, value));
  std::string path = PathOf("overlong.dcm");
  ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), Part10Format, object.get()));
  std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(path.c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(ValueOf(loaded->GetVR(0x0002, 0x0010)), Hex("\"1.2.840.10008.1.2.1\" 00"));
}

TEST_F(Part10Test, Format1RewritesTheTransferSyntaxToTheImplicitUID) {
  std::unique_ptr<DICOMObject> object(SmallObject("1.2.840.10008.1.2.1"));
  std::string path = PathOf("format1.dcm");
  ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), RawImplicitFormat, object.get()));
  // This format has no preamble and adds no meta elements. The explicit UID that the object held
  // is replaced by the implicit one, which matches how the file is really encoded.
  Bytes expected = Hex("02 00 10 00 12 00 00 00 \"1.2.840.10008.1.2\" 00"
                       "08 00 16 00 1A 00 00 00 \"1.2.840.10008.5.1.4.1.1.2\" 00"
                       "08 00 18 00 08 00 00 00 \"1.2.3.4\" 00"
                       "10 00 10 00 04 00 00 00 \"DOE\" 00");
  EXPECT_EQ(Read(path), expected);
}

TEST_F(Part10Test, Format2WritesPreambleAndAnImplicitMetaGroupWithoutItsLength) {
  std::unique_ptr<DICOMObject> object(SmallObject("1.2.840.10008.1.2.2"));
  std::string path = PathOf("format2.dcm");
  ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), Part10ImplicitFormat, object.get()));
  Bytes bytes = Read(path);
  // The element (0002,0001) follows DICM directly, with no (0002,0000) before it, and its length
  // takes 32 bits as in implicit VR.
  Bytes start = Preamble() + Hex("02 00 01 00 02 00 00 00 00 01");
  ASSERT_GT(bytes.size(), start.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + start.size()), start);
  // The object asked for big endian, but this format is always implicit, so the UID in the file
  // has to be the implicit one.
  Bytes named = Hex("02 00 10 00 12 00 00 00 \"1.2.840.10008.1.2\" 00");
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), named.begin(), named.end()), bytes.end());
}

TEST_F(Part10Test, LoadOfSaveGivesTheSameElementsInEveryFormat) {
  RecordedReports reports;
  const struct {
    const char* name;
    int format;
    const char* syntax;
    // False for the implicit rows, whose files do not carry the VR, so the comparison has to be
    // told that type codes cannot be expected back.
    bool explicitVR;
    bool encapsulated;
  } rows[] = {
      {"format 1", RawImplicitFormat, nullptr, false, false},
      {"format 2", Part10ImplicitFormat, nullptr, false, false},
      {"format 3 implicit", Part10Format, "1.2.840.10008.1.2", false, false},
      {"format 3 explicit little", Part10Format, "1.2.840.10008.1.2.1", true, false},
      {"format 3 explicit big", Part10Format, "1.2.840.10008.1.2.2", true, false},
      {"format 3 deflated", Part10Format, "1.2.840.10008.1.2.1.99", true, false},
      {"format 3 JPEG lossless", Part10Format, "1.2.840.10008.1.2.4.70", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<DICOMObject> input(RichObject(row.encapsulated));
    if (row.syntax) input->Push(Text(0x0002, 0x0010, TypeUI, row.syntax));
    std::string path = PathOf("round_trip.dcm");
    ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), row.format, input.get()));
    std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(path.c_str()));
    ASSERT_NE(loaded, nullptr);
    // The raw format writes no generated meta group, so there is no (0002,0012) to look for.
    if (row.format != RawImplicitFormat) {
      EXPECT_NE(loaded->GetVR(0x0002, 0x0012), nullptr);
    }
    // The meta group is partly generated by the save and would differ from the input, so it is
    // removed before the data sets are compared.
    std::unique_ptr<DICOMDataObject> dataSet = WithoutMetaGroup(loaded.get());
    std::unique_ptr<DICOMObject> expected(RichObject(row.encapsulated));
    // The comparison also returns a count of elements. Checking it keeps the test from passing
    // when elements are lost on both sides.
    EXPECT_EQ(ExpectSameElements(expected.get(), dataSet.get(), row.explicitVR),
              row.encapsulated ? RichObjectElements : NativeRichObjectElements);
  }
  EXPECT_TRUE(reports.Reports.empty()) << reports.All();
}

// The generated group length of every group: popped, then pushed back.
std::vector<std::pair<uint16_t, uint32_t>> GroupLengths(DICOMObject* object) {
  std::vector<std::pair<uint16_t, uint32_t>> lengths;
  // Holds the elements while the object is being emptied. They can only go back once Pop has
  // returned null, or the first loop would pop them again.
  DICOMDataObject scratch;
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    // Pop hands out an element numbered 0 for a group, and its value is the group's length. It is
    // recorded before Push decides whether to take the element.
    if (vr->Element == 0) lengths.push_back({vr->Group, vr->GetUInt32()});
    if (scratch.Push(vr.get())) vr.release();
  }
  while (std::unique_ptr<VR> vr{scratch.Pop()}) {
    if (object->Push(vr.get())) vr.release();
  }
  return lengths;
}

TEST(BuildMetaGroupTest, ReplacesGroup0002AndLeavesTheOtherGroupsAsTheyWere) {
  TestCodec codec;
  std::unique_ptr<DICOMObject> object(RichObject());
  // These old meta elements also ensure that group 0002 exists before the call, so both lists of
  // lengths start with it and have the same size.
  object->Push(Text(0x0002, 0x0016, TypeAE, "OLDAE"));
  object->Push(Text(0x0002, 0x0013, TypeSH, "OTHER"));
  object->Push(Text(0x0008, 0x0018, TypeUI, "1.2.3"));
  auto before = GroupLengths(object.get());
  ASSERT_EQ(codec.BuildMetaGroup(object.get(), "1.2.840.10008.1.2.1"), 1);
  // An element that the new meta group does not contain must vanish, while (0002,0013) below must
  // hold the codec's value and no longer OTHER.
  EXPECT_EQ(object->GetVR(0x0002, 0x0016), nullptr);
  EXPECT_EQ(ValueOf(object->GetVR(0x0002, 0x0013)), Hex("\"1.4.16/WIN32\""));
  EXPECT_EQ(ValueOf(object->GetVR(0x0002, 0x0002)), Hex("\"1.2.840.10008.5.1.4.1.1.2\" 00"));
  EXPECT_EQ(ValueOf(object->GetVR(0x0002, 0x0003)), Hex("\"1.2.3\" 00"));
  EXPECT_EQ(ValueOf(object->GetVR(0x0002, 0x0010)), Hex("\"1.2.840.10008.1.2.1\" 00"));
  EXPECT_EQ(ValueOf(object->GetVR(0x0002, 0x0012)), Hex("\"1.2.999.7.4112.2.58.6093.17\" 00"));
  auto after = GroupLengths(object.get());
  ASSERT_EQ(before.size(), after.size());
  // Starts at 1 because index 0 is group 0002, the only group whose length may change.
  for (size_t i = 1; i < before.size(); ++i) EXPECT_EQ(before[i], after[i]) << "group " << before[i].first;
  // The sum is 142. The OB element counts as 10 here, 8 of header and 2 of value, although its
  // long form takes 14 bytes in a file; the encoder adds those 4 bytes when it writes.
  EXPECT_EQ(after[0], (std::pair<uint16_t, uint32_t>(0x0002, 10 + 34 + 14 + 28 + 36 + 20)));
}

}  // namespace

}  // namespace dimsekit
