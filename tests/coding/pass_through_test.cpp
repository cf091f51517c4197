// Compressed data are passed through: an object is written only in a syntax
// that carries its pixel data as they are. Fragments go only in the syntax
// they came in, native values only in a native syntax; asked for another,
// the encoder writes nothing, leaves the object as it was and says why,
// naming both syntaxes. The same holds for files.
#include <filesystem>
#include <memory>

#include "tests/coding/codec_fixture.h"
#include "tests/support/syntax_fixtures.h"
#include "tests/support/process.h"
#include <dimsekit/coding/pass_through.h>

namespace dimsekit {

namespace {

using namespace syntax;


// Runs the codec over two tables of cases, each row built into a fresh object by ImageIn. One test
// hands the object to EncodeInSyntax with a target of its own; the other hands it to
// SaveDICOMFile, where the target follows from the object and the file format. A refused row must
// give one report and keep its pixel data, a carried row must give no report. A successful
// EncodeInSyntax drains the object, and a refused one is compared with a second build of the same
// row, so ImageIn has to give equal objects for equal arguments.
enum Pixels { NoPixels, NativePixels, Fragments, FloatPixels };

// An object with the given pixel data, naming own as its syntax (none when null).
DICOMObject* ImageIn(Pixels pixels, const char* own) {
  // The caller owns the result; both tests hold it in a unique_ptr.
  DICOMObject* object = new DICOMDataObject;
  // Without this element the encoder can judge only by the pixel data, and a refusal then says
  // "encapsulated" or "native" in place of a syntax name.
  if (own) object->Push(Text(0x0002, 0x0010, TypeUI, own));
  object->Push(Text(0x0008, 0x0016, TypeUI, "1.2.840.10008.5.1.4.1.1.7"));
  object->Push(Text(0x0010, 0x0010, TypePN, "DOE^JANE"));
  switch (pixels) {
    case NoPixels:
      break;
    case NativePixels:
      object->Push(Element(0x7FE0, 0x0010, TypeOW, Hex("01 02 03 04")));
      break;
    case FloatPixels:
      // Float pixel data have their own tag, (7FE0,0008), so a check of (7FE0,0010) alone would
      // miss them. The table expects them to be refused as native data.
      object->Push(Element(0x7FE0, 0x0008, TypeOF, Hex("00 00 80 3F")));
      break;
    case Fragments: {
      // Encapsulated pixel data are a run of elements at the top level: an OB element of length 0,
      // then the items that follow it. The first item is empty, where the offset table goes; the
      // second holds one four-byte fragment. The bytes are the same whatever compression the row
      // names.
      VR* vr = new VR(0x7FE0, 0x0010, 0, 0);
      vr->TypeCode = TypeOB;
      object->Push(vr);
      object->Push(Item({new VR(0xFFFE, 0xE000, 0, 0)}));
      object->Push(Item({Element(0xFFFE, 0xE000, 0, Hex("FF D8 FF D9"))}));
      break;
    }
  }
  return object;
}

// Ends every refusal, so the table spells out only the part that differs: the two syntaxes.
const char* const Tail = ": pixel data are passed through, never decompressed or compressed\n";

// Refusal decides the expected outcome as well as the text: null expects the encoder to return 1,
// a text expects 0. Own may be null, Target may not, since the test looks it up and uses the row
// at once.
struct Case {
  const char* Name;
  Pixels Kind;
  const char* Own;
  const char* Target;
  const char* Refusal;  // the report's text before Tail; null: carried
};

// Fragments with no named syntax may go into any encapsulated one, here RLE, but not into a native
// one. An object without pixel data moves freely, even out of JPEG 2000, except when its own
// syntax is JPIP: there the pixel data are elsewhere, so the name alone ties the object to that
// syntax.
const Case Cases[] = {
    {"fragments in their own syntax", Fragments, JPEGBaseline, JPEGBaseline, nullptr},
    {"fragments into a native syntax", Fragments, JPEGBaseline, ExplicitLE,
     "Cannot encode JPEG Baseline (Process 1) (1.2.840.10008.1.2.4.50) pixel data in Explicit VR Little Endian "
     "(1.2.840.10008.1.2.1)"},
    {"fragments into implicit", Fragments, JPEG2000, Implicit,
     "Cannot encode JPEG 2000 Image Compression (1.2.840.10008.1.2.4.91) pixel data in Implicit VR Little Endian "
     "(1.2.840.10008.1.2)"},
    {"fragments into deflate", Fragments, RLE, Deflated,
     "Cannot encode RLE Lossless (1.2.840.10008.1.2.5) pixel data in Deflated Explicit VR Little Endian "
     "(1.2.840.10008.1.2.1.99)"},
    {"fragments into another compression", Fragments, JPEGBaseline, JPEG2000,
     "Cannot encode JPEG Baseline (Process 1) (1.2.840.10008.1.2.4.50) pixel data in JPEG 2000 Image Compression "
     "(1.2.840.10008.1.2.4.91)"},
    {"fragments of no named syntax into an encapsulated one", Fragments, nullptr, RLE, nullptr},
    {"fragments of no named syntax into a native one", Fragments, nullptr, Implicit,
     "Cannot encode encapsulated pixel data in Implicit VR Little Endian (1.2.840.10008.1.2)"},
    {"native into implicit", NativePixels, ExplicitLE, Implicit, nullptr},
    {"native into big endian", NativePixels, ExplicitLE, ExplicitBE, nullptr},
    {"native into deflate", NativePixels, Implicit, Deflated, nullptr},
    {"native into a compression", NativePixels, ExplicitLE, JPEGLossless,
     "Cannot encode Explicit VR Little Endian (1.2.840.10008.1.2.1) pixel data in JPEG Lossless, Non-Hierarchical, "
     "First-Order Prediction (Process 14 [Selection Value 1]) (1.2.840.10008.1.2.4.70)"},
    {"native of no named syntax into a compression", NativePixels, nullptr, JPEGBaseline,
     "Cannot encode native pixel data in JPEG Baseline (Process 1) (1.2.840.10008.1.2.4.50)"},
    {"float pixel data into a compression", FloatPixels, nullptr, RLE,
     "Cannot encode native pixel data in RLE Lossless (1.2.840.10008.1.2.5)"},
    {"no pixel data out of a compression", NoPixels, JPEG2000, Implicit, nullptr},
    {"no pixel data into a compression", NoPixels, ExplicitLE, JPEGBaseline, nullptr},
    {"referenced pixel data in their own syntax", NoPixels, JPIP, JPIP, nullptr},
    {"referenced pixel data into another syntax", NoPixels, JPIP, ExplicitLE,
     "Cannot encode JPIP Referenced (1.2.840.10008.1.2.4.94) pixel data in Explicit VR Little Endian "
     "(1.2.840.10008.1.2.1)"},
};

TEST(PassThrough, ObjectsAreEncodedOnlyInSyntaxesThatCarryTheirPixelDataAsTheyAre) {
  for (const Case& c : Cases) {
    SCOPED_TRACE(c.Name);
    // The lookup gives null for an unknown UID, so every Target must be in the table of transfer
    // syntaxes.
    const TransferSyntaxRow& target = *FindTransferSyntax(c.Target);
    std::unique_ptr<DICOMObject> object(ImageIn(c.Kind, c.Own));
    // CanCarry must agree with the encoder, and is asked first because a successful encode leaves
    // the object empty.
    EXPECT_EQ(CanCarry(object.get(), target), c.Refusal ? 0 : 1);

    // A recorder made anew for each row keeps the counts below to that row's reports.
    RecordedReports reports;
    TestCodec codec;
    CaptureBuffer out;
    const int32_t length = object->Length;
    EXPECT_EQ(codec.EncodeInSyntax(object.get(), out, target), c.Refusal ? 0 : 1);
    if (!c.Refusal) {
      EXPECT_TRUE(reports.Reports.empty()) << reports.All();
      EXPECT_EQ(object->Pop(), nullptr) << "drained";
      EXPECT_FALSE(out.Take().empty());
      continue;
    }
    // ASSERT, not EXPECT: the next lines index the first report.
    ASSERT_EQ(reports.Reports.size(), 1u) << reports.All();
    EXPECT_EQ(reports.Reports[0].Level, ErrorEncoding);
    EXPECT_EQ(reports.Reports[0].Text, std::string(c.Refusal) + Tail);
    EXPECT_TRUE(out.Take().empty()) << "nothing written";
    EXPECT_EQ(object->Length, length) << "the object is left as it was";
    // An unchanged Length would not show a changed value, so the object is also compared, element
    // by element, with a fresh build of the row.
    std::unique_ptr<DICOMObject> expected(ImageIn(c.Kind, c.Own));
    ExpectSameElements(expected.get(), object.get(), true);
  }
}

// A file is written in the syntax its (0002,0010) names, or implicit VR
// little endian in the formats without a meta group of their own: the same
// rule decides, before any file is made.
TEST(PassThrough, FilesAreWrittenOnlyInASyntaxThatCarriesTheirPixelData) {
  const std::string dir = MakeTempDir("dimsekit_pass_through");
  const struct {
    const char* Name;
    int Format;
    Pixels Kind;
    // For Part10Format this is also the syntax asked for; the two implicit formats ignore it as a
    // target, which is why JPEG objects are refused there.
    const char* Own;
    bool Saved;
  } rows[] = {
      {"JPEG file in its own syntax", Part10Format, Fragments, JPEGBaseline, true},
      {"fragments named explicit little endian", Part10Format, Fragments, ExplicitLE, false},
      {"fragments of no named syntax", Part10Format, Fragments, nullptr, false},
      {"JPEG object as a raw implicit file", RawImplicitFormat, Fragments, JPEGBaseline, false},
      {"JPEG object as an implicit Part-10 file", Part10ImplicitFormat, Fragments, JPEGBaseline, false},
      {"native object as a deflated file", Part10Format, NativePixels, Deflated, true},
      {"native object named JPEG", Part10Format, NativePixels, JPEGBaseline, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    RecordedReports reports;
    TestCodec codec;
    const std::string path = dir + "/file.dcm";
    // All rows share one path. The first row writes a file, and without this removal the second,
    // which must be refused, would still find it.
    std::filesystem::remove(path);
    std::unique_ptr<DICOMObject> object(ImageIn(row.Kind, row.Own));
    EXPECT_EQ(codec.SaveDICOMFile(path.c_str(), row.Format, object.get()), row.Saved);
    EXPECT_EQ(std::filesystem::exists(path), row.Saved);
    if (!row.Saved) {
      EXPECT_EQ(reports.Reports.size(), 1u) << reports.All();
      EXPECT_NE(object->GetVR(0x7FE0, 0x0010), nullptr) << "the object is left as it was";
      continue;
    }
    EXPECT_TRUE(reports.Reports.empty()) << reports.All();
    std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(path.c_str()));
    ASSERT_NE(loaded, nullptr);
    // Both sides point into the same table, so comparing pointers compares syntaxes. An unknown
    // Own would give null, so a saved row has to name a known one.
    EXPECT_EQ(TransferSyntaxOfObject(loaded.get()), FindTransferSyntax(row.Own));
    // The form is read from the loaded elements: fragments must come back as fragments, and the
    // deflated row must come back as native data.
    EXPECT_EQ(PixelDataFormOf(loaded.get()), row.Kind == Fragments ? EncapsulatedPixelData : NativePixelData);
  }
}

}  // namespace

}  // namespace dimsekit
