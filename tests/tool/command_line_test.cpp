// The dicom program's command line, run as the real binary: every row of the
// dispatch that needs no network, with the exact texts on standard error and
// standard output and the exit code a POSIX parent sees (10000 arrives as 16).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace outputtext;

namespace {

const std::string Usage =
    "usage: dicom [-v filename ] | [-l:local_acr_nema] [-r:remote_acr_nema] [-d:folder] [-s<e|s|c>|e|f|m] [-1]<host &| port>\n";
const std::string FindHelp =
    "Extended options (C-FIND):\nTEST -f host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n";
const std::string MoveHelp =
    "Extended options (C-MOVE):\nTEST -m -l:LOCALAE(dest) host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n";
const int ServerExitSeenByShell = 10000 & 0xFF;  // 16

std::string PortRefused(const std::string& port) {
  return "dicom: port " + port + " is not a number from 1 to 65535\n";
}

struct CommandLineRow {
  const char* Name;
  std::vector<std::string> Arguments;
  std::string Err;
  std::string Out;
  int ExitCode;
};

const CommandLineRow Rows[] = {
    {"no arguments: usage", {}, Usage, "", 2},
    {"echo client without host", {"-e"}, Usage, "", 2},
    {"titles alone leave the echo client without host", {"-l:MYAE", "-r:THEIRAE"}, Usage, "", 2},
    {"echo client with five operands", {"a", "b", "c", "d", "e"}, "garbled command line\n" + Usage, "", 3},
    {"unknown server letter", {"-sx"}, "error server option: x\n" + Usage, "", 1},
    {"unknown server letter keeps its case", {"-SX"}, "error server option: X\n" + Usage, "", 1},
    {"unknown option", {"-q"}, "unknown option: q\n" + Usage, "", 1},
    {"unknown option after a good one", {"-e", "-q", "host"}, "unknown option: q\n" + Usage, "", 1},
    {"slash option", {"/q"}, "unknown option: q\n" + Usage, "", 1},
    {"find client without host", {"-f"}, Usage, FindHelp, 2},
    {"find client by slash option", {"/F"}, Usage, FindHelp, 2},
    {"move client without host", {"-m"}, Usage, MoveHelp, 2},
    {"store server with two operands", {"-ss", "2000", "extra"}, "", "", ServerExitSeenByShell},
    {"single store server with two operands", {"-1", "-ss", "2000", "extra"}, "", "", ServerExitSeenByShell},
    {"combined server with two operands", {"-sc", "2000", "extra"}, "", "", ServerExitSeenByShell},
    {"echo server with two operands", {"-se", "2000", "extra"}, "garbled command line\n" + Usage, "",
     ServerExitSeenByShell},
    {"view without files", {"-v"}, "", "", 0},
    {"send form needs three arguments", {"-t", "file.dcm"}, "unknown option: t\n" + Usage, "", 1},
    // A port operand is a number from 1 to 65535; anything else is refused
    // before any socket is opened, with the exit code of a garbled command
    // line of that mode (the send form always ends with 1).
    {"store server port 0", {"-ss", "0"}, PortRefused("0"), "", ServerExitSeenByShell},
    {"store server port 99999", {"-ss", "99999"}, PortRefused("99999"), "", ServerExitSeenByShell},
    {"single store server port abc", {"-1", "-ss", "abc"}, PortRefused("abc"), "", ServerExitSeenByShell},
    {"combined server port 65536", {"-sc", "65536"}, PortRefused("65536"), "", ServerExitSeenByShell},
    {"single combined server port 104x", {"-sc", "-1", "104x"}, PortRefused("104x"), "", ServerExitSeenByShell},
    {"echo server port abc", {"-se", "abc"}, PortRefused("abc"), "", ServerExitSeenByShell},
    {"single echo server port 99999", {"-se", "-1", "99999"}, PortRefused("99999"), "", ServerExitSeenByShell},
    {"echo client port 0", {"127.0.0.1", "0"}, PortRefused("0"), "", 3},
    {"echo client with texts port 99999", {"127.0.0.1", "99999", "AB", "CD"}, PortRefused("99999"), "", 3},
    {"find client port abc", {"-f", "127.0.0.1", "abc", "STUDY"}, PortRefused("abc"), "", 3},
    {"move client port empty", {"-m", "127.0.0.1", ""}, PortRefused(""), "", 3},
    {"send form port 99999", {"-t", "file.dcm", "127.0.0.1", "99999"}, PortRefused("99999"), "", 1},
    {"send form with titles port 0", {"-l:ME", "-t", "file.dcm", "127.0.0.1", "0"}, PortRefused("0"), "", 1},
    // The gateway form ends as its listener does when it cannot listen.
    {"gateway listen port 99999", {"-fe", "99999", "127.0.0.1", "104"}, PortRefused("99999"), "", 0},
    {"gateway remote port abc", {"-fb", "11112", "127.0.0.1", "abc"}, PortRefused("abc"), "", 0},
};

class CommandLine : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLine, PrintsAndExitsAsTheDispatchSays) {
  const CommandLineRow& row = GetParam();
  std::vector<std::string> command = {DICOM_BINARY};
  command.insert(command.end(), row.Arguments.begin(), row.Arguments.end());
  CommandResult result = RunProgram(command, 30);
  EXPECT_EQ(result.Err, row.Err);
  EXPECT_EQ(result.Out, row.Out);
  EXPECT_EQ(result.ExitCode, row.ExitCode);
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandLine, ::testing::ValuesIn(Rows), RowName<CommandLineRow>);

// An argument beginning with '/' that names an existing file or holds a
// second '/' is a path, not an option: the view mode gets it as an operand.
TEST(CommandLinePaths, AbsolutePathIsAnOperandNotAnOption) {
  CommandResult result = RunProgram({DICOM_BINARY, "-v", "/nonexistent/a.dcm"}, 30);
  EXPECT_EQ(result.Err, "Error loading filename: /nonexistent/a.dcm\n");
  EXPECT_EQ(result.ExitCode, 0);
}

TEST(CommandLinePaths, ExistingRootLevelDirectoryIsAnOperand) {
  CommandResult result = RunProgram({DICOM_BINARY, "-v", "/tmp"}, 30);
  EXPECT_EQ(result.Err.find("unknown option"), std::string::npos) << result.Err;
  EXPECT_EQ(result.ExitCode, 0);
}

// Over-long values are cut to their setting's capacity: 300-character
// titles neither crash the program nor spill into other settings, and a
// 300-character port is refused as it was given.
TEST(CommandLineSettings, OverLongValuesAreCut) {
  std::string longText(300, 'x');
  CommandResult result = RunProgram({DICOM_BINARY, "-l:" + longText, "-r:" + longText, "-d:" + longText,
                                     "-p:" + longText, "-1", "-se", longText},
                                    30);
  EXPECT_EQ(result.Err, "dicom: port " + longText + " is not a number from 1 to 65535\n");
  EXPECT_EQ(result.ExitCode, ServerExitSeenByShell);
}

// The view of two files, one of them missing, goes on with the second and
// still exits with 0.
TEST(CommandLineView, MissingFileDoesNotStopTheView) {
  CommandResult result = RunProgram({DICOM_BINARY, "-v", "missing-one.dcm", "missing-two.dcm"}, 30);
  EXPECT_EQ(result.Err, "Error loading filename: missing-one.dcm\nError loading filename: missing-two.dcm\n");
  EXPECT_EQ(result.ExitCode, 0);
}

}  // namespace

}  // namespace dimsekit
