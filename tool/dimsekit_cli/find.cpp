// dimsekit find HOST PORT -L LEVEL -k KEY[=VALUE]...: C-FIND under the
// Study Root (default) or Patient Root model, or with --worklist (and no
// level) a modality worklist query; the matches as a table, one column per
// key in the order given (a key in a sequence shows its first item's), and a count:
//   PatientName   PatientID  StudyDate
//   DOE^JOHN      12345      20240101
//   (1 match)
// or with --json as a DICOM JSON array of the identifiers returned.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tool/dimsekit_cli/association.h"
#include "tool/dimsekit_cli/commands.h"
#include "tool/dimsekit_cli/element_text.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/query_keys.h"
#include <dimsekit/coding/dicom_json.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/dimse/standard_query.h>
#include <dimsekit/dimse/status_meaning.h>
#include <dimsekit/model/rtc.h>
#include <dimsekit/model/vr.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool::cli {

namespace {

struct FindSettings {
  Peer Target;
  AssociationSettings Association;
  QuerySettings Query;
  bool Json = false;
  bool Worklist = false;
};
// AddFindCommand binds the options to these fields by reference, so they must outlive the parse.
// RunFind reads them afterwards and writes the default keys into them.
FindSettings Settings;

// The keys returned when none are given: the level's usual columns.
std::vector<std::string> DefaultKeys(const std::string& level) {
  // Tested before the level, which is empty for a worklist query and would otherwise fall through
  // to the instance columns at the end.
  if (Settings.Worklist)
    return {"PatientName", "PatientID", "AccessionNumber", "ScheduledProcedureStepSequence.Modality",
            "ScheduledProcedureStepSequence.ScheduledStationAETitle",
            "ScheduledProcedureStepSequence.ScheduledProcedureStepStartDate",
            "ScheduledProcedureStepSequence.ScheduledProcedureStepDescription"};
  if (level == "PATIENT") return {"PatientName", "PatientID", "PatientBirthDate"};
  if (level == "STUDY") return {"PatientName", "PatientID", "StudyDate", "StudyDescription", "StudyInstanceUID"};
  if (level == "SERIES") return {"SeriesNumber", "Modality", "SeriesDescription", "SeriesInstanceUID"};
  return {"InstanceNumber", "SOPClassUID", "SOPInstanceUID"};
}

// The query of the chosen model, remembering how it ended.
class Finder : public StandardQuery {
 public:
  explicit Finder(const char* model) : model_(model) {}
  // Starts as success, so it means something only once Finished is true; a broken association
  // leaves both untouched.
  uint16_t FinalStatus = SuccessStatus;
  bool Finished = false;
  std::string ErrorComment;

  // The class is the one given to the constructor, so the same Finder serves worklist and level
  // queries alike. RunFind proposes that same UID before it associates.
  int GetClassUID(UID& uid) override {
    uid = model_;
    return 1;
  }
  // Looks at the status alone and leaves the data set unused, since the matches reach RunFind
  // through the array handed to Write. Any status that is not pending is taken as the final
  // answer.
  int QueryResponse(DICOMCommandObject* response, DICOMDataObject*) override {
    if (!response) return 1;
    uint16_t status = response->GetUInt16(CommandGroup, StatusElement);
    if (IsPendingStatus(status)) {
      // The warning status can come with every match, so the note is given once per query.
      if (status == PendingWarningStatus && !warned_) {
        Note("the peer does not support some optional keys (FF01H)");
        warned_ = true;
      }
      return 1;
    }
    FinalStatus = status;
    Finished = true;
    ErrorComment = ErrorCommentText(*response);
    return 1;
  }

 private:
  UID model_;
  bool warned_ = false;
};

// Works in three passes: all cells as text with the header as the first row, then the widest cell
// of each column, then the padded lines. The widths must be complete before the first line is
// printed.
void PrintTable(const std::vector<QueryKey>& keys, std::vector<std::unique_ptr<DICOMDataObject>>& results) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header;
  for (const QueryKey& key : keys) header.push_back(key.Keyword);
  rows.push_back(header);
  for (auto& result : results) {
    std::vector<std::string> row;
    for (const QueryKey& key : keys) {
      VR* vr = KeyElement(result.get(), key);
      // An element the peer left out still gets an empty cell, so every row has as many cells as
      // there are keys and later columns stay under their headers.
      row.push_back(vr ? CellValue(vr, ElementVR(vr)) : "");
    }
    rows.push_back(row);
  }
  std::vector<size_t> widths(keys.size(), 0);
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Pads to the column's width plus two spaces, but not after the last cell. Under PatientName
      // (11 bytes) the value DOE^JOHN (8 bytes) gets 11 - 8 + 2 = 5 spaces. The width is never
      // less than the cell, so the unsigned subtraction cannot wrap.
      if (c + 1 < row.size()) line.append(widths[c] - row[c].size() + 2, ' ');
    }
    Result("%s", line.c_str());
  }
  Result("(%zu %s)", results.size(), results.size() == 1 ? "match" : "matches");
}

void PrintJson(std::vector<std::unique_ptr<DICOMDataObject>>& results) {
  // Asked here because the array goes straight to stdout and not through Result.
  if (!ShowResults()) return;
  std::string out = "[";
  for (size_t i = 0; i < results.size(); ++i) {
    // The comma goes before each item but the first, so none trails. No results give "[]", while
    // two give an opening line, two indented items and a closing bracket on its own line.
    out += i ? ",\n  " : "\n  ";
    WriteDICOMJSON(results[i].get(), &GlobalRTC, out, 1);
  }
  out += results.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

// Settles all usage errors before any connection is made, then runs the query, prints what came
// and only then picks the exit code. Matches received before a failure are therefore still shown.
int RunFind() {
  if (Settings.Worklist && !Settings.Query.Level.empty()) {
    Failure("--worklist excludes --level; see dimsekit find --help");
    return ExitUsage;
  }
  if (!Settings.Worklist && Settings.Query.Level.empty()) {
    // As the parser says it of a required option: only --worklist goes without.
    Failure("--level is required; see dimsekit find --help");
    return ExitUsage;
  }
  // Must precede ReadQueryKeys, which builds the list used for both the identifier and the table's
  // columns.
  if (Settings.Query.Keys.empty()) Settings.Query.Keys = DefaultKeys(Settings.Query.Level);
  std::vector<QueryKey> keys;
  if (!ReadQueryKeys(Settings.Query, keys) || !ResolveSyntaxes(Settings.Association)) return ExitUsage;
  PDU_Service pdu;
  const char* model = Settings.Worklist ? ModalityWorklistQueryUID : QueryModelUID(Settings.Query);
  // The contexts have to be in the request before Associate sends it.
  Propose(pdu, model, Settings.Association);
  if (!Associate(pdu, Settings.Association, Settings.Target)) return ExitAssociation;

  Finder finder(model);
  DICOMDataObject identifier;
  BuildIdentifier(Settings.Query, keys, identifier);
  Array<DICOMDataObject*> received;
  finder.Write(&pdu, &identifier, &received);
  std::vector<std::unique_ptr<DICOMDataObject>> results;  // the caller's, by Write's contract
  // The pointers are owned from here on, so every return below frees the data sets.
  for (uint32_t i = 0; i < received.GetSize(); ++i) results.emplace_back(received.Get(i));
  // Done before the printing, so the peer is not kept waiting while a long table is written.
  Release(pdu, Settings.Association);

  if (Settings.Json)
    PrintJson(results);
  else
    PrintTable(keys, results);
  // Tested before the status, because FinalStatus still reads as success when no final answer
  // came.
  if (!finder.Finished) {
    Failure("the association ended before the final answer; %zu matches came", results.size());
    return ExitAssociation;
  }
  const char* meaning = StatusMeaning(CFindRSPCommand, finder.FinalStatus);
  const char* separator = finder.ErrorComment.empty() ? "" : ": ";
  // Warnings count as success here: a nonzero status that passes this test adds a note and still
  // exits with 0.
  if (IsSuccessStatus(finder.FinalStatus)) {
    if (finder.FinalStatus != SuccessStatus)
      Note("the query ended with warning %04XH (%s)%s%s", finder.FinalStatus, meaning, separator,
           finder.ErrorComment.c_str());
    return ExitSuccess;
  }
  Failure("the query failed: %04XH (%s)%s%s", finder.FinalStatus, meaning, separator, finder.ErrorComment.c_str());
  return ExitDicomFailure;
}

}  // namespace

// Only declares the options and hands back RunFind for main to call after the parse. The rule that
// ties --level to --worklist is checked in RunFind, not by the parser.
Command AddFindCommand(CLI::App& program) {
  CLI::App* command = program.add_subcommand("find", "C-FIND: query a DICOM archive (findscu)");
  AddPeerOperands(command, Settings.Target);
  AddQueryOptions(command, Settings.Query, true);
  command->add_flag("--worklist", Settings.Worklist,
                    "a modality worklist query (findscu -W): no level, keys such as "
                    "ScheduledProcedureStepSequence.Modality=CT");
  command->add_flag("--json", Settings.Json, "the identifiers returned as a DICOM JSON array (PS3.18 Annex F)");
  AddRequesterOptions(command, Settings.Association);
  AddTLSOptions(command, Settings.Association.TLS, TLSContext::Client);
  AddProposeOption(command, Settings.Association);
  AddOutputOptions(command);
  return {command, RunFind};
}

}  // namespace dimsekit::tool::cli
