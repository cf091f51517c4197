// Encoders: exact bytes of every element form in the three syntaxes.
#include <functional>
#include <memory>

#include "tests/coding/codec_fixture.h"

namespace dimsekit {

namespace {

// Builds small DICOM objects in memory, encodes them and compares the output with bytes written
// out by hand. The builders return raw owning pointers, which the tests wrap in a unique_ptr
// before lending them to a codec that writes into a CaptureBuffer. Encoding pops the elements out
// of the object, so a test needs a newly built object for each encode. The first tests call the
// encoder of one syntax directly, the later ones go through Dynamic_Encode, which follows the
// object's own transfer syntax, and EncodePreferred, which chooses from the accepted contexts. In
// the Hex strings, quoted parts stand for their literal characters.
typedef std::function<DICOMObject*()> Builder;
enum Syntax { Implicit, ExplicitLittle, ExplicitBig };

// Runs one encoder on a fresh codec, so no state passes from one call to the next. The object is
// borrowed: it comes back empty, but the caller still has to delete it.
Bytes Encode(Syntax syntax, DICOMObject* object) {
  TestCodec codec;
  CaptureBuffer out;
  // Starts at 0 so that a Syntax value without a branch below fails the check instead of passing
  // with no output.
  int ok = 0;
  if (syntax == Implicit) ok = codec.ImplicitLittleEndian_Encode(object, out);
  if (syntax == ExplicitLittle) ok = codec.ExplicitLittleEndian_Encode(object, out);
  if (syntax == ExplicitBig) ok = codec.ExplicitBigEndian_Encode(object, out);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(object->Pop(), nullptr) << "the encoder drains the object";
  return out.Take();
}

// Wraps a single element in a data set. The caller owns the returned object.
DICOMObject* One(VR* vr) {
  DICOMObject* object = new DICOMDataObject;
  object->Push(vr);
  return object;
}

// (0008,1115) with two items holding (0008,1150) "1.2" (padded to 4).
DICOMObject* TwoItemSequence(uint16_t itemType) {
  DICOMObject* object = new DICOMDataObject;
  // The sequence element goes in first, because the items pushed after it are attached to it.
  object->Push(Sequence(0x0008, 0x1115));
  for (int i = 0; i < 2; ++i) {
    DICOMDataObject* item = new DICOMDataObject;
    item->Push(Text(0x0008, 0x1150, itemType, "1.2"));
    object->Push(item);
  }
  return object;
}

// Builds pixel data in its encapsulated form: a (7FE0,0010) element without a value, followed by
// one pushed object per fragment. Each of those objects holds a single (FFFE,E000) element, which
// is written as an item of known length and so has no item delimiter after it.
DICOMObject* EncapsulatedPixels() {
  DICOMObject* object = new DICOMDataObject;
  VR* pixels = new VR(0x7FE0, 0x0010, 0, 0);
  pixels->TypeCode = TypeOB;
  object->Push(pixels);
  DICOMDataObject* table = new DICOMDataObject;
  // The first item is empty and comes out as FE FF 00 E0 with length 0, the place of the offset
  // table. The six data bytes follow in the second item.
  table->Push(new VR(0xFFFE, 0xE000, 0, 0));
  object->Push(table);
  DICOMDataObject* fragment = new DICOMDataObject;
  fragment->Push(Element(0xFFFE, 0xE000, 0, Hex("01 02 03 04 05 06")));
  object->Push(fragment);
  return object;
}

// One case of the table test. It keeps a function that builds the object, not the object itself,
// so the table owns nothing and the object is created just before it is encoded.
struct EncodeRow {
  const char* name;
  Syntax syntax;
  Builder build;
  Bytes bytes;
};

// Item and delimiter headers in little endian byte order. The item start carries the undefined
// length FF FF FF FF, which is why a matching ItemEnd has to close it. The big endian sequence row
// spells out its own bytes instead.
const Bytes ItemStart = Hex("FE FF 00 E0 FF FF FF FF");
const Bytes ItemEnd = Hex("FE FF 0D E0 00 00 00 00");
const Bytes SequenceEnd = Hex("FE FF DD E0 00 00 00 00");

TEST(EncoderTest, WritesExactBytes) {
  const EncodeRow rows[] = {
      {"implicit odd value padded, no group length", Implicit,
       [] { return One(Text(0x0010, 0x0010, TypePN, "ABC")); }, Hex("10 00 10 00 04 00 00 00 41 42 43 00")},
      {"explicit PN short form", ExplicitLittle, [] { return One(Text(0x0010, 0x0010, TypePN, "ABC")); },
       Hex("10 00 10 00 50 4E 04 00 41 42 43 00")},
      {"unknown VR written as UN long form", ExplicitLittle,
       [] { return One(Element(0x0009, 0x0010, 0, Hex("AA BB"))); },
       Hex("09 00 10 00 \"UN\" 00 00 02 00 00 00 AA BB")},
      {"big endian US header, value as stored", ExplicitBig,
       [] { return One(Element(0x0028, 0x0010, TypeUS, Hex("01 00"))); }, Hex("00 28 00 10 55 53 00 02 01 00")},
      {"command group length written by implicit", Implicit,
       [] {
         // A command object gets a (0000,0000) element in front. Its value counts the bytes that
         // follow in the group: 8 of header and 2 of value make 10, written as 0A 00 00 00.
         DICOMObject* o = new DICOMCommandObject;
         o->Push(Element(0x0000, 0x0100, TypeUS, Hex("30 00")));
         return o;
       },
       Hex("00 00 00 00 04 00 00 00 0A 00 00 00 00 00 00 01 02 00 00 00 30 00")},
      {"explicit writes commands as implicit little endian", ExplicitBig,
       [] {
         // The same object as in the row before, sent through the big endian encoder. The expected
         // bytes are identical, since group 0000 stays implicit little endian whichever encoder is
         // called.
         DICOMObject* o = new DICOMCommandObject;
         o->Push(Element(0x0000, 0x0100, TypeUS, Hex("30 00")));
         return o;
       },
       Hex("00 00 00 00 04 00 00 00 0A 00 00 00 00 00 00 01 02 00 00 00 30 00")},
      {"sequence implicit", Implicit, [] { return TwoItemSequence(TypeUI); },
       Hex("08 00 15 11 FF FF FF FF") + ItemStart + Hex("08 00 50 11 04 00 00 00 \"1.2\" 00") + ItemEnd + ItemStart +
           Hex("08 00 50 11 04 00 00 00 \"1.2\" 00") + ItemEnd + SequenceEnd},
      {"sequence explicit little", ExplicitLittle, [] { return TwoItemSequence(TypeUI); },
       Hex("08 00 15 11 \"SQ\" 00 00 FF FF FF FF") + ItemStart + Hex("08 00 50 11 \"UI\" 04 00 \"1.2\" 00") + ItemEnd +
           ItemStart + Hex("08 00 50 11 \"UI\" 04 00 \"1.2\" 00") + ItemEnd + SequenceEnd},
      {"sequence explicit big", ExplicitBig, [] { return TwoItemSequence(TypeUI); },
       Hex("00 08 11 15 \"SQ\" 00 00 FF FF FF FF FF FE E0 00 FF FF FF FF 00 08 11 50 \"UI\" 00 04 \"1.2\" 00"
           "FF FE E0 0D 00 00 00 00 FF FE E0 00 FF FF FF FF 00 08 11 50 \"UI\" 00 04 \"1.2\" 00"
           "FF FE E0 0D 00 00 00 00 FF FE E0 DD 00 00 00 00")},
      {"empty item list: header and delimiter", ExplicitLittle,
       [] {
         DICOMObject* o = One(Sequence(0x0008, 0x1115));
         VR* sq = o->GetVR(0x0008, 0x1115);
         // An item list that exists but is empty still makes this a sequence of undefined length,
         // so the header is followed directly by the sequence delimiter.
         sq->SequenceItems = new Array<DICOMObject*>;
         return o;
       },
       Hex("08 00 15 11 \"SQ\" 00 00 FF FF FF FF") + SequenceEnd},
      {"unknown VR with items: SQ for the undefined length", ExplicitLittle,
       [] {
         DICOMObject* o = TwoItemSequence(TypeUI);
         // Retypes the sequence after its items are attached. LO has only a 16-bit length field in
         // explicit VR and could not express the undefined length, so the header is expected to
         // say SQ.
         o->GetVR(0x0008, 0x1115)->TypeCode = TypeLO;
         return o;
       },
       Hex("08 00 15 11 \"SQ\" 00 00 FF FF FF FF") + ItemStart + Hex("08 00 50 11 \"UI\" 04 00 \"1.2\" 00") + ItemEnd +
           ItemStart + Hex("08 00 50 11 \"UI\" 04 00 \"1.2\" 00") + ItemEnd + SequenceEnd},
      {"UN with items carries them implicit little endian", ExplicitBig,
       [] {
         DICOMObject* o = new DICOMDataObject;
         VR* un = new VR(0x0009, 0x1001, 0, 0);
         un->TypeCode = TypeUN;
         o->Push(un);
         DICOMDataObject* item = new DICOMDataObject;
         // Only the outer UN header follows the big endian order. Inside, the tag is written 09 00
         // 02 10 with a 32-bit length, and the LO type does not appear.
         item->Push(Text(0x0009, 0x1002, TypeLO, "AB"));
         o->Push(item);
         return o;
       },
       Hex("00 09 10 01 \"UN\" 00 00 FF FF FF FF") + ItemStart + Hex("09 00 02 10 02 00 00 00 \"AB\"") + ItemEnd +
           SequenceEnd},
      {"encapsulated pixel data implicit", Implicit, EncapsulatedPixels,
       Hex("E0 7F 10 00 FF FF FF FF FE FF 00 E0 00 00 00 00 FE FF 00 E0 06 00 00 00 01 02 03 04 05 06") +
           SequenceEnd},
      {"encapsulated pixel data explicit", ExplicitLittle, EncapsulatedPixels,
       Hex("E0 7F 10 00 \"OB\" 00 00 FF FF FF FF FE FF 00 E0 00 00 00 00 FE FF 00 E0 06 00 00 00 01 02 03 04 05 06") +
           SequenceEnd},
      {"raw sequence bytes (implicit, no dictionary) become UN", ExplicitLittle,
       [] { return One(Element(0x0008, 0x1115, TypeSQ, Hex("FE FF 00 E0 00 00 00 00"))); },
       Hex("08 00 15 11 \"UN\" 00 00 08 00 00 00 FE FF 00 E0 00 00 00 00")},
      {"odd fragment padded to even", ExplicitLittle,
       [] {
         // No type code is set on the pixel element here, yet with a fragment attached its header
         // is expected to read OB.
         DICOMObject* o = One(new VR(0x7FE0, 0x0010, 0, 0));
         DICOMDataObject* fragment = new DICOMDataObject;
         VR* f = Element(0xFFFE, 0xE000, 0, Hex("01 02 03 00"));
         // Four bytes are allocated but only three are declared, which gives an odd fragment. The
         // output must state length 4 and end with a 00 pad byte.
         f->Length = 3;
         fragment->Push(f);
         o->Push(fragment);
         return o;
       },
       Hex("E0 7F 10 00 \"OB\" 00 00 FF FF FF FF FE FF 00 E0 04 00 00 00 01 02 03 00") + SequenceEnd},
  };
  for (const EncodeRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The unique_ptr keeps ownership while Encode drains the object, so the emptied object is
    // freed at the end of each pass.
    std::unique_ptr<DICOMObject> object(row.build());
    EXPECT_EQ(Encode(row.syntax, object.get()), row.bytes);
  }
}

// Pairs a type code given to the element with the two letters expected in its header.
struct LongFormRow {
  uint16_t typeCode;
  const char* letters;
};

// Every long-form VR: reserved 00 00 and a 32-bit length, in both orders.
TEST(EncoderTest, LongFormVRsGetReservedBytesAndA32BitLength) {
  const LongFormRow rows[] = {{TypeOB, "OB"}, {TypeOD, "OD"}, {TypeOF, "OF"}, {TypeOL, "OL"}, {TypeOV, "OV"},
                              {TypeOW, "OW"}, {TypeSV, "SV"}, {TypeUC, "UC"}, {TypeUN, "UN"}, {TypeUR, "UR"},
                              {TypeUT, "UT"}, {TypeUV, "UV"}};
  for (const LongFormRow& row : rows) {
    SCOPED_TRACE(row.letters);
    // Adds the quotes that make Hex take the two letters as characters and not as hex digits.
    std::string letters = std::string("\"") + row.letters + "\"";
    std::unique_ptr<DICOMObject> little(One(Element(0x0011, 0x0010, row.typeCode, Hex("01 02 03 04"))));
    EXPECT_EQ(Encode(ExplicitLittle, little.get()), Hex("11 00 10 00" + letters + "00 00 04 00 00 00 01 02 03 04"));
    std::unique_ptr<DICOMObject> big(One(Element(0x0011, 0x0010, row.typeCode, Hex("01 02 03 04"))));
    // Tag and length change their byte order, but the value stays 01 02 03 04: the encoder called
    // directly writes the value as it is stored.
    EXPECT_EQ(Encode(ExplicitBig, big.get()), Hex("00 11 00 10" + letters + "00 00 00 00 00 04 01 02 03 04"));
  }
}

TEST(EncoderTest, ShortFormValueLongerThan65535IsWrittenAsUNLongForm) {
  // 65538 is 0x00010002, too large for a 16-bit length, so the long form carries it as 02 00 01 00
  // in a 12-byte header.
  Bytes lut(65538, 0x5A);
  std::unique_ptr<DICOMObject> object(One(Element(0x0028, 0x3006, TypeUS, lut)));
  Bytes bytes = Encode(ExplicitLittle, object.get());
  ASSERT_EQ(bytes.size(), 12u + lut.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12), Hex("28 00 06 30 \"UN\" 00 00 02 00 01 00"));
  // 65534 bytes still fit the short form.
  object.reset(One(Element(0x0028, 0x3006, TypeUS, Bytes(65534, 1))));
  // 65534 is 0xFFFE, the largest even length that fits 16 bits. The header shrinks to 8 bytes and
  // keeps the US type.
  bytes = Encode(ExplicitLittle, object.get());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), Hex("28 00 06 30 \"US\" FE FF"));
}

TEST(EncoderTest, ExplicitTakesMissingVRFromTheAttachedDictionary) {
  std::string path = std::string(::testing::TempDir()) + "/coding_dict.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n", f);
  // Closed before the dictionary is built from the path, so that the buffered line has reached the
  // file.
  std::fclose(f);
  RTC* dictionary = new RTC(1, path.c_str());
  TestCodec codec;
  codec.AttachDictionary(dictionary, 1);
  // Type code 0 leaves the VR open. Without a dictionary entry such an element is written as UN,
  // as the table test shows, so the PN letters below can only come from the attached dictionary.
  std::unique_ptr<DICOMObject> object(One(Text(0x0010, 0x0010, 0, "AB")));
  CaptureBuffer out;
  codec.ExplicitLittleEndian_Encode(object.get(), out);
  EXPECT_EQ(out.Take(), Hex("10 00 10 00 \"PN\" 02 00 \"AB\""));
}

// Two groups are written one after the other with no (gggg,0000) element before either.
// Dynamic_Encode differs here: its implicit data set does begin a group with its length.
TEST(EncoderTest, ImplicitWritesNoGroupLengthOutsideGroup0000) {
  std::unique_ptr<DICOMObject> object(new DICOMDataObject);
  object->Push(Text(0x0008, 0x0016, TypeUI, "12"));
  object->Push(Text(0x0010, 0x0020, TypeLO, "ID"));
  EXPECT_EQ(Encode(Implicit, object.get()), Hex("08 00 16 00 02 00 00 00 \"12\" 10 00 20 00 02 00 00 00 \"ID\""));
}

// Dynamic_Encode: the meta group explicit little endian, then the data set
// in the syntax (0002,0010) names.
DICOMObject* FileObject(const char* syntax) {
  DICOMObject* object = new DICOMDataObject;
  object->Push(Element(0x0002, 0x0001, TypeOB, Hex("00 01")));
  object->Push(Text(0x0002, 0x0010, TypeUI, syntax));
  // The value is stored in little endian order, 40 00, whatever syntax the object names.
  object->Push(Element(0x0028, 0x0010, TypeUS, Hex("40 00")));
  return object;
}

TEST(DynamicEncodeTest, ImplicitDataSetBehindExplicitMetaGroup) {
  TestCodec codec;
  CaptureBuffer out;
  std::unique_ptr<DICOMObject> object(FileObject("1.2.840.10008.1.2"));
  // Meta: (0002,0001) 2+8 -> 10, (0002,0010) 18+8 -> 26: generated 36, +4 for the long-form OB.
  ASSERT_EQ(codec.Dynamic_Encode(object.get(), out, ExplicitLittleEndianCode), 1);
  // The code passed in is explicit little endian, yet the data set comes out implicit, so
  // (0002,0010) decides. The meta length 28 is 40 in decimal: 14 bytes for the OB element and 26
  // for the UI element.
  EXPECT_EQ(out.Take(), Hex("02 00 00 00 \"UL\" 04 00 28 00 00 00"
                            "02 00 01 00 \"OB\" 00 00 02 00 00 00 00 01"
                            "02 00 10 00 \"UI\" 12 00 \"1.2.840.10008.1.2\" 00"
                            "28 00 00 00 04 00 00 00 0A 00 00 00"
                            "28 00 10 00 02 00 00 00 40 00"));
  EXPECT_EQ(object->Pop(), nullptr);
}

TEST(DynamicEncodeTest, BigEndianDataSetHasBigEndianHeadersAndValuesAtEveryLevel) {
  TestCodec codec;
  CaptureBuffer out;
  std::unique_ptr<DICOMObject> object(FileObject("1.2.840.10008.1.2.2"));
  // Pushed after (0028,0010) but expected before it in the output, because the object hands out
  // its elements in tag order.
  object->Push(Sequence(0x0008, 0x1140));
  DICOMDataObject* item = new DICOMDataObject;
  item->Push(Element(0x0028, 0x0011, TypeUS, Hex("20 00")));
  object->Push(item);
  ASSERT_EQ(codec.Dynamic_Encode(object.get(), out, ExplicitLittleEndianCode), 1);
  // The setting has to be 0 once the call returns, so that a big endian data set does not affect
  // what the same codec encodes next.
  EXPECT_EQ(codec.SwapValues, 0);
  Bytes bytes = out.Take();
  // Unlike the direct encoder, this path also turns the values round: 20 00 inside the item
  // becomes 00 20, and 40 00 at the top level becomes 00 40.
  Bytes dataSet = Hex("00 08 11 40 \"SQ\" 00 00 FF FF FF FF FF FE E0 00 FF FF FF FF 00 28 00 11 \"US\" 00 02 00 20"
                      "FF FE E0 0D 00 00 00 00 FF FE E0 DD 00 00 00 00 00 28 00 10 \"US\" 00 02 00 40");
  ASSERT_GE(bytes.size(), dataSet.size());
  // Compares only the end of the output, where the data set lies. The meta group in front is
  // checked byte by byte in the implicit test.
  EXPECT_EQ(Bytes(bytes.end() - dataSet.size(), bytes.end()), dataSet);
}

TEST(DynamicEncodeTest, UnknownTransferSyntaxFails) {
  TestCodec codec;
  CaptureBuffer out;
  std::unique_ptr<DICOMObject> object(FileObject("1.2.3.4"));
  EXPECT_EQ(codec.Dynamic_Encode(object.get(), out, ExplicitLittleEndianCode), 0);
}

TEST(EncodePreferredTest, UsesTheFirstSyntaxOfTheTableThatAContextAccepted) {
  TestCodec codec;
  // Maps context IDs to the accepted syntax. Context 1 comes first here, but the expected result
  // is 3, so the order of the codec's own table counts and not the order of the contexts.
  codec.Accepted = {{1, "1.2.840.10008.1.2.2"}, {3, "1.2.840.10008.1.2.1"}};
  CaptureBuffer out;
  std::unique_ptr<DICOMObject> object(One(Text(0x0010, 0x0010, TypePN, "AB")));
  EXPECT_EQ(codec.EncodePreferred(object.get(), out), 3);
  EXPECT_EQ(out.Take(), Hex("10 00 10 00 \"PN\" 02 00 \"AB\""));
  TestCodec none;
  std::unique_ptr<DICOMObject> kept(One(Text(0x0010, 0x0010, TypePN, "AB")));
  // 0 means that no context was usable. The object must still hold its element afterwards, so the
  // caller can go on using it.
  EXPECT_EQ(none.EncodePreferred(kept.get(), out), 0);
  EXPECT_NE(kept->GetVR(0x0010, 0x0010), nullptr) << "no usable context leaves the object untouched";
  EXPECT_EQ(none.EncodePreferred(nullptr, out), 0);
}

}  // namespace

}  // namespace dimsekit
