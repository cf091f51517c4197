// The dicom store and combined servers against python3-odil on 127.0.0.1.
// The peers are the Python scripts under tests/interop/odil: odil encodes
// their command sets and data sets and runs whole associations where its API
// suffices, and a plain socket in the same script carries what odil cannot
// send (a chosen presentation context, malformed PDV sequences). A script
// exits 0 when the server behaved, else 1 with one line saying what it saw.
// Every test is skipped when the system's Python cannot import odil.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

namespace {

// Debian's odil is installed for the system interpreter, which need not be
// the python3 found first on PATH.
const std::string Python = "/usr/bin/python3";
const std::string Scripts = DIMSEKIT_SOURCE_DIR "/tests/interop/odil/";
const std::string Samples = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// Why the odil tests cannot run here; empty when they can.
std::string MissingPeer() {
  static const bool haveOdil = RunProgram({Python, "-c", "import odil"}, 30).ExitCode == 0;
  if (!haveOdil) return "python3-odil is not installed for " + Python;
  for (const char* sample : {"/CT_small.dcm", "/MR_small.dcm"})
    if (!std::filesystem::exists(Samples + sample)) return "pydicom sample files are not installed";
  return "";
}

#define REQUIRE_ODIL() \
  if (std::string missing = MissingPeer(); !missing.empty()) GTEST_SKIP() << missing

// A repeating dicom server (mode "-ss" or "-sc") on a free port.
class OdilServer {
 public:
  bool Start(const std::string& mode) {
    port_ = FreePort();
    return program_.Start({DICOM_BINARY, mode, std::to_string(port_)}) && WaitForPort(port_, 10);
  }

  // Runs a script against the server; its output tells why it failed.
  CommandResult Run(const std::string& script, const std::vector<std::string>& arguments, int timeoutSeconds) {
    // -B: no bytecode cache is left beside the scripts in the source tree.
    std::vector<std::string> command = {Python, "-B", Scripts + script, "127.0.0.1", std::to_string(port_)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProgram(command, timeoutSeconds);
  }

  bool Running() { return program_.Running(); }

 private:
  BackgroundProgram program_;
  int port_ = 0;
};

// The repeating store and combined servers.
const std::vector<std::string> ServerModes = {"-ss", "-sc"};

std::string ServerName(const std::string& mode) { return mode == "-ss" ? "StoreServer" : "CombinedServer"; }

void ExpectPasses(const CommandResult& result, OdilServer& server) {
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  EXPECT_TRUE(server.Running()) << "the server ended";
}

// ---- one server, one script ----

class OdilAgainst : public ::testing::TestWithParam<std::string> {};

// The CT class proposed in three contexts and Verification in two: every
// C-STORE-RSP goes on the context of its request, and so does every
// C-ECHO-RSP (the store server answers no echo).
TEST_P(OdilAgainst, EveryAnswerGoesOnTheContextOfItsRequest) {
  REQUIRE_ODIL();
  OdilServer server;
  ASSERT_TRUE(server.Start(GetParam()));
  std::vector<std::string> arguments;
  if (GetParam() == "-sc") arguments.push_back("echo");
  ExpectPasses(server.Run("contexts.py", arguments, 90), server);
}

// 9 associations back to back, then 5 at once: each is accepted at its
// first attempt and its store succeeds.
TEST_P(OdilAgainst, ServesSendersBackToBackAndAtOnce) {
  REQUIRE_ODIL();
  OdilServer server;
  ASSERT_TRUE(server.Start(GetParam()));
  ExpectPasses(server.Run("many_senders.py", {}, 180), server);
}

INSTANTIATE_TEST_SUITE_P(Servers, OdilAgainst, ::testing::ValuesIn(ServerModes),
                         [](const ::testing::TestParamInfo<std::string>& info) { return ServerName(info.param); });

// ---- one server, one case of a script ----

using ServerAndCase = std::tuple<std::string, std::string>;

std::string CaseName(const ::testing::TestParamInfo<ServerAndCase>& info) {
  std::string name = ServerName(std::get<0>(info.param)) + "_";
  bool word = true;
  for (char c : std::get<1>(info.param)) {
    if (c != '_') name += word ? static_cast<char>(std::toupper(c)) : c;
    word = c == '_';
  }
  return name;
}

class OdilPdvSequence : public ::testing::TestWithParam<ServerAndCase> {};

// Each malformed sequence is aborted before anything is answered, the
// well-formed ones beside them (largest allowed PDUs, several PDVs in one
// PDU) are served, and a new association is served after.
TEST_P(OdilPdvSequence, IsAbortedOrServedAsItDeserves) {
  REQUIRE_ODIL();
  OdilServer server;
  ASSERT_TRUE(server.Start(std::get<0>(GetParam())));
  ExpectPasses(server.Run("pdv_sequences.py", {std::get<1>(GetParam())}, 90), server);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, OdilPdvSequence,
    ::testing::Combine(::testing::ValuesIn(ServerModes),
                       ::testing::Values("data_set_in_command_pdvs", "command_set_in_data_pdvs",
                                         "data_set_on_another_context", "command_fragments_on_two_contexts",
                                         "data_fragments_on_two_contexts", "command_fragments_of_two_kinds",
                                         "data_fragments_of_two_kinds", "store_without_data_set_then_echo",
                                         "pdu_one_byte_over_the_maximum_length", "pdus_of_the_maximum_length",
                                         "command_and_data_set_in_one_pdu", "several_pdvs_per_pdu")),
    CaseName);

class OdilStoreAnswer : public ::testing::TestWithParam<ServerAndCase> {};

// Every C-STORE-RQ is answered with the status its data set deserves and
// the request's Affected UIDs, and the association goes on.
TEST_P(OdilStoreAnswer, TellsWhatBecameOfTheDataSet) {
  REQUIRE_ODIL();
  OdilServer server;
  ASSERT_TRUE(server.Start(std::get<0>(GetParam())));
  ExpectPasses(server.Run("store_answers.py", {std::get<1>(GetParam())}, 90), server);
}

INSTANTIATE_TEST_SUITE_P(Servers, OdilStoreAnswer,
                         ::testing::Combine(::testing::ValuesIn(ServerModes),
                                            ::testing::Values("matching_store", "data_set_of_another_class",
                                                              "data_set_of_another_instance",
                                                              "data_set_without_sop_class", "undecodable_data_set")),
                         CaseName);

}  // namespace

}  // namespace dimsekit
