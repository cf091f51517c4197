// dimsekit dump FILE...: every element of DICOM files, one line each, with
// the VR the file gives it (where the file has none, as in implicit VR,
// the dictionary's, settled by the data set where it offers several), the
// group lengths the file holds and no others, and
// control characters escaped; sequence items and fragments indented.
//   (0010,0010) PN      8 PatientName                         "DOE^JOHN"
// --json writes the DICOM JSON of each data set instead.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tool/dimsekit_cli/commands.h"
#include "tool/dimsekit_cli/element_text.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/options.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/syntax_names.h"
#include <dimsekit/coding/dicom_json.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/coding/implicit_vrs.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/rtc.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool::cli {

namespace {

const int KeywordColumn = 36;

struct DumpSettings {
  std::vector<std::string> Files;
  bool Json = false;
  bool Meta = false;
};
DumpSettings Settings;

// A data set that remembers the group lengths its file holds: the object
// itself keeps none (Pop makes them afresh for every group).
class FileDataSet : public DICOMDataObject {
 public:
  std::map<uint16_t, uint32_t> GroupLengths;

  using DICOMDataObject::Push;
  int Push(VR* vr) override {
    if (vr && vr->Element == GroupLengthElement && !InPopCycle) GroupLengths[vr->Group] = vr->GetUInt32();
    return DICOMDataObject::Push(vr);
  }
};

void PrintLine(int depth, uint16_t group, uint16_t element, uint16_t type, const std::string& length,
               const std::string& value) {
  std::string keyword = Keyword(group, element);
  if (keyword.size() < KeywordColumn) keyword.append(KeywordColumn - keyword.size(), ' ');
  std::printf("%*s(%04x,%04x) %s %6s %s %s\n", depth * 2, "", group, element, VRName(type).c_str(), length.c_str(),
              keyword.c_str(), value.c_str());
}

void DumpElements(DICOMObject* object, int depth, const std::map<uint16_t, uint32_t>* fileLengths);

void DumpItems(VR* vr, uint16_t type, int depth) {
  const bool fragments = type != TypeSQ;
  for (uint32_t i = 0; i < vr->SequenceItems->GetSize(); ++i) {
    DICOMObject* item = vr->SequenceItems->Get(i);
    if (fragments) {
      std::unique_ptr<VR> fragment{item->Pop()};
      while (fragment && fragment->Element == GroupLengthElement) fragment.reset(item->Pop());
      uint32_t length = fragment && fragment->Data ? fragment->Length : 0;
      std::printf("%*sfragment %u: %u bytes\n", (depth + 1) * 2, "", i + 1, length);
      while (std::unique_ptr<VR> rest{item->Pop()}) {
      }
      continue;
    }
    std::printf("%*sitem %u\n", (depth + 1) * 2, "", i + 1);
    DumpElements(item, depth + 1, nullptr);
  }
}

// Prints and deletes every element of object. The group lengths Pop makes
// are shown only where the file had one (fileLengths), with its value;
// items have none of their own to show.
void DumpElements(DICOMObject* object, int depth, const std::map<uint16_t, uint32_t>* fileLengths) {
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    if (vr->Element == GroupLengthElement) {
      if (!fileLengths) continue;
      auto found = fileLengths->find(vr->Group);
      if (found == fileLengths->end()) continue;
      PrintLine(depth, vr->Group, 0, TypeUL, "4", std::to_string(found->second));
      continue;
    }
    uint16_t type = ElementVR(vr.get());
    if (vr->SequenceItems) {
      const bool pixels = type != TypeSQ;
      uint32_t count = vr->SequenceItems->GetSize();
      PrintLine(depth, vr->Group, vr->Element, type, "-",
                std::to_string(count) + (pixels ? (count == 1 ? " fragment" : " fragments") : (count == 1 ? " item" : " items")));
      DumpItems(vr.get(), type, depth);
      continue;
    }
    PrintLine(depth, vr->Group, vr->Element, type, std::to_string(vr->Length), DumpValue(vr.get(), type));
  }
}

// Why a file cannot be opened, or "" when it can.
std::string OpenFailure(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::strerror(errno);
  std::fclose(file);
  return "";
}

std::string SyntaxOf(FileDataSet& object) {
  VR* vr = object.GetVR(MetaGroup, TransferSyntaxElement);
  if (!vr || !vr->Data) return "no file meta group";
  std::string uid(static_cast<const char*>(vr->Data), vr->Length);
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
  return SyntaxName(uid.c_str());
}

int RunDump() {
  int code = ExitSuccess;
  bool first = true;
  const bool array = Settings.Json && Settings.Files.size() > 1;
  if (array && ShowResults()) std::fputs("[\n", stdout);
  for (const std::string& path : Settings.Files) {
    std::string failure = OpenFailure(path);
    FileDataSet object;
    PDU_Service codecs;
    codecs.AttachDictionary(&GlobalRTC, 0);
    if (failure.empty() && !codecs.LoadDICOMFile(path.c_str(), &object)) failure = "not a DICOM file, or damaged";
    codecs.DetachDictionary();
    if (!failure.empty()) {
      Failure("cannot read %s: %s", path.c_str(), failure.c_str());
      code = ExitLocalFailure;
      continue;
    }
    if (!ShowResults()) continue;
    if (ReadInImplicitVR(object)) SettleImplicitVRs(object);
    if (Settings.Json) {
      std::string json;
      WriteDICOMJSON(&object, &GlobalRTC, json, array ? 1 : 0, Settings.Meta ? 1 : 0);
      std::printf("%s%s%s", array && !first ? ",\n" : "", array ? "  " : "", json.c_str());
      if (!array) std::fputc('\n', stdout);
    } else {
      std::printf("%s# %s: %s\n", first ? "" : "\n", path.c_str(), SyntaxOf(object).c_str());
      DumpElements(&object, 0, &object.GroupLengths);
    }
    first = false;
  }
  if (array && ShowResults()) std::fputs("\n]\n", stdout);
  return code;
}

}  // namespace

Command AddDumpCommand(CLI::App& program) {
  CLI::App* command = program.add_subcommand("dump", "print the elements of DICOM files (dcmdump, dcm2json)");
  command->add_option("FILE", Settings.Files, "DICOM files, with or without preamble")->required();
  command->add_flag("--json", Settings.Json, "DICOM JSON (PS3.18 Annex F) of each data set; an array for several files");
  command->add_flag("--meta", Settings.Meta, "with --json: include the file meta group (0002)");
  AddOutputOptions(command);
  return {command, RunDump};
}

}  // namespace dimsekit::tool::cli
