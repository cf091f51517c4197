// Sequences nested inside sequences are decoded by recursion: a crafted
// stream nested deeply enough must fail the decode with a report instead of
// running the stack out, in messages and files alike, while the 64 levels
// that no real data set comes near still decode.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/coding/codec_fixture.h"
#include "tests/support/process.h"

namespace dimsekit {

namespace {

enum Form { ImplicitUndefined, ExplicitLittleUndefined, ExplicitLittleDefined, ExplicitBigDefined };

struct Writer {
  bool Big;
  Bytes Out;
  void U16(uint32_t v) {
    if (Big) Out.insert(Out.end(), {uint8_t(v >> 8), uint8_t(v)});
    else Out.insert(Out.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  void U32(uint32_t v) {
    if (Big) Out.insert(Out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    else Out.insert(Out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  void Text(const char* t) { Out.insert(Out.end(), t, t + std::strlen(t)); }
};

// (0010,0010) "NEST^ED" inside levels of (0008,1115) each holding one item.
Bytes Nested(Form form, int levels) {
  bool big = form == ExplicitBigDefined;
  bool explicitVR = form != ImplicitUndefined;
  Writer inner{big, {}};
  inner.U16(0x0010);
  inner.U16(0x0010);
  if (explicitVR) {
    inner.Text("PN");
    inner.U16(8);
  } else {
    inner.U32(8);
  }
  inner.Text("NEST^ED ");
  Bytes body = inner.Out;
  if (form == ImplicitUndefined || form == ExplicitLittleUndefined) {
    // Undefined lengths: every level's opening in front, every closing behind.
    Writer open{big, {}}, close{big, {}};
    open.U16(0x0008);
    open.U16(0x1115);
    if (explicitVR) {
      open.Text("SQ");
      open.U16(0);
    }
    open.U32(0xFFFFFFFF);
    open.U16(0xFFFE);
    open.U16(0xE000);
    open.U32(0xFFFFFFFF);
    close.U16(0xFFFE);
    close.U16(0xE00D);
    close.U32(0);
    close.U16(0xFFFE);
    close.U16(0xE0DD);
    close.U32(0);
    Bytes out;
    out.reserve(levels * (open.Out.size() + close.Out.size()) + body.size());
    for (int i = 0; i < levels; ++i) out.insert(out.end(), open.Out.begin(), open.Out.end());
    out.insert(out.end(), body.begin(), body.end());
    for (int i = 0; i < levels; ++i) out.insert(out.end(), close.Out.begin(), close.Out.end());
    return out;
  }
  // Defined lengths: each level wraps the one inside it.
  for (int i = 0; i < levels; ++i) {
    Writer w{big, {}};
    w.U16(0x0008);
    w.U16(0x1115);
    w.Text("SQ");
    w.U16(0);
    w.U32(static_cast<uint32_t>(body.size() + 8));
    w.U16(0xFFFE);
    w.U16(0xE000);
    w.U32(static_cast<uint32_t>(body.size()));
    w.Out.insert(w.Out.end(), body.begin(), body.end());
    body = w.Out;
  }
  return body;
}

// Levels of (0008,1115) followed down from the top, through first items.
int DepthOf(DICOMObject* object) {
  int depth = 0;
  for (;;) {
    VR* vr = object->GetVR(0x0008, 0x1115);
    if (!vr || !vr->SequenceItems || !vr->SequenceItems->GetSize()) return depth;
    ++depth;
    object = vr->SequenceItems->Get(0);
  }
}

struct FormCase {
  const char* Name;
  Form Layout;
  const char* TransferSyntax;
  int Order;
};

const FormCase Forms[] = {
    {"implicit, undefined lengths", ImplicitUndefined, "1.2.840.10008.1.2", LittleEndian},
    {"explicit little, undefined lengths", ExplicitLittleUndefined, "1.2.840.10008.1.2.1", LittleEndian},
    {"explicit little, defined lengths", ExplicitLittleDefined, "1.2.840.10008.1.2.1", LittleEndian},
    {"explicit big, defined lengths", ExplicitBigDefined, "1.2.840.10008.1.2.2", BigEndian},
};

const char* const TooDeepReport = "Sequence parse error during load of DCM file (after 00081115)\n";

}  // namespace

TEST(NestingLimit, MessagesNest64SequencesDeepButNot65) {
  for (const FormCase& form : Forms) {
    SCOPED_TRACE(form.Name);
    TestCodec codec;
    codec.Accepted[1] = form.TransferSyntax;
    {
      RecordedReports reports;
      std::unique_ptr<MemoryBuffer> source(SourceOf(Nested(form.Layout, 64), form.Order));
      DICOMDataObject object;
      EXPECT_EQ(codec.ParseRawVRIntoDCM(1, *source, &object), 1) << reports.All();
      EXPECT_EQ(DepthOf(&object), 64);
      EXPECT_TRUE(reports.Reports.empty()) << reports.All();
    }
    RecordedReports reports;
    std::unique_ptr<MemoryBuffer> source(SourceOf(Nested(form.Layout, 65), form.Order));
    DICOMDataObject object;
    EXPECT_EQ(codec.ParseRawVRIntoDCM(1, *source, &object), 0);
    ASSERT_EQ(reports.Reports.size(), 1u) << reports.All();
    EXPECT_EQ(reports.Reports[0].Level, 2);
    EXPECT_EQ(reports.Reports[0].Text, TooDeepReport);
  }
}

// A hundred thousand levels would overflow any stack; the decode fails at
// the limit whether or not a handler is installed (the dicom program has
// none), and a later decode on the same thread starts from level 0 again.
TEST(NestingLimit, DeepFileFailsToLoadAndTheNextLoadsNormally) {
  std::string dir = MakeTempDir("nesting");
  const std::string deep = dir + "/deep.dcm", shallow = dir + "/shallow.dcm";
  Bytes bytes = Nested(ImplicitUndefined, 100000);
  ASSERT_TRUE(WriteFile(deep, std::string(bytes.begin(), bytes.end())));
  bytes = Nested(ImplicitUndefined, 3);
  ASSERT_TRUE(WriteFile(shallow, std::string(bytes.begin(), bytes.end())));
  TestCodec codec;
  {
    RecordedReports reports;
    EXPECT_EQ(codec.LoadDICOMFile(deep.c_str()), nullptr);
    EXPECT_TRUE(reports.Contains(TooDeepReport)) << reports.All();
  }
  testing::internal::CaptureStdout();
  DICOMDataObject* unhandled = codec.LoadDICOMFile(deep.c_str());
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(unhandled, nullptr);
  EXPECT_NE(printed.find(std::string("DICOM ERROR ") + TooDeepReport), std::string::npos);
  std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(shallow.c_str()));
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(DepthOf(object.get()), 3);
  std::remove(deep.c_str());
  std::remove(shallow.c_str());
  std::remove(dir.c_str());
}

}  // namespace dimsekit
