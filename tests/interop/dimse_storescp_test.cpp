// This toolkit's Verification and storage users talking to DCMTK's storescp:
// the echo succeeds, and a stored CT object comes back from storescp's file
// element for element, with storescp's own file meta group (nothing of the
// meta group of the file it was loaded from travelled in the data set).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/dimse/test_providers.h"
#include "tests/interop/dimse_samples.h"

namespace dimsekit {

namespace {

const char* const OwnImplementationClassUID = "1.2.999.7.4112.2.58.6093.17";

// Rows of every element outside group 0002.
std::vector<ElementRow> DataSetRows(DICOMObject* object) {
  std::vector<ElementRow> rows;
  for (const ElementRow& row : Rows(object))
    if (row.Group != 0x0002) rows.push_back(row);
  return rows;
}

TEST(DIMSEUsersToStorescp, EchoAndStoreACTObject) {
  if (!HaveProgram("storescp")) GTEST_SKIP() << "storescp is not installed";
  const std::string sample = std::string(TEST_DATA_DIR) + "/ct_implicit.dcm";
  if (ReadFile(sample).empty()) GTEST_SKIP() << "no CT sample";

  std::string directory = MakeTempDir("dimse-storescp");
  int port = FreePort();
  BackgroundProgram storescp;
  ASSERT_TRUE(StartStorescp(storescp, directory, port));

  PDU_Service loader;
  std::unique_ptr<DICOMDataObject> image(loader.LoadDICOMFile(sample.c_str()));
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(TextOf(image.get(), 0x0002, 0x0012), OwnImplementationClassUID) << "the sample carries a meta group";
  std::vector<ElementRow> sent = DataSetRows(image.get());
  std::string instance = TextOf(image.get(), 0x0008, 0x0018);

  PDU_Service user;
  ASSERT_TRUE(ConnectUser(user, std::to_string(port).c_str(), {VerificationUID, CTStorageUID}, "OURUSER",
                          "STORESCP"));
  Verification echo;
  EXPECT_EQ(echo.Write(&user), 1);
  CTStorage store;
  EXPECT_EQ(store.Write(&user, image.get()), 1);
  user.Close();
  storescp.Stop();

  std::string stored = directory + "/CT." + instance;
  std::unique_ptr<DICOMDataObject> received(loader.LoadDICOMFile(stored.c_str()));
  ASSERT_NE(received, nullptr) << stored << "\n" << storescp.Out() << storescp.Err();
  EXPECT_EQ(DataSetRows(received.get()), sent);
  EXPECT_NE(TextOf(received.get(), 0x0002, 0x0012), OwnImplementationClassUID)
      << "the meta group is storescp's, not the one of the loaded file";
  if (HaveProgram("dcmdump")) {
    std::string dump = RunProgram({"dcmdump", stored}, 30).Out;
    size_t dataSet = dump.find("# Dicom-Data-Set");
    ASSERT_NE(dataSet, std::string::npos) << dump;
    EXPECT_EQ(dump.find("(0002,", dataSet), std::string::npos) << "group 0002 inside the data set\n" << dump;
  }
  std::filesystem::remove_all(directory);
}

}  // namespace

}  // namespace dimsekit
