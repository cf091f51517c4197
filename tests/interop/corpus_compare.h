// Comparing a file of pydicom's corpus with what arrived of it at a
// receiver: its data set as dcmdump prints it (the meta group, group
// lengths, padding and the form of sequence lengths left out) and its
// pixel data byte for byte, converted first with dcmconv when it arrived in
// another native syntax. Used by the store servers' and the dimsekit
// program's corpus tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/tool/output_text.h"
#include "tests/tool/store_folder.h"

namespace dimsekit {

namespace corpuscompare {

using namespace outputtext;
using storefolder::Load;
using storefolder::Text;

const char* const CorpusDirectory = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// A kept or sent file's (0002,0010) as the toolkit reads it; "" without one.
inline std::string SyntaxOf(const std::string& path) {
  std::unique_ptr<DICOMDataObject> loaded = Load(path);
  return loaded ? Text(loaded.get(), 0x0002, 0x0010) : "";
}

// dcmconv's option for a native syntax, "" for any other.
inline std::string ConversionTo(const std::string& syntax) {
  if (syntax == "1.2.840.10008.1.2") return "+ti";
  if (syntax == "1.2.840.10008.1.2.1") return "+te";
  if (syntax == "1.2.840.10008.1.2.2") return "+tb";
  if (syntax == "1.2.840.10008.1.2.1.99") return "+td";
  return "";
}

// The data set as dcmdump prints it, for comparing two files: the meta
// group, comments, group lengths (a retired form a writer may add or drop)
// and the data set trailing padding (which has no meaning, and which
// storescu does not send) left out.
inline std::string Normalised(const std::string& path) {
  CommandResult dump = RunProgram({"dcmdump", "-q", "+L", path}, 120);
  std::string out;
  bool inDataSet = false;
  for (const std::string& line : Lines(dump.Out)) {
    if (line.find("# Dicom-Data-Set") != std::string::npos) inDataSet = true;
    std::string kept = line.substr(0, line.find('#'));
    while (!kept.empty() && kept.back() == ' ') kept.pop_back();
    size_t first = kept.find_first_not_of(' ');
    if (!inDataSet || first == std::string::npos) continue;
    const std::string element = kept.substr(first);
    if (element.rfind("(fffc,fffc)", 0) == 0) continue;
    if (element.size() > 11 && element[0] == '(' && element.compare(5, 6, ",0000)") == 0) continue;
    // Sequences and items of defined or undefined length hold the same
    // elements; the delimiters are the form of the latter.
    if (element.find(" na (ItemDelimitationItem") != std::string::npos ||
        element.find(" na (SequenceDelimitationItem") != std::string::npos)
      continue;
    size_t form = kept.find(" SQ (Sequence with ");
    if (form == std::string::npos) form = kept.find(" na (Item with ");
    if (form != std::string::npos) kept = kept.substr(0, form + 3);
    out += kept + "\n";
  }
  return out;
}

// The first line where two dumps differ, cut short, instead of both dumps.
inline void ExpectSameLines(const std::string& expected, const std::string& actual) {
  if (expected == actual) return;
  std::vector<std::string> want = Lines(expected), got = Lines(actual);
  size_t line = 0;
  while (line < want.size() && line < got.size() && want[line] == got[line]) ++line;
  auto shown = [](const std::vector<std::string>& lines, size_t at) {
    return at < lines.size() ? lines[at].substr(0, 160) : std::string("(end)");
  };
  ADD_FAILURE() << "the dumps differ at data set line " << line + 1 << ":\n  sent: " << shown(want, line)
                << "\n  kept: " << shown(got, line);
}

// The pixel data bytes as the toolkit reads them: the value, or the
// fragments of encapsulated pixel data, each behind a '|'.
inline std::string PixelBytes(DICOMDataObject* object) {
  VR* pixels = object ? object->GetVR(0x7FE0, 0x0010) : nullptr;
  if (!pixels) return "";
  if (pixels->Data) return std::string(static_cast<const char*>(pixels->Data), pixels->Length);
  std::string bytes;
  for (uint32_t i = 0; pixels->SequenceItems && i < pixels->SequenceItems->GetSize(); ++i) {
    VR* fragment = pixels->SequenceItems->Get(i)->GetVR(0xFFFE, 0xE000);
    bytes += "|";
    if (fragment && fragment->Data) bytes.append(static_cast<const char*>(fragment->Data), fragment->Length);
  }
  return bytes;
}

// The corpus file original, sent by storescu as SENDER, kept at kept: its
// meta group is the one of its arrival; it is the original element for
// element and byte for byte in its pixel data, as storescu sent it (in the
// syntax of the context, converted by DCMTK when that is not the file's).
inline void ExpectKeptAsSent(const std::string& original, const std::string& kept, const std::string& scratch,
                             const std::string& callingTitle = "SENDER") {
  std::unique_ptr<DICOMDataObject> file = Load(kept);
  ASSERT_TRUE(file) << "the kept file does not load";
  const std::string syntax = Text(file.get(), 0x0002, 0x0010);
  EXPECT_EQ(Text(file.get(), 0x0002, 0x0002), Text(file.get(), 0x0008, 0x0016));
  EXPECT_EQ(Text(file.get(), 0x0002, 0x0003), Text(file.get(), 0x0008, 0x0018));
  EXPECT_EQ(Text(file.get(), 0x0002, 0x0012), "1.2.999.7.4112.2.58.6093.17");
  EXPECT_EQ(Text(file.get(), 0x0002, 0x0013), "1.4.16/WIN32");
  EXPECT_EQ(Text(file.get(), 0x0002, 0x0016), callingTitle);
  const std::string sent = SyntaxOf(original);
  std::string reference = original;
  if (syntax != sent) {
    // Only native data may have been converted on the way: compressed
    // data stays as it came.
    ASSERT_NE(ConversionTo(syntax), "") << "kept in " << syntax << ", sent from " << sent;
    ASSERT_TRUE(ConversionTo(sent) != "" || sent.empty()) << "a compressed file arrived in " << syntax;
    reference = scratch + "/reference.dcm";
    CommandResult converted = RunProgram({"dcmconv", "-q", ConversionTo(syntax), original, reference}, 120);
    ASSERT_EQ(converted.ExitCode, 0) << converted.Err;
  }
  ExpectSameLines(Normalised(reference), Normalised(kept));
  std::unique_ptr<DICOMDataObject> expected = Load(reference);
  ASSERT_TRUE(expected);
  EXPECT_TRUE(PixelBytes(expected.get()) == PixelBytes(file.get())) << "pixel data differ";
}

inline std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDirectory, error))
    if (entry.path().extension() == ".dcm") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace corpuscompare

}  // namespace dimsekit
