// C-GET and query/retrieve at every level against DCMTK: dimsekit get from
// dcmqrscp (which serves C-GET); find at the four levels under both models against dcmqrscp with
// the matches the archive's files say, and every kind of value matching;
// find --worklist against wlmscpfs with a worklist made here by dump2dcm;
// and C-GET through dimsekit relay and dicom -fe, the sub-operations
// relayed back and the role selection answered as dcmqrscp answered it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/dimsekit_cli/cli_table.h"
#include "tests/interop/corpus_compare.h"
#include "tests/interop/dcmqrscp_archive.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace corpuscompare;
using clitable::RunDimsekit;

namespace {

// GTEST_SKIP returns from the function it stands in, so the macro works only directly inside a
// void function such as SetUp or a test body. A skip in a helper would end just the helper. The
// first program that is not found ends the loop.
#define REQUIRE_PROGRAMS(...)                      \
  for (const char* program : {__VA_ARGS__})        \
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed"

// What one archived file is, level by level.
struct Archived {
  // File is the path and the rest are attribute values kept as strings, so an entry outlives the
  // data object it was read from.
  std::string File, PatientID, PatientName, Study, StudyDate, Series, Instance;
};

// Bare file names in sorted order, because directory_iterator promises no order and the tests
// compare whole vectors. A folder that cannot be opened sets the error code instead of throwing
// and gives an empty list, so an empty result does not tell a missing folder from an empty one.
std::vector<std::string> Folder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// dcmqrscp filled by dimsekit send with the toolkit's CT sample and, when
// pydicom's samples are there, a CT and an MR of other patients.
class GetFromDcmqrscp : public ::testing::Test {
 protected:
  // The order matters: the files are read for their expected values first, the archive is started
  // next, and only then is its port known for the send that fills it. A skip or a failed ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    REQUIRE_PROGRAMS("dcmqrscp", "getscu");
    std::vector<std::string> files = {std::string(TEST_DATA_DIR) + "/ct_implicit.dcm"};
    // These samples are optional, so archived_ holds one to three entries. Tests may rely on the
    // first being the toolkit's CT, but must check the size before they use a second.
    for (const char* name : {"CT_small.dcm", "MR_small.dcm"})
      if (std::filesystem::exists(std::string(CorpusDirectory) + "/" + name))
        files.push_back(std::string(CorpusDirectory) + "/" + name);
    for (const std::string& file : files) {
      std::unique_ptr<DICOMDataObject> loaded = Load(file);
      ASSERT_TRUE(loaded) << file;
      DICOMDataObject* d = loaded.get();
      // The values must stand in the order in which Archived declares its fields. All are strings,
      // so a swapped pair, such as patient ID (0010,0020) and name (0010,0010), would still
      // compile and only make the expectations wrong.
      archived_.push_back({file, Text(d, 0x0010, 0x0020), Text(d, 0x0010, 0x0010), Text(d, 0x0020, 0x000D),
                           Text(d, 0x0008, 0x0020), Text(d, 0x0020, 0x000E), Text(d, 0x0008, 0x0018)});
    }
    ASSERT_TRUE(archive_.Start({})) << archive_.Program.Err();
    port_ = std::to_string(archive_.Port);
    std::vector<std::string> fill = {"send", "-aec", "ARCHIVE", "127.0.0.1", port_};
    fill.insert(fill.end(), files.begin(), files.end());
    CommandResult filled = RunDimsekit(fill);
    ASSERT_EQ(filled.ExitCode, 0) << filled.Out << filled.Err << archive_.Program.Err();
  }
  // GoogleTest calls this after a skipped or failed SetUp too; folders_ is then empty and nothing
  // is removed.
  void TearDown() override {
    for (const std::string& folder : folders_) std::filesystem::remove_all(folder);
  }
  // The folder is recorded before it is handed out, so TearDown removes it even when an ASSERT
  // ends the test early. The name is returned as a copy, which stays good when folders_ grows.
  std::string NewFolder() {
    folders_.push_back(MakeTempDir("dimsekit-get"));
    return folders_.back();
  }
  // Puts the archive's title and address in front of the caller's options. The query model is left
  // to the caller: -P, -S, or neither.
  CommandResult Find(std::vector<std::string> arguments) {
    std::vector<std::string> command = {"find", "-aec", "ARCHIVE", "127.0.0.1", port_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunDimsekit(command);
  }
  // The opening parenthesis is part of the text searched for, so that Matches(2), "(2 matches)",
  // is not found inside "(12 matches)". One gives "(1 match)" and zero gives "(0 matches)".
  std::string Matches(size_t n) { return "(" + std::to_string(n) + (n == 1 ? " match)" : " matches)"); }

  std::vector<Archived> archived_;
  DcmqrscpArchive archive_;
  std::string port_;
  std::vector<std::string> folders_;
};

TEST_F(GetFromDcmqrscp, GetKeepsEveryObjectOfTheStudyAndOnlyThose) {
  // The last sample that was loaded; with no corpus samples it is the toolkit's CT, the same entry
  // as the first.
  const Archived& one = archived_.back();
  const std::string folder = NewFolder();
  CommandResult got = RunDimsekit({"get", "-aec", "ARCHIVE", "127.0.0.1", port_, "-L", "STUDY", "-k",
                                   "StudyInstanceUID=" + one.Study, "-o", folder});
  EXPECT_EQ(got.ExitCode, 0) << got.Out << got.Err;
  EXPECT_NE(got.Out.find("kept " + one.Instance + ": "), std::string::npos) << got.Out;
  EXPECT_NE(got.Out.find("get: success (0000H): 1 completed, 0 failed, 0 warning"), std::string::npos) << got.Out;
  // Comparing the whole listing proves both halves: the object was kept under its instance UID,
  // and nothing else was written beside it.
  EXPECT_EQ(Folder(folder), std::vector<std::string>{one.Instance});
  std::unique_ptr<DICOMDataObject> kept = Load(folder + "/" + one.Instance);
  ASSERT_TRUE(kept);
  EXPECT_EQ(Text(kept.get(), 0x0010, 0x0020), one.PatientID);

  // Every object of the archive, at the image level of the patient root.
  const std::string all = NewFolder();
  // The key is one PatientID at the PATIENT level, so the expected result is the first file's
  // instance alone. That holds while no other sample carries the same patient ID.
  CommandResult every = RunDimsekit({"get", "-P", "-aec", "ARCHIVE", "127.0.0.1", port_, "-L", "PATIENT", "-k",
                                     "PatientID=" + archived_[0].PatientID, "-o", all});
  EXPECT_EQ(every.ExitCode, 0) << every.Out << every.Err;
  EXPECT_EQ(Folder(all), std::vector<std::string>{archived_[0].Instance});
}

TEST_F(GetFromDcmqrscp, FindAtEveryLevelUnderBothModels) {
  for (const Archived& a : archived_) {
    SCOPED_TRACE(a.File);
    struct Level {
      // The level's name must stay at index 2, after the model and -L, because the failure
      // messages print Arguments[2].
      std::vector<std::string> Arguments;
      // In each row this is the attribute whose key is given without a value. It is therefore not
      // part of the query, and finding it in the output shows that the archive returned it.
      std::string Expected;  // the value that must come back
    } levels[] = {
        {{"-P", "-L", "PATIENT", "-k", "PatientID=" + a.PatientID, "-k", "PatientName"}, a.PatientName},
        {{"-P", "-L", "STUDY", "-k", "PatientID=" + a.PatientID, "-k", "StudyInstanceUID"}, a.Study},
        {{"-P", "-L", "SERIES", "-k", "PatientID=" + a.PatientID, "-k", "StudyInstanceUID=" + a.Study, "-k",
          "SeriesInstanceUID"},
         a.Series},
        {{"-P", "-L", "IMAGE", "-k", "PatientID=" + a.PatientID, "-k", "StudyInstanceUID=" + a.Study, "-k",
          "SeriesInstanceUID=" + a.Series, "-k", "SOPInstanceUID"},
         a.Instance},
        {{"-S", "-L", "STUDY", "-k", "StudyInstanceUID=" + a.Study, "-k", "PatientID"}, a.PatientID},
        {{"-S", "-L", "SERIES", "-k", "StudyInstanceUID=" + a.Study, "-k", "SeriesInstanceUID"}, a.Series},
        {{"-S", "-L", "IMAGE", "-k", "StudyInstanceUID=" + a.Study, "-k", "SeriesInstanceUID=" + a.Series, "-k",
          "SOPInstanceUID"},
         a.Instance},
    };
    for (const Level& level : levels) {
      CommandResult found = Find(level.Arguments);
      EXPECT_EQ(found.ExitCode, 0) << found.Out << found.Err;
      EXPECT_NE(found.Out.find(level.Expected), std::string::npos) << level.Arguments[2] << "\n" << found.Out;
      // Exactly one match per row needs every patient, study and series of the samples to have a
      // single child.
      EXPECT_NE(found.Out.find(Matches(1)), std::string::npos) << level.Arguments[2] << "\n" << found.Out;
    }
  }
  // Universal matching, a wildcard, a range and a list of UIDs.
  std::set<std::string> patients;
  // The set folds files of one patient together, since a PATIENT level query counts patients and
  // not files.
  for (const Archived& a : archived_) patients.insert(a.PatientID);
  CommandResult universal = Find({"-P", "-L", "PATIENT", "-k", "PatientID"});
  EXPECT_NE(universal.Out.find(Matches(patients.size())), std::string::npos) << universal.Out;
  const std::string prefix = archived_[0].PatientID.substr(0, 2);
  size_t prefixed = 0;
  // rfind with position 0 tests only the start of the string, and the comparison adds 1 or 0. The
  // count is thus what the wildcard of the first two characters must match, the first patient
  // included.
  for (const std::string& patient : patients) prefixed += patient.rfind(prefix, 0) == 0;
  CommandResult wildcard = Find({"-P", "-L", "PATIENT", "-k", "PatientID=" + prefix + "*"});
  EXPECT_NE(wildcard.Out.find(Matches(prefixed)), std::string::npos) << wildcard.Out;
  // The range is wide enough to take in the samples' study dates, so the count expected is one
  // study per archived file.
  CommandResult range = Find({"-L", "STUDY", "-k", "StudyDate=19000101-20991231", "-k", "StudyInstanceUID"});
  EXPECT_NE(range.Out.find(Matches(archived_.size())), std::string::npos) << range.Out;
  // A range with no end means this date or later; no sample is dated 2100 or after, so the answer
  // must be empty.
  CommandResult none = Find({"-L", "STUDY", "-k", "StudyDate=21000101-", "-k", "StudyInstanceUID"});
  EXPECT_NE(none.Out.find(Matches(0)), std::string::npos) << none.Out;
  if (archived_.size() >= 2) {
    // The escaped backslash is a single one in the argument, the DICOM separator between values,
    // which makes the key a list of two UIDs. Looking for the second UID as well shows that the
    // list was not cut after its first value.
    CommandResult list = Find({"-L", "STUDY", "-k", "StudyInstanceUID=" + archived_[0].Study + "\\" + archived_[1].Study});
    EXPECT_NE(list.Out.find(Matches(2)), std::string::npos) << list.Out;
    EXPECT_NE(list.Out.find(archived_[1].Study), std::string::npos) << list.Out;
  }
}

TEST_F(GetFromDcmqrscp, GetThroughDimsekitRelayAndDicomFe) {
  const Archived& one = archived_.front();
  ListeningProgram relay, gateway;
  ASSERT_TRUE(relay.Start({DIMSEKIT_CLI_BINARY, "relay", "{PORT}", "127.0.0.1", port_}));
  ASSERT_TRUE(gateway.Start({DICOM_BINARY, "-fe", "{PORT}", "127.0.0.1", port_, "0"}, DIMSEKIT_BUILD_DIR));
  // Both programs forward to the same archive, so one set of checks serves for each. Every pass
  // takes new folders, or the listing would still hold the object from the pass before.
  for (const ListeningProgram* through : {&relay, &gateway}) {
    const std::string folder = NewFolder();
    CommandResult got = RunDimsekit({"get", "-aec", "ARCHIVE", "127.0.0.1", through->PortText(), "-L", "STUDY", "-k",
                                     "StudyInstanceUID=" + one.Study, "-o", folder});
    EXPECT_EQ(got.ExitCode, 0) << got.Out << got.Err;
    EXPECT_NE(got.Out.find("get: success (0000H): 1 completed, 0 failed, 0 warning"), std::string::npos) << got.Out;
    EXPECT_EQ(Folder(folder), std::vector<std::string>{one.Instance});
    // DCMTK's own user through the same gateway.
    const std::string dcmtk = NewFolder();
    CommandResult getscu = RunProgram({"getscu", "-S", "-aec", "ARCHIVE", "-k", "QueryRetrieveLevel=STUDY", "-k",
                                       "StudyInstanceUID=" + one.Study, "-od", dcmtk, "127.0.0.1", through->PortText()},
                                      60);
    EXPECT_EQ(getscu.ExitCode, 0) << getscu.Out << getscu.Err;
    // This must be an ASSERT, as the next line indexes the listing. The file name getscu chose is
    // not assumed: the object is loaded by whatever name is listed and known by its SOP instance
    // UID.
    ASSERT_EQ(Folder(dcmtk).size(), 1u);
    std::unique_ptr<DICOMDataObject> kept = Load(dcmtk + "/" + Folder(dcmtk)[0]);
    ASSERT_TRUE(kept);
    EXPECT_EQ(Text(kept.get(), 0x0008, 0x0018), one.Instance);
  }
  // A C-GET of a class the user does not take: dcmqrscp cannot send it
  // back through the relay, and says so.
  const std::string refused = NewFolder();
  // The study asked for is the toolkit's CT, while --class offers MR storage only, so its one
  // image has no class to come back under. The get must then exit with 1 and leave the folder
  // empty.
  CommandResult got = RunDimsekit({"get", "--class", "MRImageStorage", "-aec", "ARCHIVE", "127.0.0.1", relay.PortText(),
                                   "-L", "STUDY", "-k", "StudyInstanceUID=" + one.Study, "-o", refused});
  EXPECT_EQ(got.ExitCode, 1) << got.Out << got.Err;
  EXPECT_TRUE(Folder(refused).empty());
}

}  // namespace

// A worklist that wlmscpfs serves, written with dump2dcm: two procedure
// steps, a CT and an MR; find --worklist takes the one asked for.
TEST(WorklistAgainstWlmscpfs, FindTakesTheScheduledStepsAskedFor) {
  // Checked before the folder is made, so a skip leaves nothing behind.
  REQUIRE_PROGRAMS("wlmscpfs", "dump2dcm");
  const std::string root = MakeTempDir("dimsekit-worklist");
  // wlmscpfs looks for a subfolder of its data folder named after the called title, so WLM must
  // equal the -aec of the queries below, and it serves that subfolder only if it holds a file
  // called lockfile.
  std::filesystem::create_directories(root + "/WLM");
  ASSERT_TRUE(WriteFile(root + "/WLM/lockfile", ""));
  struct Step {
    const char* Name;
    const char* Patient;
    const char* Modality;
    const char* Station;
  } steps[] = {{"DOE^JANE", "PID001", "CT", "CTSCANNER"}, {"ROE^RICHARD", "PID002", "MR", "MRSCANNER"}};
  int n = 0;
  for (const Step& step : steps) {
    ++n;
    // wlmscpfs takes a file as a worklist only when it holds the
    // attributes of a scheduled procedure step that it returns.
    const std::string number = std::to_string(n);
    // The number keeps the two steps apart: the second gets ACC002, a study UID ending in .2,
    // SPS002 and RP002. Modality and station lie inside the item of (0040,0100), which is why the
    // queries below reach them through ScheduledProcedureStepSequence, while the patient's name is
    // at the top level.
    std::string dump = std::string("(0008,0005) CS [ISO_IR 100]\n(0008,0050) SH [ACC00") + number +
                       "]\n(0010,0010) PN [" + step.Name + "]\n(0010,0020) LO [" + step.Patient +
                       "]\n(0010,0030) DA [19700101]\n(0010,0040) CS [F]\n(0020,000d) UI [1.2.999.7.4112.77." +
                       number + "]\n(0032,1060) LO [HEAD]\n(0040,0100) SQ (Sequence with explicit length #=1)\n"
                       "  (fffe,e000) na (Item with explicit length #=6)\n"
                       "    (0008,0060) CS [" + step.Modality + "]\n    (0040,0001) AE [" + step.Station +
                       "]\n    (0040,0002) DA [20261225]\n    (0040,0003) TM [100000]\n"
                       "    (0040,0007) LO [HEAD WITHOUT CONTRAST]\n    (0040,0009) SH [SPS00" + number +
                       "]\n  (fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
                       "(0040,1001) SH [RP00" + number + "]\n";
    const std::string dumpFile = root + "/step" + std::to_string(n) + ".dump";
    ASSERT_TRUE(WriteFile(dumpFile, dump));
    // wlmscpfs reads files ending in .wl; the dump text stays one folder up, outside the worklist.
    CommandResult made = RunProgram({"dump2dcm", dumpFile, root + "/WLM/step" + std::to_string(n) + ".wl"}, 30);
    ASSERT_EQ(made.ExitCode, 0) << made.Err;
  }
  ListeningProgram wlm;
  ASSERT_TRUE(wlm.Start({"wlmscpfs", "-dfp", root, "{PORT}"}));
  CommandResult all = RunDimsekit({"find", "--worklist", "-aec", "WLM", "127.0.0.1", wlm.PortText()});
  EXPECT_EQ(all.ExitCode, 0) << all.Out << all.Err;
  EXPECT_NE(all.Out.find("(2 matches)"), std::string::npos) << all.Out;
  CommandResult mr = RunDimsekit({"find", "--worklist", "-aec", "WLM", "127.0.0.1", wlm.PortText(), "-k", "PatientName",
                                  "-k", "ScheduledProcedureStepSequence.Modality=MR", "-k",
                                  "ScheduledProcedureStepSequence.ScheduledStationAETitle"});
  EXPECT_EQ(mr.ExitCode, 0) << mr.Out << mr.Err;
  // The row must hold the values in the order of the -k options and be followed at once by the
  // count, so the other step cannot stand between them. The caret of the name is escaped because
  // it is an anchor in a regex.
  EXPECT_TRUE(std::regex_search(mr.Out, std::regex("\nROE\\^RICHARD +MR +MRSCANNER\n\\(1 match\\)\n"))) << mr.Out;
  CommandResult none = RunDimsekit({"find", "--worklist", "-aec", "WLM", "127.0.0.1", wlm.PortText(), "-k",
                                    "ScheduledProcedureStepSequence.Modality=US"});
  EXPECT_NE(none.Out.find("(0 matches)"), std::string::npos) << none.Out;
  // The server is stopped before the folder it serves from is removed.
  wlm.Program.Stop();
  std::filesystem::remove_all(root);
}

}  // namespace dimsekit
