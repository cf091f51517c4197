// dimsekit archive, plain and over TLS, with its folder (and so its SQLite
// index beside the files) on a file system of 256 KiB of its own: stores
// past its end are not answered Success, no temporary is left, the index
// names no instance without its file and finds every one answered
// Success; killed and started again there, folder and index agree; once
// the file system grows, the next store is kept and found.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "tests/stayup/archive_checks.h"

namespace dimsekit {

using namespace faults;

namespace {

class ArchiveFullDisk : public testing::TestWithParam<bool> {};

// The folder's objects and what the index finds are the same instances.
bool Agree(ArchiveScene& setup, size_t& files) {
  bool ok = false;
  const std::set<std::string> indexed = FoundInstances(setup.Port(), setup.TLS(), ok);
  const std::vector<std::string> names = ArchiveFileNames(setup.Folder());
  const std::set<std::string> kept(names.begin(), names.end());
  files = kept.size();
  EXPECT_TRUE(ok) << "the C-FIND failed";
  EXPECT_EQ(indexed, kept) << "the index and the folder disagree";
  return ok && indexed == kept;
}

// One C-STORE on pdu as StoreInto does: its status, and its Error Comment in comment.
uint16_t StoreTelling(PDU_Service& pdu, Ledger& ledger, uint16_t messageID, std::string& comment) {
  const std::string uid = ledger.NextUID();
  std::unique_ptr<DICOMDataObject> image(storefolder::CT(uid, Ledger::Marker, 16, 16));
  const std::unique_ptr<DICOMCommandObject> answer = storefolder::StoreAnswer(pdu, image.get(), uid, messageID);
  const uint16_t status = storefolder::StatusOf(answer);
  comment = answer ? storefolder::Text(answer.get(), 0x0000, 0x0902) : "";
  if (status == 0) ledger.Answered(uid);
  return status;
}

TEST_P(ArchiveFullDisk, StoresPastTheEndAreRefusedAndFolderAndIndexAgree) {
  if (!ArchiveScene::Possible()) GTEST_SKIP() << "no private mount namespace here (needs CAP_SYS_ADMIN)";
  ArchiveScene setup(GetParam(), "1.2.999.7.4112.2.58.6093.17.22", "256k");
  ASSERT_TRUE(setup.Started());
  Ledger& ledger = setup.Stores();
  uint16_t firstRefusal = 0;
  std::string comment;
  {
    PDU_Service pdu;
    if (setup.TLS()) pdu.Link.TLS = ClientTLS();
    ASSERT_TRUE(robust::ConnectTo(pdu, setup.Port(), {CTImageStorageUID}));
    uint16_t messageID = 1;
    while (firstRefusal == 0 && messageID < 1000) firstRefusal = StoreTelling(pdu, ledger, messageID++, comment);
    EXPECT_EQ(firstRefusal, StoreOutOfResourcesStatus) << "the first store past the end";
    std::string later;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(StoreTelling(pdu, ledger, messageID++, later), StoreOutOfResourcesStatus);
    pdu.Close();
  }
  const size_t keptWhenFull = ledger.Count();
  for (const std::string& name : storefolder::Names(setup.Folder()))
    EXPECT_FALSE(storefolder::IsTemporary(name)) << name << " was left by a failed write";
  setup.CheckAfterwards();
  size_t files = 0;
  bool agreed = Agree(setup, files);
  EXPECT_EQ(files, keptWhenFull) << "a file answered failure stayed";

  // Killed while full, and started again on the full file system.
  ASSERT_TRUE(setup.Restart()) << setup.Archive().Background().Err();
  setup.CheckAfterwards();
  agreed = Agree(setup, files) && agreed;

  ASSERT_TRUE(setup.Grow("1m"));
  const bool next = setup.NextServed();
  EXPECT_TRUE(next) << "no store kept and found once there was room";
  setup.CheckAfterwards();
  agreed = Agree(setup, files) && agreed;
  char outcome[192];
  std::snprintf(outcome, sizeof outcome,
                "%zu kept, then %04XH (\"%s\"); killed and started again full: folder and index %s; kept and found "
                "again once it grew to 1 MiB",
                keptWhenFull, firstRefusal, comment.c_str(), agreed ? "agree" : "DISAGREE");
  Figure(setup.Name(), "full disk: folder and index on a 256 KiB file system", outcome, next, ledger.Count(),
         setup.Kept());
}

INSTANTIATE_TEST_SUITE_P(Archive, ArchiveFullDisk, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "OverTLS" : "Plain");
});

}  // namespace

}  // namespace dimsekit
