// Gateway mode f between storescu and storescp: the images stored carry the
// repaired Patient ID and Patient's Name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

namespace {

// The only image this test uses; when it cannot be read or is empty, the test is skipped.
const char* const CTImageSample = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";

// One row: how the image is altered before it is sent, and what text the dump of the stored file
// must then contain.
struct FixupCase {
  const char* Name;
  // Options and their arguments are separate strings, since each becomes one argument of the
  // dcmodify command.
  std::vector<std::string> Modify;  // dcmodify options that prepare the image
  std::string IDShown;              // (0010,0020) as dcmdump shows it in the stored file (a zero byte as dcmdump prints it)
  std::string NameShown;            // (0010,0010) likewise
};

TEST(GatewayFixupDCMTK, StorescpReceivesRepairedPatientIdentification) {
  for (const char* program : {"storescu", "storescp", "dcmodify", "dcmdump"})
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
  if (ReadFile(CTImageSample).empty()) GTEST_SKIP() << "no CT sample";
  // Two or three leading zeros are stripped, four are left alone. 0001234567 becomes the seven
  // characters 1234567, which a zero byte pads to the even length DICOM requires; NO NAME is
  // padded likewise. Those texts are built as std::string because a plain literal would be cut at
  // its zero byte.
  const std::vector<FixupCase> cases = {
      {"two leading zeros", {"-m", "(0010,0020)=0012345678"}, "(0010,0020) LO [12345678]", ""},
      {"three leading zeros", {"-m", "(0010,0020)=0001234567"}, std::string("(0010,0020) LO [1234567") + '\0' + "]", ""},
      {"four leading zeros", {"-m", "(0010,0020)=0000123456"}, "(0010,0020) LO [0000123456]", ""},
      {"missing ID and name", {"-e", "(0010,0020)", "-e", "(0010,0010)"}, "(0010,0020) LO [00000000]",
       std::string("(0010,0010) PN [NO NAME") + '\0' + "]"},
  };
  std::string work = MakeTempDir("gateway-fixup");
  std::string received = work + "/received";
  ASSERT_EQ(RunProgram({"mkdir", "-p", received}).ExitCode, 0);
  int storePort = FreePort();
  BackgroundProgram storescp;
  // storescp has to listen before the gateway is pointed at its port. The same two processes serve
  // all the rows, so the gateway's output gathers the reports of every case.
  ASSERT_TRUE(storescp.Start({"storescp", "-od", received, std::to_string(storePort)}));
  ASSERT_TRUE(WaitForPort(storePort, 10));
  int gatewayPort = FreePort();
  BackgroundProgram gateway;
  ASSERT_TRUE(gateway.Start({DICOM_BINARY, "-ff", std::to_string(gatewayPort), "127.0.0.1",
                             std::to_string(storePort), "0"},
                            DIMSEKIT_BUILD_DIR));
  ASSERT_TRUE(WaitForPort(gatewayPort, 10));

  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    // A UID for each row keeps the stored files apart: row 0 sends 7778.1 and is looked up as CT.
    // followed by that UID.
    std::string instance = "1.2.826.0.1.3680043.9.7778." + std::to_string(i + 1);
    std::string image = work + "/image" + std::to_string(i) + ".dcm";
    ASSERT_TRUE(WriteFile(image, ReadFile(CTImageSample)));
    std::vector<std::string> modify = {"dcmodify", "-nb", "-m", "(0008,0018)=" + instance};
    // The row's own changes follow the instance UID, and the file name goes last, after all the
    // options.
    modify.insert(modify.end(), cases[i].Modify.begin(), cases[i].Modify.end());
    modify.push_back(image);
    ASSERT_EQ(RunProgram(modify).ExitCode, 0);
    CommandResult store = RunProgram({"storescu", "127.0.0.1", std::to_string(gatewayPort), image}, 60);
    ASSERT_EQ(store.ExitCode, 0) << store.Out << store.Err;
    // Opening the file by its expected name also checks that the instance UID came through the
    // gateway unchanged.
    CommandResult dump = RunProgram({"dcmdump", received + "/CT." + instance});
    ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
    EXPECT_NE(dump.Out.find(cases[i].IDShown), std::string::npos) << dump.Out;
    // A row with no expected name leaves this check out; a search for empty text would succeed on
    // any dump.
    if (!cases[i].NameShown.empty()) {
      EXPECT_NE(dump.Out.find(cases[i].NameShown), std::string::npos) << dump.Out;
    }
  }
  // Stopped first, so that the output read next covers all the rows.
  gateway.Stop();
  std::string out = gateway.Out();
  // The reports share one output, and the old and new IDs in the text tell which row each belongs
  // to.
  EXPECT_NE(out.find("stripped leading zeros of patient ID: 0012345678 to 12345678\n"), std::string::npos) << out;
  EXPECT_NE(out.find("stripped leading zeros of patient ID: 0001234567 to 1234567\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Added missing patient ID: 00000000\n"), std::string::npos) << out;
}

}  // namespace

}  // namespace dimsekit
