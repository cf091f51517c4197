// The archive's C-STORE provider when its index refuses the row after the
// file was kept (a trigger the test adds stands for a full disk or a
// broken index): the store is not answered Success, a new instance leaves
// no file behind, an instance stored again keeps its file and row, and a
// start afterwards finds folder and index agreeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/archive_studies.h"
#include "tests/support/process.h"
#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/archive_storage.h>
#include <dimsekit/archive/sqlite_statement.h>
#include <dimsekit/dimse/command_fields.h>

namespace dimsekit {

namespace {

class ArchiveStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempDir("archive-storage");
    files_.ReplaceDuplicates = 1;
    ASSERT_TRUE(files_.Open(folder_.c_str())) << files_.FailureReason();
    ASSERT_TRUE(index_.Open(folder_.c_str())) << index_.FailureReason();
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  uint16_t Store(ArchiveStorage& storage, const std::string& instance) {
    archivestudies::Instance i = archivestudies::Studies()[0];
    i.SOPInstanceUID = instance;
    std::unique_ptr<DICOMObject> object(archivestudies::Build(i));
    return storage.HandleStore(static_cast<DICOMDataObject*>(object.get()), nullptr);
  }
  // The index refuses every new instance row from now on (another connection adds the trigger).
  void RefuseRows() {
    SqliteDatabase db;
    ASSERT_TRUE(db.Open((folder_ + "/" + IndexFileName).c_str()));
    ASSERT_TRUE(db.Execute("CREATE TRIGGER refuse BEFORE INSERT ON instances BEGIN SELECT RAISE(ABORT, 'refused'); END"))
        << db.LastError();
  }
  std::vector<std::string> Kept() {
    std::vector<std::string> names = ArchiveFileNames(folder_);
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> Indexed(ArchiveIndex& index) {
    std::vector<std::string> names;
    index.Files(names);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string folder_;
  FolderStorage files_;
  ArchiveIndex index_;
};

TEST_F(ArchiveStorageTest, AStoreWhoseRowIsRefusedIsNotAnsweredSuccessAndFolderAndIndexAgree) {
  ArchiveStorage storage(files_, index_);
  ASSERT_EQ(Store(storage, "1.2.999.31.1"), SuccessStatus) << storage.Last().ErrorComment;
  RefuseRows();

  // A new instance: refused, and its file goes again.
  EXPECT_EQ(Store(storage, "1.2.999.31.2"), ProcessingFailureStatus);
  EXPECT_STREQ(storage.Last().ErrorComment, "not indexed: refused");
  EXPECT_STREQ(storage.Last().FileName, "");
  EXPECT_EQ(Kept(), std::vector<std::string>{"1.2.999.31.1"});
  EXPECT_EQ(Indexed(index_), Kept());

  // The instance kept before, sent again: refused; its new file replaced
  // the old one and stays, since its row (answered Success) names it.
  EXPECT_EQ(Store(storage, "1.2.999.31.1"), ProcessingFailureStatus);
  EXPECT_STREQ(storage.Last().ErrorComment, "kept, not indexed: refused");
  EXPECT_EQ(Kept(), std::vector<std::string>{"1.2.999.31.1"});
  EXPECT_EQ(Indexed(index_), Kept());

  // A start afterwards has nothing to mend.
  ArchiveIndex again;
  ASSERT_TRUE(again.Open(folder_.c_str()));
  ReconcileCounts counts;
  ASSERT_TRUE(again.Reconcile(counts)) << again.FailureReason();
  EXPECT_EQ(counts.FilesIndexed, 0u);
  EXPECT_EQ(counts.RowsRemoved, 0u);
  EXPECT_EQ(Indexed(again), Kept());
}

}  // namespace

}  // namespace dimsekit
