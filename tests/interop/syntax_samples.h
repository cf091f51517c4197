// Samples for the transfer syntax round trips: pydicom's compressed and
// deflated sample files, files made with DCMTK's dcmcjpeg, dcmcrle,
// dcmcjpls and dcmconv, and a few native ones; what DCMTK reads of a file
// (dcmdump, normalised), and the references DCMTK makes of a native file in
// another native syntax.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

namespace syntaxsamples {

const std::string Pydicom = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
const std::string DeflatedUID = "1.2.840.10008.1.2.1.99";

struct Sample {
  std::string Name;
  std::string Path;
  std::string Syntax;    // the file's transfer syntax UID
  std::string SOPClass;  // its SOP Class UID
  std::string Instance;  // its SOP Instance UID
  bool Compressed = false;  // its pixel data are encapsulated
};

// The value of an element as dcmdump shows it, "" when absent.
inline std::string DumpedValue(const std::string& path, const char* tag) {
  CommandResult dump = RunProgram({"dcmdump", "-Un", "-s", "+P", tag, path}, 60);
  size_t open = dump.Out.find('['), close = dump.Out.find(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return dump.Out.substr(open + 1, close - open - 1);
}

inline bool IsCompressed(const std::string& syntax) {
  return syntax != "1.2.840.10008.1.2" && syntax != "1.2.840.10008.1.2.1" && syntax != "1.2.840.10008.1.2.2" &&
         syntax != DeflatedUID;
}

inline Sample Describe(const std::string& name, const std::string& path) {
  Sample sample;
  sample.Name = name;
  sample.Path = path;
  sample.Syntax = DumpedValue(path, "0002,0010");
  sample.SOPClass = DumpedValue(path, "0008,0016");
  sample.Instance = DumpedValue(path, "0008,0018");
  sample.Compressed = IsCompressed(sample.Syntax);
  return sample;
}

// pydicom's compressed and deflated samples, each syntax of the round trips
// once at least (pydicom ships no JPEG lossless one: DCMTK makes those).
inline std::vector<Sample> PydicomCompressed() {
  const std::pair<const char*, const char*> files[] = {
      {"pydicom JPEG baseline", "SC_rgb_jpeg_dcmtk.dcm"},  {"pydicom JPEG extended", "JPGExtended.dcm"},
      {"pydicom JPEG-LS lossless", "MR_small_jpeg_ls_lossless.dcm"}, {"pydicom JPEG 2000", "JPEG2000.dcm"},
      {"pydicom JPEG 2000 lossless", "MR_small_jp2klossless.dcm"},   {"pydicom RLE", "MR_small_RLE.dcm"},
      {"pydicom deflated", "image_dfl.dcm"},
  };
  std::vector<Sample> samples;
  for (const auto& file : files)
    if (std::filesystem::exists(Pydicom + file.second)) samples.push_back(Describe(file.first, Pydicom + file.second));
  return samples;
}

// Files made by DCMTK's compressors and converter from pydicom's native
// samples (and one of the project's own), made once per process into a
// folder of their own; missing names the tools that are not installed.
inline std::vector<Sample> DcmtkMade(std::string& missing) {
  struct Make {
    const char* Name;
    std::vector<std::string> Tool;  // the program and its options; input and output follow
    std::string Input;
  };
  const std::string ownCT = std::string(TEST_DATA_DIR) + "/ct_explicit_little.dcm";
  const Make makes[] = {
      {"dcmcjpeg JPEG baseline", {"dcmcjpeg", "+eb"}, Pydicom + "MR_small.dcm"},
      {"dcmcjpeg JPEG extended", {"dcmcjpeg", "+ee"}, Pydicom + "MR_small.dcm"},
      {"dcmcjpeg JPEG lossless process 14", {"dcmcjpeg", "+el"}, Pydicom + "CT_small.dcm"},
      {"dcmcjpeg JPEG lossless first order", {"dcmcjpeg"}, Pydicom + "CT_small.dcm"},
      {"dcmcrle RLE", {"dcmcrle"}, Pydicom + "CT_small.dcm"},
      {"dcmcjpls JPEG-LS lossless", {"dcmcjpls"}, Pydicom + "CT_small.dcm"},
      {"dcmcjpls JPEG-LS near-lossless", {"dcmcjpls", "+en"}, ownCT},
      {"dcmconv deflated", {"dcmconv", "+td"}, Pydicom + "CT_small.dcm"},
  };
  static std::string folder;
  static std::vector<Sample> made;
  static std::string absent;
  if (folder.empty()) {
    folder = MakeTempDir("syntax_samples");
    int number = 0;
    for (const Make& make : makes) {
      if (!HaveProgram(make.Tool[0])) {
        if (absent.find(make.Tool[0]) == std::string::npos) absent += " " + make.Tool[0];
        continue;
      }
      const std::string output = folder + "/" + std::to_string(++number) + ".dcm";
      std::vector<std::string> command = make.Tool;
      command.push_back(make.Input);
      command.push_back(output);
      if (RunProgram(command, 120).ExitCode == 0) made.push_back(Describe(make.Name, output));
    }
  }
  missing = absent;
  return made;
}

// Native samples for the re-encoding paths, one per native syntax.
inline std::vector<Sample> PydicomNative() {
  const std::pair<const char*, const char*> files[] = {{"pydicom explicit little endian", "MR_small.dcm"},
                                                       {"pydicom implicit", "MR_small_implicit.dcm"},
                                                       {"pydicom explicit big endian", "MR_small_bigendian.dcm"}};
  std::vector<Sample> samples;
  for (const auto& file : files)
    if (std::filesystem::exists(Pydicom + file.second)) samples.push_back(Describe(file.first, Pydicom + file.second));
  return samples;
}

// dcmdump +L of a file reduced to what a round trip keeps: every data set
// line with its full value (pixel fragments byte for byte) and nesting,
// without the meta group, group lengths, delimiters, data set trailing
// padding (storescp drops it) and whether a sequence or item had an
// explicit length.
inline std::string NormalisedDump(const std::string& path) {
  CommandResult dump = RunProgram({"dcmdump", "-Un", "+L", path}, 60);
  std::istringstream lines(dump.Out);
  std::string line, out;
  while (std::getline(lines, line)) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line[at] != '(') continue;
    const std::string tag = line.substr(at, 11);
    if (at == 0 && tag.compare(0, 6, "(0002,") == 0) continue;
    if (tag.compare(5, 6, ",0000)") == 0) continue;
    if (tag == "(fffe,e00d)" || tag == "(fffe,e0dd)" || tag == "(fffc,fffc)") continue;
    for (const char* form : {"(Sequence with ", "(Item with "}) {
      size_t kind = line.find(form);
      if (kind == std::string::npos) continue;
      size_t count = line.find("#=", kind);
      size_t end = line.find(')', count);
      line = line.substr(0, kind) + form + line.substr(count, end - count);
    }
    out += line + "\n";
  }
  return out;
}

// Empty when the two normalised dumps agree, else the first line that differs (cut short).
inline std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  std::istringstream a(expected), b(actual);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "";
    if (!ha || !hb || la != lb)
      return "line " + std::to_string(line) + ": expected [" + la.substr(0, 160) + "] got [" + lb.substr(0, 160) + "]";
  }
}

// DCMTK's own conversion of a native file into another native syntax: what
// a file re-encoded in that syntax must dump as.
inline std::string ConvertedByDcmtk(const std::string& path, const std::string& syntax, const std::string& folder) {
  const char* option = syntax == "1.2.840.10008.1.2" ? "+ti" : syntax == "1.2.840.10008.1.2.2" ? "+tb"
                       : syntax == DeflatedUID ? "+td" : "+te";
  const std::string output = folder + "/reference.dcm";
  RunProgram({"dcmconv", option, path, output}, 60);
  return output;
}

// The one file in folder (the last written when there are more), "" when none.
inline std::string OnlyFile(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename() != "reference.dcm") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files.empty() ? "" : files.back();
}

// A storescu configuration (profile "Samples") proposing every sample's
// class once in the sample's own syntax and once in the uncompressed ones,
// so storescu sends each file as it is.
inline std::string StorescuConfig(const std::vector<Sample>& samples, const std::string& folder) {
  std::string syntaxes = "[[TransferSyntaxes]]\n[Uncompressed]\nTransferSyntax1 = 1.2.840.10008.1.2.1\n"
                         "TransferSyntax2 = 1.2.840.10008.1.2\nTransferSyntax3 = 1.2.840.10008.1.2.2\n";
  std::string contexts = "[[PresentationContexts]]\n[Samples]\n";
  std::vector<std::string> seenSyntaxes, seenPairs, seenClasses;
  int context = 0;
  for (const Sample& sample : samples) {
    if (std::find(seenSyntaxes.begin(), seenSyntaxes.end(), sample.Syntax) == seenSyntaxes.end()) {
      seenSyntaxes.push_back(sample.Syntax);
      syntaxes += "[S" + std::to_string(seenSyntaxes.size()) + "]\nTransferSyntax1 = " + sample.Syntax + "\n";
    }
    const size_t index = std::find(seenSyntaxes.begin(), seenSyntaxes.end(), sample.Syntax) - seenSyntaxes.begin() + 1;
    const std::string pair = sample.SOPClass + "\\S" + std::to_string(index);
    if (std::find(seenPairs.begin(), seenPairs.end(), pair) == seenPairs.end()) {
      seenPairs.push_back(pair);
      contexts += "PresentationContext" + std::to_string(++context) + " = " + pair + "\n";
    }
    if (std::find(seenClasses.begin(), seenClasses.end(), sample.SOPClass) == seenClasses.end()) {
      seenClasses.push_back(sample.SOPClass);
      contexts += "PresentationContext" + std::to_string(++context) + " = " + sample.SOPClass + "\\Uncompressed\n";
    }
  }
  const std::string path = folder + "/storescu.cfg";
  WriteFile(path, syntaxes + contexts + "[[Profiles]]\n[Samples]\nPresentationContexts = Samples\n");
  return path;
}

// A storescp configuration (profile "Samples") accepting every sample's
// class in each sample's syntax and in the native ones, the compressed
// syntaxes first: storescp's own order decides among what is proposed.
inline std::string StorescpConfig(const std::vector<Sample>& samples, const std::string& folder) {
  std::vector<std::string> syntaxes;
  for (const Sample& sample : samples)
    if (sample.Compressed && std::find(syntaxes.begin(), syntaxes.end(), sample.Syntax) == syntaxes.end())
      syntaxes.push_back(sample.Syntax);
  for (const char* native : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2", "1.2.840.10008.1.2.1.99"})
    syntaxes.push_back(native);
  std::string text = "[[TransferSyntaxes]]\n[All]\n";
  for (size_t i = 0; i < syntaxes.size(); ++i)
    text += "TransferSyntax" + std::to_string(i + 1) + " = " + syntaxes[i] + "\n";
  text += "[[PresentationContexts]]\n[Accepted]\n";
  std::vector<std::string> classes;
  for (const Sample& sample : samples)
    if (std::find(classes.begin(), classes.end(), sample.SOPClass) == classes.end()) classes.push_back(sample.SOPClass);
  for (size_t i = 0; i < classes.size(); ++i)
    text += "PresentationContext" + std::to_string(i + 1) + " = " + classes[i] + "\\All\n";
  const std::string path = folder + "/storescp.cfg";
  WriteFile(path, text + "[[Profiles]]\n[Samples]\nPresentationContexts = Accepted\n");
  return path;
}

}  // namespace syntaxsamples

}  // namespace dimsekit
