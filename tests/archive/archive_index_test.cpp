// The archive's index against the generated studies: every query of the
// shared table gets exactly its matches, results carry the keys each level
// must return, the schema is upgraded with its rows kept (and a newer one
// refused), and files and rows are made to agree after a crash's leftovers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/archive_queries.h"
#include "tests/support/archive_studies.h"
#include "tests/support/process.h"
#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/archive_query.h>
#include <dimsekit/archive/archive_retrieve.h>
#include <dimsekit/archive/index_schema.h>
#include <dimsekit/archive/query_match.h>
#include <dimsekit/archive/sqlite_statement.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

namespace {

using archivequeries::Query;

// Gives the value trimmed, or "" both when the element is absent and when it has no data. A test
// that must tell the two apart asks GetVR itself.
std::string TextOf(DICOMObject& object, uint16_t group, uint16_t element) {
  VR* vr = object.GetVR(group, element);
  if (!vr || !vr->Data) return "";
  return TrimmedValue(static_cast<const char*>(vr->Data), vr->Length);
}

// Builds the identifier a peer would send: the level in (0008,0052), the query's keys in their
// order, and the level's unique key with an empty value when the query left it out, so that the
// results can be told apart by it. The caller owns the returned object.
DICOMDataObject* Identifier(const Query& query) {
  auto* identifier = new DICOMDataObject;
  identifier->SetString(0x0008, 0x0052, query.Level, TypeCS, 1);
  archivequeries::Key unique = archivequeries::UniqueKeyOf(query.Level);
  bool uniqueGiven = false;
  for (const archivequeries::Key& key : query.Keys) {
    // Keys are written as LO whatever VR their element has in the dictionary, so a UID given as a
    // key arrives typed LO; only the unique key added below is typed UI.
    identifier->SetString(key.Group, key.Element, key.Value.c_str(), TypeLO, 1);
    // Group and element must both agree: at STUDY level, (0020,1208) shares the group of
    // (0020,000D) but does not stand in for it.
    uniqueGiven |= key.Group == unique.Group && key.Element == unique.Element;
  }
  if (!uniqueGiven) identifier->SetString(unique.Group, unique.Element, "", TypeUI, 0);
  return identifier;
}

// Gives a test its own temporary folder with an index opened in it. The index is a member, so it
// is still open when TearDown removes the folder and closes only when the fixture is destroyed.
class ArchiveIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir("archive-index");
    // A fatal failure here makes gtest skip the test body, while TearDown still runs and removes
    // the folder.
    ASSERT_TRUE(index_.Open(folder_.c_str())) << index_.FailureReason();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Fills the index from objects built in memory, in the order of Studies(); no file is written. A
  // failed assertion leaves only this helper, not the test that called it.
  void AddStudies() {
    for (const archivestudies::Instance& instance : archivestudies::Studies()) {
      std::unique_ptr<DICOMObject> object(archivestudies::Build(instance));
      IndexRecord record;
      ASSERT_TRUE(ReadIndexRecord(*object, record));
      // The SOP Instance UID stands in as the file name, without an extension, so tests on this
      // fixture can compare file names with UIDs.
      record.File = instance.SOPInstanceUID;
      ASSERT_TRUE(index_.Add(record)) << index_.FailureReason();
    }
  }

  // The results of query through the C-FIND provider's hook; empty on failure.
  std::vector<std::unique_ptr<DICOMDataObject>> Find(const Query& query, bool* ok = nullptr) {
    ArchiveQuery provider(index_, query.PatientRoot ? PatientRootModel : StudyRootModel);
    std::unique_ptr<DICOMDataObject> identifier(Identifier(query));
    Array<DICOMDataObject*> results;
    int collected = provider.CollectResults(identifier.get(), results);
    // A failed query and one without matches can both come back as an empty vector; only this flag
    // tells them apart. It is written on each call, so a caller may reuse one variable.
    if (ok) *ok = collected != 0;
    std::vector<std::unique_ptr<DICOMDataObject>> owned;
    // The array does not free the objects it points to, so each pointer is handed to exactly one
    // unique_ptr here.
    for (uint32_t i = 0; i < results.GetSize(); ++i) owned.emplace_back(results.Get(i));
    return owned;
  }

  std::string folder_;
  ArchiveIndex index_;
};

TEST_F(ArchiveIndexTest, EveryQueryOfTheTableGetsExactlyItsMatches) {
  AddStudies();
  for (const Query& query : archivequeries::Queries()) {
    bool ok = false;
    auto results = Find(query, &ok);
    // Checked before the comparison, since a failed query would otherwise pass wherever no match
    // is expected.
    ASSERT_TRUE(ok) << query.Name;
    archivequeries::Key unique = archivequeries::UniqueKeyOf(query.Level);
    std::vector<std::string> got;
    for (auto& result : results) got.push_back(TextOf(*result, unique.Group, unique.Element));
    // Whole vectors are compared, so order and duplicates count as well: the table must list its
    // matches in the order the provider returns them.
    EXPECT_EQ(got, query.Expected) << query.Name;
  }
}

TEST_F(ArchiveIndexTest, ResultsCarryTheRequiredAndUniqueKeysOfTheirLevelAndTheAskedOnes) {
  AddStudies();
  // Study Root, STUDY: the patient's name and ID are required keys there;
  // the count asked for is derived from the series.
  auto studies = Find({"", false, "STUDY", {{0x0020, 0x000D, "1.2.999.77.1"}, {0x0020, 0x1208, ""}}, {}});
  ASSERT_EQ(studies.size(), 1u);
  DICOMDataObject& study = *studies[0];
  EXPECT_EQ(TextOf(study, 0x0008, 0x0020), "20240105");
  EXPECT_EQ(TextOf(study, 0x0008, 0x0030), "101500");
  EXPECT_EQ(TextOf(study, 0x0008, 0x0050), "ACC001");
  EXPECT_EQ(TextOf(study, 0x0020, 0x0010), "ST1");
  EXPECT_EQ(TextOf(study, 0x0010, 0x0010), "DOE^JOHN");
  EXPECT_EQ(TextOf(study, 0x0010, 0x0020), "PID001");
  EXPECT_EQ(TextOf(study, 0x0020, 0x1208), "5");
  // GetVR is asked rather than TextOf, which would give "" for a key returned empty too.
  EXPECT_FALSE(study.GetVR(0x0008, 0x1030)) << "an optional key not asked for is not returned";

  // Patient Root, IMAGE: the unique keys of every level above come along.
  auto images = Find({"", true, "IMAGE", {{0x0008, 0x0018, "1.2.999.77.4.1.2"}}, {}});
  ASSERT_EQ(images.size(), 1u);
  DICOMDataObject& image = *images[0];
  // The query named only the instance UID, so the patient ID and the study and series UIDs must
  // come from the rows above the matched instance.
  EXPECT_EQ(TextOf(image, 0x0010, 0x0020), "PID003");
  EXPECT_EQ(TextOf(image, 0x0020, 0x000D), "1.2.999.77.4");
  EXPECT_EQ(TextOf(image, 0x0020, 0x000E), "1.2.999.77.4.1");
  EXPECT_EQ(TextOf(image, 0x0020, 0x0013), "2");
  EXPECT_FALSE(image.GetVR(0x0010, 0x0010)) << "a required key of a level above is not one of this level";
}

TEST_F(ArchiveIndexTest, ALevelTheModelDoesNotHaveFails) {
  AddStudies();
  // Starts as true so that the first check can pass only if Find reported the failure.
  bool ok = true;
  Find({"", false, "PATIENT", {}, {}}, &ok);
  EXPECT_FALSE(ok) << "the Study Root model has no PATIENT level";
  Find({"", true, "FRAME", {}, {}}, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(ArchiveIndexTest, ARetrieveCollectsTheInstancesOfItsLevelWithTheirFiles) {
  AddStudies();
  ArchiveObjects objects(index_, StudyRootModel);
  std::unique_ptr<DICOMDataObject> identifier(Identifier({"", false, "SERIES", {{0x0020, 0x000E, "1.2.999.77.1.2"}}, {}}));
  Array<DICOMDataObject*> entries;
  ASSERT_TRUE(objects.Collect(identifier.get(), entries));
  std::vector<std::string> files;
  for (uint32_t i = 0; i < entries.GetSize(); ++i) {
    // The entries carry the SOP class in (0008,0016), the file in (0004,1500) and its transfer
    // syntax in (0002,0010).
    EXPECT_EQ(TextOf(*entries.Get(i), 0x0008, 0x0016), "1.2.840.10008.5.1.4.1.1.2");
    files.push_back(TextOf(*entries.Get(i), 0x0004, 0x1500));
    EXPECT_EQ(TextOf(*entries.Get(i), 0x0002, 0x0010), "1.2.840.10008.1.2.1") << "the syntax of its file";
    // Collect leaves the entries to the caller, so each is deleted once its last value has been
    // read.
    delete entries.Get(i);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"1.2.999.77.1.2.1", "1.2.999.77.1.2.2"}));
}

TEST_F(ArchiveIndexTest, AnObjectStoredAgainReplacesItsRowAndKeepsValuesItLacks) {
  AddStudies();
  // The same first instance with its SOP Instance UID unchanged, which is what makes the second
  // Add a replacement and leaves the count as it was.
  archivestudies::Instance again = archivestudies::Studies()[0];
  std::unique_ptr<DICOMObject> object(archivestudies::Build(again));
  IndexRecord record;
  ASSERT_TRUE(ReadIndexRecord(*object, record));
  record.File = "elsewhere";
  record.Values[1] = "";  // its patient's name left out this time
  ASSERT_TRUE(index_.Add(record));
  EXPECT_EQ(index_.InstanceCount(), archivestudies::Studies().size());
  std::vector<std::string> files;
  index_.Files(files);
  // The replaced row keeps its place: the first instance added is still the first one listed, now
  // with its new file name.
  EXPECT_EQ(files.front(), "elsewhere");
  auto patients = Find({"", true, "PATIENT", {{0x0010, 0x0020, "PID001"}}, {}});
  ASSERT_EQ(patients.size(), 1u);
  // The empty name in the second record did not overwrite the one already held for the patient.
  EXPECT_EQ(TextOf(*patients[0], 0x0010, 0x0010), "DOE^JOHN");
}

TEST(ArchiveIndexSchema, AnIndexOfTheFirstVersionIsUpgradedWithItsRows) {
  std::string folder = MakeTempDir("archive-schema");
  {
    SqliteDatabase db;
    ASSERT_TRUE(db.Open((folder + "/" + IndexFileName).c_str()));
    // Stops the upgrade at version 1, which gives a database in the first layout for Open to find
    // later.
    ASSERT_TRUE(UpgradeIndexSchema(db, 1)) << db.LastError();
    ASSERT_EQ(IndexSchemaVersionOf(db), 1);
    // The values are given by position, so they must fit the columns of version 1 in number and
    // order. The leading ids chain the rows: patient 1, its study 1, its series 1 and one
    // instance.
    ASSERT_TRUE(db.Execute(
        "INSERT INTO patients VALUES(1, 'P', 'N', '', '');"
        "INSERT INTO studies VALUES(1, 1, '1.2.3', '20240101', '', '', '', '', '');"
        "INSERT INTO series VALUES(1, 1, '1.2.3.4', 'CT', '1', '', '', '');"
        "INSERT INTO instances VALUES(1, 1, '1.2.3.4.5', '1', '1.2.840.10008.5.1.4.1.1.2', '', '1.2.3.4.5');"))
        << db.LastError();
  }
  ArchiveIndex index;
  // Open is what brings the schema up to date; the second connection below only looks at what it
  // left in the file.
  ASSERT_TRUE(index.Open(folder.c_str())) << index.FailureReason();
  EXPECT_EQ(index.InstanceCount(), 1u);
  SqliteDatabase db;
  ASSERT_TRUE(db.Open((folder + "/" + IndexFileName).c_str()));
  EXPECT_EQ(IndexSchemaVersionOf(db), IndexSchemaVersion);
  SqliteStatement created(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'instances_file'");
  ASSERT_EQ(created.Step(), 1);
  EXPECT_EQ(created.Number(0), 1);
  SqliteStatement syntax(db, "SELECT transfer_syntax FROM instances");
  ASSERT_EQ(syntax.Step(), 1);
  EXPECT_EQ(syntax.Text(0), "") << "unknown for a row of the first version";
  std::filesystem::remove_all(folder);
}

TEST(ArchiveIndexSchema, AnIndexOfANewerVersionIsRefusedAndLeftAsItIs) {
  std::string folder = MakeTempDir("archive-schema");
  {
    SqliteDatabase db;
    ASSERT_TRUE(db.Open((folder + "/" + IndexFileName).c_str()));
    // Nothing but the version number is set and no table exists, so the refusal has to come from
    // the number alone.
    ASSERT_TRUE(db.Execute("PRAGMA user_version = 99"));
  }
  ArchiveIndex index;
  EXPECT_FALSE(index.Open(folder.c_str()));
  EXPECT_NE(index.FailureReason().find("newer"), std::string::npos) << index.FailureReason();
  SqliteDatabase db;
  ASSERT_TRUE(db.Open((folder + "/" + IndexFileName).c_str()));
  // Still 99: the refused Open did not write its own version over it.
  EXPECT_EQ(IndexSchemaVersionOf(db), 99);
  std::filesystem::remove_all(folder);
}

TEST(ArchiveReconcile, FilesWithoutARowAreIndexedAndRowsWithoutAFileDropped) {
  std::string folder = MakeTempDir("archive-reconcile");
  std::vector<archivestudies::Instance> instances = archivestudies::Studies();
  ASSERT_EQ(archivestudies::Write(folder, instances).size(), instances.size());
  WriteFile(folder + "/notes.txt", "not a DICOM object");
  WriteFile(folder + "/.dimsekit-incoming-1", "a writer's temporary");
  {
    ArchiveIndex index;
    ASSERT_TRUE(index.Open(folder.c_str()));
    ReconcileCounts counts;
    // The index starts empty, so all the generated files are indexed and no row can be lacking its
    // file.
    ASSERT_TRUE(index.Reconcile(counts)) << index.FailureReason();
    EXPECT_EQ(counts.FilesIndexed, instances.size());
    EXPECT_EQ(counts.RowsRemoved, 0u);
    // Only notes.txt is counted; the writer's temporary is passed over without being counted, or
    // this would be 2.
    EXPECT_EQ(counts.NotIndexable, 1u);
    EXPECT_EQ(counts.Instances, instances.size());
  }
  // As after a crash: the only image of one study lost its file, and a new
  // file was kept whose row never came.
  std::filesystem::remove(folder + "/1.2.999.77.5.1.1.dcm");
  // A copy of the first instance with a new UID, so it joins a study and series that already exist
  // and adds no study of its own.
  archivestudies::Instance late = instances[0];
  late.SOPInstanceUID = "1.2.999.77.1.1.9";
  archivestudies::Write(folder, {late});
  // A second index object on the same folder plays the restarted program, with the rows of the
  // first run already in the database.
  ArchiveIndex index;
  ASSERT_TRUE(index.Open(folder.c_str()));
  ReconcileCounts counts;
  ASSERT_TRUE(index.Reconcile(counts));
  EXPECT_EQ(counts.FilesIndexed, 1u);
  EXPECT_EQ(counts.RowsRemoved, 1u);
  // One row went and one came, so the total is what it was before.
  EXPECT_EQ(counts.Instances, instances.size());
  std::vector<std::string> files;
  index.Files(files);
  EXPECT_EQ(std::count(files.begin(), files.end(), "1.2.999.77.1.1.9.dcm"), 1);
  // The study left without images is gone from the study level too.
  ArchiveQuery query(index, StudyRootModel);
  std::unique_ptr<DICOMDataObject> identifier(Identifier({"", false, "STUDY", {}, {}}));
  Array<DICOMDataObject*> results;
  ASSERT_TRUE(query.CollectResults(identifier.get(), results));
  // The generated data has five studies; the one that lost its only image is gone and the late
  // instance added none, which leaves four.
  EXPECT_EQ(results.GetSize(), 4u);
  for (uint32_t i = 0; i < results.GetSize(); ++i) delete results.Get(i);

  // Rebuild indexes all files anew, not just the differences. The struct still holds FilesIndexed
  // 1 from Reconcile, so the equality below also shows that the counts start afresh instead of
  // adding up.
  ASSERT_TRUE(index.Rebuild(counts));
  EXPECT_EQ(counts.FilesIndexed, instances.size());
  EXPECT_EQ(counts.Instances, instances.size());
  std::filesystem::remove_all(folder);
}

TEST(ArchiveFileKeys, KeysTheIndexDoesNotHoldComeFromTheFileOfTheFirstInstance) {
  std::string folder = MakeTempDir("archive-file-keys");
  ASSERT_EQ(archivestudies::Write(folder, archivestudies::Studies()).size(), archivestudies::Studies().size());
  ArchiveIndex index;
  ASSERT_TRUE(index.Open(folder.c_str()));
  ReconcileCounts counts;
  // Fills the index from the files on disk, so its rows name files that the query can open for the
  // keys it does not hold.
  ASSERT_TRUE(index.Reconcile(counts));
  ArchiveQuery query(index, StudyRootModel);
  DICOMDataObject identifier;
  identifier.SetString(0x0008, 0x0052, "SERIES", TypeCS, 1);
  identifier.SetString(0x0020, 0x000E, "1.2.999.77.2.1", TypeUI, 0);
  identifier.SetString(0x0028, 0x0004, "", TypeCS, 1);  // in every file
  // The 0 only asks for the element and does not act as a value to match: the series is found
  // although its files hold 4.
  identifier.SetUInt16(0x0028, 0x0010, 0, TypeUS);      // binary, in every file
  identifier.SetString(0x0018, 0x0050, "", TypeDS, 1);  // in none
  Array<DICOMDataObject*> results;
  ASSERT_TRUE(query.CollectResults(&identifier, results));
  ASSERT_EQ(results.GetSize(), 1u);
  std::unique_ptr<DICOMDataObject> result(results.Get(0));
  EXPECT_EQ(TextOf(*result, 0x0028, 0x0004), "MONOCHROME2");
  EXPECT_EQ(result->GetUInt16(0x0028, 0x0010), 4);
  ASSERT_TRUE(result->GetVR(0x0018, 0x0050)) << "a key no file holds is returned empty";
  EXPECT_EQ(result->GetVR(0x0018, 0x0050)->Length, 0u);
  // The modality was not asked for; it comes along as a required key of the SERIES level.
  EXPECT_EQ(TextOf(*result, 0x0008, 0x0060), "MR");
  EXPECT_FALSE(result->GetVR(0x7FE0, 0x0010)) << "only the keys asked come from the file";
  std::filesystem::remove_all(folder);
}

// Stores of several associations at once share one index: every row is
// committed, and queries running beside them see whole rows only.
TEST(ArchiveIndexConcurrency, RowsAddedFromManyThreadsAreAllFiledWhileQueriesRun) {
  std::string folder = MakeTempDir("archive-threads");
  ArchiveIndex index;
  ASSERT_TRUE(index.Open(folder.c_str()));
  // The worker lambda reads each without capturing it, which the language allows because it is a
  // const int with a constant initializer; a value known only at run time would have to be
  // captured.
  const int threads = 6, each = 150;
  // The threads only count their failures, and the main thread checks the count after joining
  // them.
  std::atomic<int> failures{0};
  std::atomic<bool> adding{true};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&index, &failures, t]() {
      archivestudies::Instance base = archivestudies::Studies()[0];
      for (int n = 0; n < each; ++n) {
        archivestudies::Instance i = base;
        // Thread 2 at n = 7 files instance 1.2.999.80.2.1.7 in series 1.2.999.80.2.1 of study
        // 1.2.999.80.2, so no two rows share an instance UID. The patient is copied from the base,
        // so all threads meet at the same patient.
        i.StudyUID = "1.2.999.80." + std::to_string(t);
        i.SeriesUID = i.StudyUID + ".1";
        i.SOPInstanceUID = i.SeriesUID + "." + std::to_string(n);
        std::unique_ptr<DICOMObject> object(archivestudies::Build(i));
        IndexRecord record;
        ReadIndexRecord(*object, record);
        record.File = i.SOPInstanceUID;
        if (!index.Add(record)) ++failures;
      }
    });
  }
  std::thread reader([&index, &failures, &adding]() {
    while (adding) {
      DICOMDataObject identifier;
      identifier.SetString(0x0008, 0x0052, "STUDY", TypeCS, 1);
      // Asking for the instance count makes the query count rows while the workers are still
      // adding them.
      identifier.SetString(0x0020, 0x1208, "", TypeIS, 1);
      ArchiveQuery query(index, StudyRootModel);
      Array<DICOMDataObject*> results;
      if (!query.CollectResults(&identifier, results)) ++failures;
      for (uint32_t i = 0; i < results.GetSize(); ++i) delete results.Get(i);
    }
  });
  for (std::thread& worker : workers) worker.join();
  // Cleared only after the workers are joined, so queries run for as long as rows are added, and
  // before the reader is joined, whose loop would otherwise not end.
  adding = false;
  reader.join();
  EXPECT_EQ(failures, 0);
  // 6 threads with 150 instances each make 900 rows; a lost row or a UID used twice would give
  // fewer.
  EXPECT_EQ(index.InstanceCount(), static_cast<uint64_t>(threads * each));
  std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace dimsekit
