// dimsekit archive against DCMTK: storescu fills it (the generated studies,
// and pydicom's corpus); findscu at every level of both models gets exactly
// the matches of the shared query table, and so do dimsekit find, straight
// and through dimsekit relay; movescu and dimsekit move (straight and
// through relay) bring exactly the instances asked to a storescp listed in
// the peers file, element for element as they were sent, and getscu and
// dimsekit get (straight and through relay) have them sent back; a
// destination the peers file does not list is answered A801H.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/dimsekit_cli/cli_table.h"
#include "tests/interop/corpus_compare.h"
#include "tests/support/archive_queries.h"
#include "tests/support/archive_studies.h"

namespace dimsekit {

using namespace corpuscompare;
using archivequeries::Query;
using clitable::RunDimsekit;

namespace {

// A folder that cannot be opened gives an empty list instead of an exception, because the iterator
// gets an error code. The names are sorted since directory order is unspecified and the findscu
// test compares results in this order.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file()) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Four padded upper-case hex digits for each half, as in "0008,0052", which is the form DCMTK's -k
// takes. DimsekitKeys puts its own parentheses around it.
std::string TagText(uint16_t group, uint16_t element) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X,%04X", group, element);
  return text;
}

// findscu's and movescu's -k arguments of a query, its level and unique key included.
std::vector<std::string> DcmtkKeys(const Query& query) {
  // DCMTK's tools have no option of their own for the level, so it travels as an ordinary key,
  // Query/Retrieve Level (0008,0052).
  std::vector<std::string> keys = {"-k", std::string("0008,0052=") + query.Level};
  archivequeries::Key unique = archivequeries::UniqueKeyOf(query.Level);
  bool uniqueGiven = false;
  for (const archivequeries::Key& key : query.Keys) {
    keys.push_back("-k");
    keys.push_back(TagText(key.Group, key.Element) + "=" + key.Value);
    // Remembers whether the query constrains the level's unique key itself, so that the key is not
    // given a second time without its value.
    uniqueGiven |= key.Group == unique.Group && key.Element == unique.Element;
  }
  // A key without "=" asks for the element without restricting the matches. The tests identify
  // each result by this UID or ID, so a query that does not name it must still request it. A STUDY
  // query on the patient's ID alone, for example, gains "-k 0020,000D".
  if (!uniqueGiven) {
    keys.push_back("-k");
    keys.push_back(TagText(unique.Group, unique.Element));
  }
  return keys;
}

// dimsekit find's and move's arguments of a query.
std::vector<std::string> DimsekitKeys(const Query& query) {
  // The model and the level are options here, so unlike in DcmtkKeys no 0008,0052 key is built.
  std::vector<std::string> keys = {query.PatientRoot ? "-P" : "-S", "-L", query.Level};
  archivequeries::Key unique = archivequeries::UniqueKeyOf(query.Level);
  bool uniqueGiven = false;
  for (const archivequeries::Key& key : query.Keys) {
    keys.push_back("-k");
    keys.push_back("(" + TagText(key.Group, key.Element) + ")=" + key.Value);
    uniqueGiven |= key.Group == unique.Group && key.Element == unique.Element;
  }
  // As in DcmtkKeys, the unique key is requested without a value, so that JsonValues finds one in
  // each result.
  if (!uniqueGiven) {
    keys.push_back("-k");
    keys.push_back("(" + TagText(unique.Group, unique.Element) + ")");
  }
  return keys;
}

// The values of one element in dimsekit find's JSON, in the order of the
// results (numbers, as IS values are there, without their quotes).
std::vector<std::string> JsonValues(const std::string& json, uint16_t group, uint16_t element) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "%04X%04X", group, element);
  // The quotes around the value are optional, so "Value": [60] and "Value": ["60"] both capture
  // 60. An element with no Value array does not match and adds nothing to the list, which leaves
  // it shorter than the number of results. The same holds for an array of several quoted strings,
  // because the closing bracket must follow the first one.
  std::regex value("\"" + std::string(tag) + "\": \\{\\s*\"vr\": \"[A-Z]{2}\",\\s*\"Value\": \\[\"?([^\"\\]]*)\"?\\]");
  std::vector<std::string> values;
  for (auto it = std::sregex_iterator(json.begin(), json.end(), value); it != std::sregex_iterator(); ++it)
    values.push_back((*it)[1].str());
  return values;
}

// An archive on a free port with its folder and peers file, filled by
// storescu with the generated studies.
class ArchiveDcmtk : public ::testing::Test {
 protected:
  // The order matters: storescp must be listening before the peers file is written, as its port
  // goes into that file, and the file must exist before the archive is started with it. A skip or
  // a failed assertion leaves the later members unset.
  void SetUp() override {
    for (const char* program : {"storescp", "storescu", "findscu", "movescu", "dcmdump", "dcmconv"})
      if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    folder_ = MakeTempDir("archive-dcmtk");
    sources_ = MakeTempDir("archive-sources");
    destination_ = MakeTempDir("archive-destination");
    // +xa lets storescp take any transfer syntax it supports, so compressed objects can arrive in
    // the syntax they were stored in.
    ASSERT_TRUE(storescp_.Start({"storescp", "+xa", "-od", destination_, "{PORT}"}));
    peers_ = sources_ + "/peers";
    // An entry is the AE title, the host and the port. STORE is the name the moves below pass as
    // their destination.
    ASSERT_TRUE(WriteFile(peers_, "# the move destinations\nSTORE 127.0.0.1 " + storescp_.PortText() + "\n"));
    ASSERT_TRUE(archive_.Start({DIMSEKIT_CLI_BINARY, "archive", "{PORT}", "-o", folder_, "--peers", peers_, "--aet",
                                "ARCHIVE", "-v"}));
  }
  // The programs are stopped before the folders they write to are removed. A folder name is still
  // empty when SetUp skipped before creating it, hence the check.
  void TearDown() override {
    archive_.Program.Stop();
    storescp_.Program.Stop();
    for (const std::string& folder : {folder_, sources_, destination_})
      if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  // Writes the generated studies to sources_ and sends them all with a single storescu call. Tests
  // call it first, except those that bring their own objects; Arrived later looks the originals up
  // in sources_ by their UID.
  void FillWithStudies() {
    sent_ = archivestudies::Write(sources_, archivestudies::Studies());
    ASSERT_EQ(sent_.size(), archivestudies::Studies().size());
    std::vector<std::string> command = {"storescu", "-aet", "SENDER", "-aec", "ARCHIVE", "127.0.0.1", archive_.PortText()};
    command.insert(command.end(), sent_.begin(), sent_.end());
    CommandResult stored = RunProgram(command, 120);
    ASSERT_EQ(stored.ExitCode, 0) << stored.Err << archive_.Program.Err();
  }

  // The SOP Instance UIDs of the files that arrived at storescp, sorted; each
  // checked against the generated file it came from, element for element.
  std::vector<std::string> Arrived() {
    // Each call consumes what it checks: a compared file is deleted, so the next call reports only
    // what a later move or get brought. This lets one test go through many requests with the same
    // destination folder.
    std::vector<std::string> uids;
    std::string scratch = MakeTempDir("archive-reference");
    for (const std::string& file : FilesIn(destination_)) {
      std::unique_ptr<DICOMDataObject> loaded = Load(file);
      // A file that does not load gets an empty UID. No original is named just ".dcm", so such a
      // file is reported below and never reaches the comparison, where loaded is used without a
      // check.
      std::string uid = loaded ? Text(loaded.get(), 0x0008, 0x0018) : "";
      uids.push_back(uid);
      std::string original = sources_ + "/" + uid + ".dcm";
      if (!std::filesystem::exists(original)) {
        ADD_FAILURE() << file << " is none of the objects sent";
        continue;
      }
      std::string reference = scratch + "/reference.dcm";
      // The archive and the destination may have agreed on another transfer syntax than that of
      // the generated file. The original is therefore converted to the syntax of the arrived file
      // first, so that differences in encoding alone do not count.
      EXPECT_EQ(RunProgram({"dcmconv", "-q", ConversionTo(SyntaxOf(file)), original, reference}, 60).ExitCode, 0);
      ExpectSameLines(Normalised(reference), Normalised(file));
      std::unique_ptr<DICOMDataObject> expected = Load(reference);
      EXPECT_TRUE(expected && PixelBytes(expected.get()) == PixelBytes(loaded.get())) << file;
      // Deleted only after the comparison, which reads the file several times.
      std::filesystem::remove(file);
    }
    std::filesystem::remove_all(scratch);
    std::sort(uids.begin(), uids.end());
    return uids;
  }

  // sources_ holds the generated files, named by SOP Instance UID, and the peers file.
  // destination_ is where storescp writes, and the get test has its clients write there too, so
  // that Arrived can check either.
  std::string folder_, sources_, destination_, peers_;
  std::vector<std::string> sent_;
  // The archive is the program under test; storescp is the move destination it knows as STORE.
  ListeningProgram archive_, storescp_;
};

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

TEST_F(ArchiveDcmtk, FindscuAtEveryLevelOfBothModelsGetsExactlyTheExpectedMatches) {
  FillWithStudies();
  for (const Query& query : archivequeries::Queries()) {
    SCOPED_TRACE(query.Name);
    // A new folder for each query, as findscu -X writes every response to a file there and
    // leftovers would count as matches.
    std::string out = MakeTempDir("archive-findscu");
    std::vector<std::string> command = {"findscu", query.PatientRoot ? "-P" : "-S", "-aec", "ARCHIVE", "-X", "-od", out};
    std::vector<std::string> keys = DcmtkKeys(query);
    command.insert(command.end(), keys.begin(), keys.end());
    command.insert(command.end(), {"127.0.0.1", archive_.PortText()});
    CommandResult found = RunProgram(command, 60);
    EXPECT_EQ(found.ExitCode, 0) << found.Err;
    archivequeries::Key unique = archivequeries::UniqueKeyOf(query.Level);
    std::vector<std::string> got;
    for (const std::string& file : FilesIn(out)) {
      std::unique_ptr<DICOMDataObject> result = Load(file);
      ASSERT_TRUE(result) << file;
      got.push_back(Text(result.get(), unique.Group, unique.Element));
      EXPECT_EQ(Text(result.get(), 0x0008, 0x0052), query.Level);
    }
    // Neither side is sorted here: the responses, taken by file name, must also come in the order
    // the table lists them.
    EXPECT_EQ(got, query.Expected);
    std::filesystem::remove_all(out);
  }
  // The Study Root model has no PATIENT level: a failure, not an empty answer.
  CommandResult refused = RunProgram({"findscu", "-v", "-S", "-aec", "ARCHIVE", "-k", "0008,0052=PATIENT", "-k", "0010,0020",
                                      "127.0.0.1", archive_.PortText()}, 60);
  // The status is looked for in findscu's text, which -v makes it print, and both streams are
  // joined so that it does not matter which one carries it.
  EXPECT_NE((refused.Out + refused.Err).find("Failed: UnableToProcess"), std::string::npos) << refused.Err;
}

TEST_F(ArchiveDcmtk, DimsekitFindStraightAndThroughRelayGetsTheSameMatches) {
  FillWithStudies();
  ListeningProgram relay;
  ASSERT_TRUE(relay.Start({DIMSEKIT_CLI_BINARY, "relay", "{PORT}", "127.0.0.1", archive_.PortText()}));
  // The same queries run against both ports with the same called title, so the relay has to leave
  // the matches and their order unchanged.
  for (const ListeningProgram* via : {&archive_, &relay}) {
    for (const Query& query : archivequeries::Queries()) {
      SCOPED_TRACE(std::string(query.Name) + (via == &relay ? " through relay" : ""));
      std::vector<std::string> command = {"find", "--json", "--aec", "ARCHIVE", "127.0.0.1", via->PortText()};
      std::vector<std::string> keys = DimsekitKeys(query);
      command.insert(command.end(), keys.begin(), keys.end());
      CommandResult found = RunDimsekit(command);
      EXPECT_EQ(found.ExitCode, 0) << found.Err;
      archivequeries::Key unique = archivequeries::UniqueKeyOf(query.Level);
      EXPECT_EQ(JsonValues(found.Out, unique.Group, unique.Element), query.Expected) << found.Out;
    }
  }
}

// Moves of the table: what each must bring, whoever asks.
struct Move {
  const char* Name;
  // The query's own name and expected matches stay empty in this table; Named works out the
  // expected instances from the keys.
  Query Keys;
};

// A backslash separates the values of a UID list, so "two studies" is one key with two UIDs. The
// lower levels also name the study, and for images the series, above what they ask for. Only the
// Patient Root rows can use the PATIENT level or a patient's ID.
std::vector<Move> Moves() {
  return {
      {"a study", {"", false, "STUDY", {{0x0020, 0x000D, "1.2.999.77.1"}}, {}}},
      {"two studies", {"", false, "STUDY", {{0x0020, 0x000D, "1.2.999.77.2\\1.2.999.77.5"}}, {}}},
      {"a series", {"", false, "SERIES", {{0x0020, 0x000D, "1.2.999.77.3"}, {0x0020, 0x000E, "1.2.999.77.3.2"}}, {}}},
      {"images", {"", false, "IMAGE", {{0x0020, 0x000D, "1.2.999.77.4"}, {0x0020, 0x000E, "1.2.999.77.4.1"},
                                       {0x0008, 0x0018, "1.2.999.77.4.1.2"}}, {}}},
      {"a patient", {"", true, "PATIENT", {{0x0010, 0x0020, "PID002"}}, {}}},
      {"a patient's study", {"", true, "STUDY", {{0x0010, 0x0020, "PID001"}, {0x0020, 0x000D, "1.2.999.77.2"}}, {}}},
  };
}

// The SOP Instance UIDs the generated studies hold that the move's keys name.
std::vector<std::string> Named(const Query& keys) {
  std::vector<std::string> uids;
  for (const archivestudies::Instance& i : archivestudies::Studies()) {
    // An instance must satisfy every key, so it starts as named and a single mismatch rules it
    // out.
    bool named = true;
    for (const archivequeries::Key& key : keys.Keys) {
      // The choice covers only the keys that Moves uses: group 0010 is taken as the patient's ID,
      // and anything that is neither 000D nor 000E as the SOP Instance UID. A row with another key
      // needs another branch here.
      std::string value = key.Group == 0x0010   ? i.PatientID
                          : key.Element == 0x000D ? i.StudyUID
                          : key.Element == 0x000E ? i.SeriesUID
                                                  : i.SOPInstanceUID;
      // Both sides are wrapped in backslashes so that only whole values match. The list
      // "\1.2.999.77.2\1.2.999.77.5\" contains "\1.2.999.77.2\", whereas the study 1.2.999.77.3 is
      // not found in a list holding only 1.2.999.77.3.2. Wildcards are not understood.
      std::string list = "\\" + key.Value + "\\";
      named &= list.find("\\" + value + "\\") != std::string::npos;
    }
    if (named) uids.push_back(i.SOPInstanceUID);
  }
  // Sorted because Arrived returns its UIDs sorted and the two are compared directly.
  return Sorted(uids);
}

TEST_F(ArchiveDcmtk, MovescuBringsExactlyTheAskedInstancesElementForElement) {
  FillWithStudies();
  for (const Move& move : Moves()) {
    SCOPED_TRACE(move.Name);
    std::vector<std::string> command = {"movescu", move.Keys.PatientRoot ? "-P" : "-S", "-aec", "ARCHIVE", "-aem", "STORE"};
    std::vector<std::string> keys = DcmtkKeys(move.Keys);
    command.insert(command.end(), keys.begin(), keys.end());
    command.insert(command.end(), {"127.0.0.1", archive_.PortText()});
    CommandResult moved = RunProgram(command, 60);
    EXPECT_EQ(moved.ExitCode, 0) << moved.Err;
    // Equal lists mean that nothing is missing and nothing extra came. Arrived also empties the
    // folder for the next row.
    EXPECT_EQ(Arrived(), Named(move.Keys));
  }
}

TEST_F(ArchiveDcmtk, DimsekitMoveStraightAndThroughRelayBringsTheSameInstances) {
  FillWithStudies();
  ListeningProgram relay;
  ASSERT_TRUE(relay.Start({DIMSEKIT_CLI_BINARY, "relay", "{PORT}", "127.0.0.1", archive_.PortText()}));
  for (const ListeningProgram* via : {&archive_, &relay}) {
    for (const Move& move : Moves()) {
      SCOPED_TRACE(std::string(move.Name) + (via == &relay ? " through relay" : ""));
      std::vector<std::string> command = {"move", "--dest", "STORE", "--aec", "ARCHIVE", "127.0.0.1", via->PortText()};
      std::vector<std::string> keys = DimsekitKeys(move.Keys);
      command.insert(command.end(), keys.begin(), keys.end());
      CommandResult moved = RunDimsekit(command);
      EXPECT_EQ(moved.ExitCode, 0) << moved.Out << moved.Err;
      // The count of named instances gives the expected progress texts as well. For three
      // instances the output must contain pending lines with 1 completed and 2 remaining, 2 and 1,
      // then 3 and 0, besides the final success with 3 completed.
      std::vector<std::string> named = Named(move.Keys);
      EXPECT_NE(moved.Out.find("move to STORE: success (0000H): " + std::to_string(named.size()) + " completed"),
                std::string::npos)
          << moved.Out;
      // One pending response per sub-operation, counting up.
      for (size_t done = 1; done <= named.size(); ++done)
        EXPECT_NE(moved.Out.find("pending: " + std::to_string(done) + " completed, 0 failed, 0 warning, " +
                                 std::to_string(named.size() - done) + " remaining"),
                  std::string::npos)
            << moved.Out;
      EXPECT_EQ(Arrived(), named);
    }
  }
}

// C-GET: each object of the move table comes back on the requester's own
// association, to getscu and to dimsekit get, straight and through relay.
TEST_F(ArchiveDcmtk, GetscuAndDimsekitGetBringBackExactlyTheAskedInstances) {
  // Checked here and not in SetUp, so that the other tests still run where only getscu is absent.
  if (!HaveProgram("getscu")) GTEST_SKIP() << "getscu is not installed";
  FillWithStudies();
  ListeningProgram relay;
  ASSERT_TRUE(relay.Start({DIMSEKIT_CLI_BINARY, "relay", "{PORT}", "127.0.0.1", archive_.PortText()}));
  for (const Move& move : Moves()) {
    SCOPED_TRACE(move.Name);
    // getscu writes into the folder that storescp uses for moves, which lets Arrived do the same
    // comparison although storescp takes no part.
    std::vector<std::string> command = {"getscu", move.Keys.PatientRoot ? "-P" : "-S", "-aec", "ARCHIVE", "-od", destination_};
    std::vector<std::string> keys = DcmtkKeys(move.Keys);
    command.insert(command.end(), keys.begin(), keys.end());
    command.insert(command.end(), {"127.0.0.1", archive_.PortText()});
    CommandResult got = RunProgram(command, 60);
    EXPECT_EQ(got.ExitCode, 0) << got.Err;
    // Must come before the dimsekit gets below: it clears getscu's files, which would otherwise
    // hide an instance that dimsekit failed to bring.
    EXPECT_EQ(Arrived(), Named(move.Keys));
    for (const ListeningProgram* via : {&archive_, &relay}) {
      SCOPED_TRACE(via == &relay ? "dimsekit get through relay" : "dimsekit get");
      std::vector<std::string> get = {"get", "--aec", "ARCHIVE", "-o", destination_, "127.0.0.1", via->PortText()};
      std::vector<std::string> getKeys = DimsekitKeys(move.Keys);
      get.insert(get.end(), getKeys.begin(), getKeys.end());
      CommandResult dimsekitGot = RunDimsekit(get);
      EXPECT_EQ(dimsekitGot.ExitCode, 0) << dimsekitGot.Out << dimsekitGot.Err;
      EXPECT_EQ(Arrived(), Named(move.Keys));
    }
  }
}

TEST_F(ArchiveDcmtk, ADestinationThePeersFileDoesNotListIsA801H) {
  FillWithStudies();
  CommandResult movescu = RunProgram({"movescu", "-S", "-aec", "ARCHIVE", "-aem", "NOWHERE", "-k", "0008,0052=STUDY", "-k",
                                      "0020,000D=1.2.999.77.1", "127.0.0.1", archive_.PortText()}, 60);
  // movescu prints the A801H status as this text.
  EXPECT_NE((movescu.Out + movescu.Err).find("MoveDestinationUnknown"), std::string::npos) << movescu.Err;
  CommandResult move = RunDimsekit({"move", "--dest", "NOWHERE", "--aec", "ARCHIVE", "127.0.0.1", archive_.PortText(),
                                    "-L", "STUDY", "-k", "StudyInstanceUID=1.2.999.77.1"});
  EXPECT_EQ(move.ExitCode, 1);
  EXPECT_NE(move.Err.find("A801H"), std::string::npos) << move.Err;
  // The refusal must come without any object having been sent to the one destination that is
  // listed.
  EXPECT_TRUE(FilesIn(destination_).empty());
  // The archive's own log has to name the unknown destination, so that an operator can see which
  // entry is lacking.
  EXPECT_NE(archive_.Program.Err().find("the peers file does not list NOWHERE (A801H)"), std::string::npos);
}

// Four storescu at once, each on an association of its own: every object
// is kept and indexed.
TEST_F(ArchiveDcmtk, ConcurrentStoresAreAllKeptAndIndexed) {
  const int senders = 4, each = 60;
  std::vector<std::unique_ptr<BackgroundProgram>> running;
  for (int s = 0; s < senders; ++s) {
    std::vector<archivestudies::Instance> instances;
    for (int n = 0; n < each; ++n) {
      archivestudies::Instance i = archivestudies::Studies()[0];
      // Each sender gets a study of its own with one series: sender 2 sends 1.2.999.81.2.1.0 to
      // 1.2.999.81.2.1.59. Distinct UIDs keep the files in the shared sources_ folder apart and
      // let each sender's objects be counted by study.
      i.StudyUID = "1.2.999.81." + std::to_string(s);
      i.SeriesUID = i.StudyUID + ".1";
      i.SOPInstanceUID = i.SeriesUID + "." + std::to_string(n);
      instances.push_back(i);
    }
    std::vector<std::string> files = archivestudies::Write(sources_, instances);
    ASSERT_EQ(files.size(), instances.size());
    std::vector<std::string> command = {"storescu", "-aec", "ARCHIVE", "127.0.0.1", archive_.PortText()};
    command.insert(command.end(), files.begin(), files.end());
    running.push_back(std::make_unique<BackgroundProgram>());
    ASSERT_TRUE(running.back()->Start(command, "", {"TCP_NODELAY=1"}));
  }
  // Waiting is kept out of the loop that starts the senders; waiting there would run them one
  // after the other and nothing would overlap.
  for (auto& sender : running) {
    ASSERT_TRUE(sender->Wait(120));
    EXPECT_EQ(sender->ExitCode(), 0) << sender->Err();
  }
  for (int s = 0; s < senders; ++s) {
    CommandResult found = RunDimsekit({"find", "--json", "--aec", "ARCHIVE", "127.0.0.1", archive_.PortText(), "-L",
                                       "STUDY", "-k", "StudyInstanceUID=1.2.999.81." + std::to_string(s), "-k",
                                       "NumberOfStudyRelatedInstances"});
    // The one-element list checks two things at once: the study is found exactly once, and it
    // counts all 60 of its instances.
    EXPECT_EQ(JsonValues(found.Out, 0x0020, 0x1208), std::vector<std::string>{std::to_string(each)}) << found.Out;
  }
}

// pydicom's corpus, one storescu association per file: every object answered
// Success is found at the IMAGE level, and a move of them all brings each
// back as it was sent: native data re-encoded as the destination took them,
// compressed data as they are (the move proposes their own syntax).
TEST_F(ArchiveDcmtk, StorescuCorpusIsFoundAndMovedBackElementForElement) {
  std::vector<std::string> corpus = CorpusFiles();
  if (corpus.empty()) GTEST_SKIP() << "pydicom's sample files are not installed";
  std::map<std::string, std::string> stored;  // SOP Instance UID -> the last file stored under it
  for (const std::string& file : corpus) {
    CommandResult send = RunProgram({"storescu", "-aec", "ARCHIVE", "-v", "127.0.0.1", archive_.PortText(), file}, 60);
    // Objects the archive did not answer with Success are left out of the expectation. The -v
    // output is read because it shows the response to the store itself.
    if ((send.Out + send.Err).find("Received Store Response (Success)") == std::string::npos) continue;
    std::unique_ptr<DICOMDataObject> loaded = Load(file);
    ASSERT_TRUE(loaded) << file;
    // Files that share a UID leave one entry, so the comparison below is with the object that was
    // sent last.
    stored[Text(loaded.get(), 0x0008, 0x0018)] = file;
  }
  // Keeps the test from passing on next to nothing if almost every store were refused.
  ASSERT_GT(stored.size(), 10u);
  CommandResult found = RunDimsekit({"find", "--json", "--aec", "ARCHIVE", "127.0.0.1", archive_.PortText(), "-L", "IMAGE",
                                     "-k", "SOPInstanceUID"});
  ASSERT_EQ(found.ExitCode, 0) << found.Err;
  // Sets, because the order of the matches does not matter here, only which objects are indexed.
  std::set<std::string> indexed;
  for (const std::string& uid : JsonValues(found.Out, 0x0008, 0x0018)) indexed.insert(uid);
  std::set<std::string> expected;
  for (const auto& entry : stored) expected.insert(entry.first);
  EXPECT_EQ(indexed, expected);

  // The study key has no value, so the move is not limited to a study and is expected to bring
  // everything stored.
  CommandResult moved = RunProgram({"movescu", "-S", "-aec", "ARCHIVE", "-aem", "STORE", "-k", "0008,0052=STUDY", "-k",
                                    "0020,000D", "127.0.0.1", archive_.PortText()}, 240);
  EXPECT_EQ(moved.ExitCode, 0) << moved.Err;
  std::string scratch = MakeTempDir("archive-reference");
  std::vector<std::string> arrived = FilesIn(destination_);
  // Together with the lookup of every arrived UID in stored, the count shows up objects that were
  // lost on the way.
  EXPECT_EQ(arrived.size(), stored.size());
  for (const std::string& file : arrived) {
    std::unique_ptr<DICOMDataObject> loaded = Load(file);
    ASSERT_TRUE(loaded) << file;
    auto original = stored.find(Text(loaded.get(), 0x0008, 0x0018));
    ASSERT_NE(original, stored.end()) << file;
    SCOPED_TRACE(original->second);
    std::string reference = original->second;
    // When the syntaxes agree the original file is compared directly. Otherwise only a change
    // between native syntaxes is acceptable, such as implicit to explicit little endian, and
    // dcmconv repeats it on the original.
    if (SyntaxOf(file) != SyntaxOf(reference)) {
      // An empty option means dcmconv has no conversion to that syntax here, so a compressed file
      // that differs from its original in syntax fails at this point.
      ASSERT_NE(ConversionTo(SyntaxOf(file)), "") << "compressed data arrived in another syntax";
      reference = scratch + "/reference.dcm";
      ASSERT_EQ(RunProgram({"dcmconv", "-q", ConversionTo(SyntaxOf(file)), original->second, reference}, 60).ExitCode, 0);
    }
    ExpectSameLines(Normalised(reference), Normalised(file));
    std::unique_ptr<DICOMDataObject> expectedFile = Load(reference);
    EXPECT_TRUE(expectedFile && PixelBytes(expectedFile.get()) == PixelBytes(loaded.get()));
  }
  std::filesystem::remove_all(scratch);
}

}  // namespace

}  // namespace dimsekit
