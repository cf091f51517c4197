// dimsekit dump as the real binary: the command line's errors and exit
// codes, and what a dump shows that dicom -v does not: the VR a file gives
// an element (not the dictionary's), only the group lengths the file holds
// (with the file's value), control characters escaped; and the DICOM JSON
// of a small data set, exactly.
#include <gtest/gtest.h>

#include <string>

#include "tests/dimsekit_cli/cli_table.h"
#include "tests/support/bytes.h"
#include "tests/support/process.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace clitable;

namespace {

// Element encodings, little endian: implicit (tag, 32-bit length, value)
// and explicit short form (tag, VR, 16-bit length, value).
Bytes Implicit(const std::string& tag, const Bytes& value) {
  char length[16];
  std::snprintf(length, sizeof length, "%02x %02x %02x %02x", static_cast<unsigned>(value.size() & 0xFF),
                static_cast<unsigned>((value.size() >> 8) & 0xFF), 0u, 0u);
  return Hex(tag + " " + length) + value;
}

Bytes Explicit(const std::string& tag, const char* vr, const Bytes& value) {
  char length[8];
  std::snprintf(length, sizeof length, "%02x %02x", static_cast<unsigned>(value.size() & 0xFF),
                static_cast<unsigned>(value.size() >> 8));
  return Hex(tag) + BytesOf(vr) + Hex(length) + value;
}

// A bare implicit data set: a group length for 0008 (of a wrong value, 999,
// as the file says), none for 0010, and a name with a line feed, an escape
// and a tab in it.
Bytes ImplicitWithOneGroupLength() {
  return Implicit("08 00 00 00", Hex("e7 03 00 00")) +
         Implicit("08 00 16 00", BytesOf(std::string("1.2.840.10008.5.1.4.1.1.7\0", 26))) +
         Implicit("08 00 18 00", BytesOf("1.2.3.4 ")) +
         Implicit("10 00 10 00", BytesOf(std::string("DOE\n\x1b[2J\tX")));
}

Bytes ExplicitLong(const std::string& tag, const char* vr, const Bytes& value) {
  char length[24];
  std::snprintf(length, sizeof length, "00 00 %02x %02x 00 00", static_cast<unsigned>(value.size() & 0xFF),
                static_cast<unsigned>(value.size() >> 8));
  return Hex(tag) + BytesOf(vr) + Hex(length) + value;
}

// A bare explicit data set that gives Patient's Name the VR LO and a
// private element OB: a dump shows them so, not as the dictionary has them.
Bytes ExplicitWithOwnVRs() {
  return Explicit("08 00 16 00", "UI", BytesOf(std::string("1.2.840.10008.5.1.4.1.1.7\0", 26))) +
         Explicit("08 00 18 00", "UI", BytesOf("1.2.3.4 ")) + ExplicitLong("09 00 10 10", "OB", Hex("01 02 03 04")) +
         Explicit("10 00 10 00", "LO", BytesOf("DOE^JOHN")) + Explicit("28 00 10 00", "US", Hex("00 02"));
}

class DumpCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("dimsekit-dump");
    values_["{DIR}"] = dir_;
    WriteFile(dir_ + "/implicit.dcm", TextOf(ImplicitWithOneGroupLength()));
    WriteFile(dir_ + "/explicit.dcm", TextOf(ExplicitWithOwnVRs()));
    WriteFile(dir_ + "/notes.txt", "not an image\n");
  }
  std::string dir_;
  Values values_;
};

const std::string SeeDumpHelp = "; see dimsekit dump --help\n";

TEST_F(DumpCommand, CommandLineAndExitCodes) {
  const Row rows[] = {
      {"help", {"dump", "--help"}, 0, "print the elements[\\s\\S]*Usage: dimsekit dump \\[OPTIONS\\] FILE\\.\\.\\.[\\s\\S]*--json" + Anything, Nothing},
      {"no file", {"dump"}, 2, Nothing, "dimsekit dump: FILE is required" + SeeDumpHelp},
      {"a missing file", {"dump", "{DIR}/none.dcm"}, 4, Nothing,
       "dimsekit dump: cannot read {DIR}/none.dcm: No such file or directory\n"},
      {"not a DICOM file", {"dump", "{DIR}/notes.txt"}, 4, Nothing,
       "dimsekit dump: cannot read {DIR}/notes.txt: not a DICOM file, or damaged\n"},
      {"a folder", {"dump", "{DIR}"}, 4, Nothing, "dimsekit dump: cannot read {DIR}: not a DICOM file, or damaged\n"},
      {"a good file after a missing one is dumped still", {"dump", "{DIR}/none.dcm", "{DIR}/explicit.dcm"}, 4,
       "# {DIR}/explicit.dcm: no file meta group\n" + Anything,
       "dimsekit dump: cannot read {DIR}/none.dcm: No such file or directory\n"},
      {"quiet prints nothing", {"dump", "-q", "{DIR}/explicit.dcm"}, 0, Nothing, Nothing},
  };
  for (const Row& row : rows) Check(row, values_);
}

TEST_F(DumpCommand, ShowsOnlyTheGroupLengthsOfTheFileWithTheirValueAndEscapesControls) {
  Check({"implicit", {"dump", "{DIR}/implicit.dcm"}, 0,
         "# {DIR}/implicit.dcm: no file meta group\n"
         "\\(0008,0000\\) UL      4 Group0008Length                      999\n"
         "\\(0008,0016\\) UI     26 SOPClassUID                          \"1\\.2\\.840\\.10008\\.5\\.1\\.4\\.1\\.1\\.7\"\n"
         "\\(0008,0018\\) UI      8 SOPInstanceUID                       \"1\\.2\\.3\\.4\"\n"
         "\\(0010,0010\\) PN     10 PatientName                          \"DOE\\\\n\\\\x1b\\[2J\\\\tX\"\n",
         Nothing},
        values_);
}

TEST_F(DumpCommand, ShowsTheVRTheFileGives) {
  Check({"explicit", {"dump", "{DIR}/explicit.dcm"}, 0,
         "# {DIR}/explicit.dcm: no file meta group\n"
         "\\(0008,0016\\) UI     26 SOPClassUID                          \"1\\.2\\.840\\.10008\\.5\\.1\\.4\\.1\\.1\\.7\"\n"
         "\\(0008,0018\\) UI      8 SOPInstanceUID                       \"1\\.2\\.3\\.4\"\n"
         "\\(0009,1010\\) OB      4 \\(private\\)                            01 02 03 04\n"
         "\\(0010,0010\\) LO      8 PatientName                          \"DOE\\^JOHN\"\n"
         "\\(0028,0010\\) US      2 Rows                                 512\n",
         Nothing},
        values_);
}

TEST_F(DumpCommand, WritesDICOMJSON) {
  const std::string json =
      "{\n"
      "  \"00080016\": {\n    \"vr\": \"UI\",\n    \"Value\": [\"1.2.840.10008.5.1.4.1.1.7\"]\n  },\n"
      "  \"00080018\": {\n    \"vr\": \"UI\",\n    \"Value\": [\"1.2.3.4\"]\n  },\n"
      "  \"00091010\": {\n    \"vr\": \"OB\",\n    \"InlineBinary\": \"AQIDBA==\"\n  },\n"
      "  \"00100010\": {\n    \"vr\": \"LO\",\n    \"Value\": [\"DOE^JOHN\"]\n  },\n"
      "  \"00280010\": {\n    \"vr\": \"US\",\n    \"Value\": [512]\n  }\n"
      "}\n";
  Check({"json", {"dump", "--json", "{DIR}/explicit.dcm"}, 0, Literal(json), Nothing}, values_);
  // Several files make an array; JSON escapes the controls its own way.
  Check({"json array", {"dump", "--json", "{DIR}/explicit.dcm", "{DIR}/implicit.dcm"}, 0,
         "\\[\n  \\{\n    \"00080016\"[\\s\\S]*\\},\n  \\{\n[\\s\\S]*\"Alphabetic\": \"DOE\\\\n\\\\u001b\\[2J\\\\tX\"[\\s\\S]*\\}\n\\]\n",
         Nothing},
        values_);
}

}  // namespace

}  // namespace dimsekit
