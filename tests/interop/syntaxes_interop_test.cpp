// Every transfer syntax through the dicom program against DCMTK and odil:
// pydicom's compressed and deflated samples and files made with DCMTK's
// compressors go
//   dicom -t -> storescp (accepting every syntax: +xa lacks some),
//   storescu -> dicom -ss -1 (and -> an acceptor of the toolkit that keeps
//   what arrived),
//   storescu -> dicom -fe -> storescp, and -> dicom -fe -> a storescp that
//   takes implicit VR little endian only (+xi),
// and arrive with the same pixel data byte for byte and the same elements
// (dcmdump of both, normalised); a native file re-encoded on the way is
// compared with DCMTK's own conversion into that syntax. Compressed files
// the destination cannot take are refused with a failure status and the
// gateway goes on. odil repeats the round trips it has the tools for.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/interop/syntax_samples.h"
#include "tests/support/process.h"
#include "tests/tool/output_text.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

using namespace syntaxsamples;
using outputtext::Count;

namespace {

const std::string Python = "/usr/bin/python3";
const std::string OdilScript = DIMSEKIT_SOURCE_DIR "/tests/interop/odil/syntaxes.py";

// The compressed and deflated samples; empty, with reason set, when a peer
// or the samples are missing.
std::vector<Sample> RoundTripSamples(std::string& reason) {
  for (const char* program : {"dcmdump", "storescp", "storescu", "dcmconv"})
    if (!HaveProgram(program)) {
      reason = std::string(program) + " is not installed";
      return {};
    }
  std::vector<Sample> samples = PydicomCompressed();
  if (samples.empty()) {
    reason = "pydicom's sample files are not installed";
    return {};
  }
  std::string missing;
  std::vector<Sample> made = DcmtkMade(missing);
  if (!missing.empty()) {
    reason = "DCMTK's" + missing + " not installed";
    return {};
  }
  samples.insert(samples.end(), made.begin(), made.end());
  return samples;
}

#define SAMPLES_OR_SKIP(samples)                             \
  std::string skipReason;                                    \
  std::vector<Sample> samples = RoundTripSamples(skipReason); \
  if (samples.empty()) GTEST_SKIP() << skipReason

// storescp keeping what it receives in folder: accepting the samples' syntaxes
// and the native ones (storescp's +xa lacks some of them, JPEG lossless
// process 14 among them), or implicit VR little endian only.
bool StartStorescp(BackgroundProgram& storescp, const std::vector<Sample>& samples, bool implicitOnly,
                   const std::string& folder, int port) {
  std::vector<std::string> command = {"storescp", "-od", folder};
  if (implicitOnly) {
    command.push_back("+xi");
  } else {
    const std::string config = StorescpConfig(samples, MakeTempDir("syntaxes_storescp"));
    command.insert(command.end(), {"-xf", config, "Samples"});
  }
  command.push_back(std::to_string(port));
  return storescp.Start(command) && WaitForPort(port, 10);
}

bool StartGateway(BackgroundProgram& gateway, int port, int remotePort) {
  return gateway.Start({DICOM_BINARY, "-fe", std::to_string(port), "127.0.0.1", std::to_string(remotePort)},
                       DIMSEKIT_BUILD_DIR) &&
         WaitForPort(port, 10);
}

void ClearFolder(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
}

// The file received for sample in folder against the sample (or what the
// sender made of it, sent): a compressed one in its own syntax and equal; a
// native one equal to DCMTK's conversion into the syntax it arrived in (the
// sample itself when that is its own).
void ExpectArrivedEqual(const Sample& sample, const std::string& folder, const std::string& sent = "") {
  const std::string received = OnlyFile(folder);
  ASSERT_FALSE(received.empty()) << "nothing arrived";
  const std::string syntax = DumpedValue(received, "0002,0010");
  std::string expected = sent.empty() ? sample.Path : sent;
  if (sample.Compressed) {
    EXPECT_EQ(syntax, sample.Syntax) << "a compressed file keeps its syntax";
  } else if (syntax != sample.Syntax) {
    expected = ConvertedByDcmtk(sample.Path, syntax, folder);
  }
  EXPECT_EQ(FirstDifference(NormalisedDump(expected), NormalisedDump(received)), "") << received;
}

TEST(SyntaxesInterop, DicomSendToStorescpKeepsEverySample) {
  SAMPLES_OR_SKIP(samples);
  const std::string folder = MakeTempDir("syntaxes_send");
  const int port = FreePort();
  BackgroundProgram storescp;
  ASSERT_TRUE(StartStorescp(storescp, samples, false, folder, port));
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.Name);
    ClearFolder(folder);
    CommandResult client = RunProgram({DICOM_BINARY, "-t", sample.Path, "127.0.0.1", std::to_string(port)}, 60);
    EXPECT_EQ(client.Err, "");
    ExpectArrivedEqual(sample, folder);
  }
}

// A toolkit acceptor taking every syntax: keeps each data set that arrives
// as a file in the syntax of its context, and answers it with success.
void KeepArrivals(int listenPort, const std::string& folder, std::vector<std::string>& syntaxes) {
  PDU_Service acceptor;
  acceptor.Link.SetReceiveTimeout(30);
  acceptor.AcceptEveryTransferSyntax();
  if (!acceptor.Listen(std::to_string(listenPort).c_str())) return;
  for (int number = 0;; ++number) {
    DICOMCommandObject request;
    DICOMDataObject data;
    if (!acceptor.Read(&request) || !acceptor.Read(&data)) return;
    UID syntax;
    acceptor.GetTransferSyntaxUID(acceptor.ReceivedContextID, syntax);
    syntaxes.push_back(syntax.GetBuffer());
    acceptor.SaveDICOMFile((folder + "/" + std::to_string(number) + ".dcm").c_str(), Part10Format, &data);
    char* sopClass = request.CopyText(0x0000, 0x0002, 64);
    DICOMCommandObject answer;
    answer.SetString(0x0000, 0x0002, sopClass ? sopClass : "", 0, 0);
    std::free(sopClass);
    answer.SetUInt16(0x0000, 0x0100, CStoreRSPCommand, 0);
    answer.SetUInt16(0x0000, 0x0120, request.GetUInt16(0x0000, 0x0110), 0);
    answer.SetUInt16(0x0000, 0x0800, NoDataSet, 0);
    answer.SetUInt16(0x0000, 0x0900, SuccessStatus, 0);
    acceptor.Write(&answer, acceptor.CommandContextID);
  }
}

TEST(SyntaxesInterop, StorescuToTheStoreServerAndToAToolkitAcceptorThatKeepsWhatArrived) {
  SAMPLES_OR_SKIP(samples);
  const std::string folder = MakeTempDir("syntaxes_store");
  const std::string config = StorescuConfig(samples, folder);
  std::vector<std::string> command = {"storescu", "-v", "-nh", "-xf", config, "Samples", "127.0.0.1"};
  {
    SCOPED_TRACE("dicom -ss -1");
    const int port = FreePort();
    BackgroundProgram server;
    ASSERT_TRUE(server.Start({DICOM_BINARY, "-ss", "-1", std::to_string(port)}, DIMSEKIT_BUILD_DIR));
    ASSERT_TRUE(WaitForPort(port, 10));
    std::vector<std::string> store = command;
    store.push_back(std::to_string(port));
    for (const Sample& sample : samples) store.push_back(sample.Path);
    CommandResult result = RunProgram(store, 300);
    const std::string log = result.Out + result.Err;
    EXPECT_EQ(result.ExitCode, 0) << log;
    EXPECT_EQ(Count(log, "Received Store Response (Success)"), samples.size()) << log;
    ASSERT_TRUE(server.Wait(30));
    EXPECT_EQ(server.ExitCode(), 10000 & 0xFF);
  }
  SCOPED_TRACE("the toolkit acceptor");
  const std::string kept = MakeTempDir("syntaxes_kept");
  const int port = FreePort();
  std::vector<std::string> syntaxes;
  std::thread acceptor([&] { KeepArrivals(port, kept, syntaxes); });
  ASSERT_TRUE(WaitForPort(port, 10));
  std::vector<std::string> store = command;
  store.push_back(std::to_string(port));
  for (const Sample& sample : samples) store.push_back(sample.Path);
  CommandResult result = RunProgram(store, 300);
  acceptor.join();
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  ASSERT_EQ(syntaxes.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(samples[i].Name);
    EXPECT_EQ(syntaxes[i], samples[i].Syntax) << "the context of the file's own syntax";
    const std::string received = kept + "/" + std::to_string(i) + ".dcm";
    EXPECT_EQ(FirstDifference(NormalisedDump(samples[i].Path), NormalisedDump(received)), "");
  }
}

TEST(SyntaxesInterop, StorescuThroughTheGatewayToStorescpKeepsEverySample) {
  SAMPLES_OR_SKIP(samples);
  const std::string folder = MakeTempDir("syntaxes_gateway");
  const std::string config = StorescuConfig(samples, MakeTempDir("syntaxes_config"));
  const int archivePort = FreePort(), gatewayPort = FreePort();
  BackgroundProgram storescp, gateway;
  ASSERT_TRUE(StartStorescp(storescp, samples, false, folder, archivePort));
  ASSERT_TRUE(StartGateway(gateway, gatewayPort, archivePort));
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.Name);
    ClearFolder(folder);
    CommandResult store = RunProgram(
        {"storescu", "-v", "-xf", config, "Samples", "127.0.0.1", std::to_string(gatewayPort), sample.Path}, 60);
    EXPECT_EQ(Count(store.Out + store.Err, "Received Store Response (Success)"), 1u) << store.Out << store.Err;
    ExpectArrivedEqual(sample, folder);
  }
}

// Behind a storescp that takes implicit VR little endian only, the native
// files arrive re-encoded, the compressed ones are refused with a failure
// status that storescu prints, and the gateway goes on: within one
// association, and with one association after another.
TEST(SyntaxesInterop, StorescuThroughTheGatewayToAnImplicitOnlyStorescp) {
  SAMPLES_OR_SKIP(samples);
  std::vector<Sample> natives = PydicomNative();
  for (const Sample& sample : samples)
    if (!sample.Compressed) natives.push_back(sample);
  const std::string folder = MakeTempDir("syntaxes_implicit");
  std::vector<Sample> all = samples;
  all.insert(all.end(), natives.begin(), natives.end());
  const std::string config = StorescuConfig(all, MakeTempDir("syntaxes_config"));
  const int archivePort = FreePort(), gatewayPort = FreePort();
  BackgroundProgram storescp, gateway;
  ASSERT_TRUE(StartStorescp(storescp, all, true, folder, archivePort));
  ASSERT_TRUE(StartGateway(gateway, gatewayPort, archivePort));
  auto store = [&](const std::vector<std::string>& files) {
    std::vector<std::string> command = {"storescu", "-v", "-nh", "-xf", config, "Samples", "127.0.0.1",
                                        std::to_string(gatewayPort)};
    command.insert(command.end(), files.begin(), files.end());
    CommandResult result = RunProgram(command, 120);
    return result.Out + result.Err;
  };
  {
    SCOPED_TRACE("compressed between native ones on one association");
    const Sample* compressed = nullptr;
    for (const Sample& sample : samples)
      if (sample.Compressed && sample.Instance != natives[0].Instance && sample.Instance != natives.back().Instance)
        compressed = &sample;
    ASSERT_NE(compressed, nullptr);
    ClearFolder(folder);
    const std::string log = store({natives[0].Path, compressed->Path, natives.back().Path});
    EXPECT_EQ(Count(log, "Received Store Response (Success)"), 2u) << log;
    EXPECT_EQ(Count(log, "Received Store Response (Error: CannotUnderstand)"), 1u) << log;
  }
  for (const Sample& sample : samples) {
    if (!sample.Compressed) continue;
    SCOPED_TRACE(sample.Name);
    ClearFolder(folder);
    const std::string log = store({sample.Path});
    EXPECT_EQ(Count(log, "Received Store Response (Error: CannotUnderstand)"), 1u) << log;
    EXPECT_EQ(OnlyFile(folder), "") << "nothing reached the archive";
  }
  for (const Sample& sample : natives) {
    SCOPED_TRACE(sample.Name);
    ClearFolder(folder);
    const std::string log = store({sample.Path});
    EXPECT_EQ(Count(log, "Received Store Response (Success)"), 1u) << log;
    const std::string received = OnlyFile(folder);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(DumpedValue(received, "0002,0010"), "1.2.840.10008.1.2");
    const std::string reference = ConvertedByDcmtk(sample.Path, "1.2.840.10008.1.2", folder);
    EXPECT_EQ(FirstDifference(NormalisedDump(reference), NormalisedDump(received)), "");
  }
}

// ---- odil as the second peer ----

// Why the odil round trips cannot run, empty when they can.
std::string OdilMissing() {
  static const bool haveOdil = RunProgram({Python, "-c", "import odil"}, 30).ExitCode == 0;
  return haveOdil ? "" : "python3-odil is not installed for " + Python;
}

// odil reads no deflated files: the samples it can send.
std::vector<Sample> OdilSamples(const std::vector<Sample>& samples) {
  std::vector<Sample> out;
  for (const Sample& sample : samples)
    if (sample.Syntax != DeflatedUID) out.push_back(sample);
  return out;
}

TEST(SyntaxesInterop, OdilSendsEverySampleInItsSyntaxToTheStoreServerAndThroughTheGateway) {
  SAMPLES_OR_SKIP(all);
  if (!OdilMissing().empty()) GTEST_SKIP() << OdilMissing();
  std::vector<Sample> samples = OdilSamples(all);
  {
    SCOPED_TRACE("odil -> dicom -ss");
    const int port = FreePort();
    BackgroundProgram server;  // an association per file: the repeating server
    ASSERT_TRUE(server.Start({DICOM_BINARY, "-ss", std::to_string(port)}, DIMSEKIT_BUILD_DIR));
    ASSERT_TRUE(WaitForPort(port, 10));
    std::vector<std::string> command = {Python, OdilScript, "send", "127.0.0.1", std::to_string(port)};
    for (const Sample& sample : samples) command.push_back(sample.Path);
    CommandResult result = RunProgram(command, 300);
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    EXPECT_EQ(Count(result.Out, " 0000\n"), samples.size()) << result.Out;
    server.Stop();
  }
  SCOPED_TRACE("odil -> dicom -fe -> storescp");
  const std::string folder = MakeTempDir("syntaxes_odil_gateway");
  const int archivePort = FreePort(), gatewayPort = FreePort();
  BackgroundProgram storescp, gateway;
  ASSERT_TRUE(StartStorescp(storescp, samples, false, folder, archivePort));
  ASSERT_TRUE(StartGateway(gateway, gatewayPort, archivePort));
  const std::string rewritten = MakeTempDir("syntaxes_odil_sent");
  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.Name);
    ClearFolder(folder);
    CommandResult result =
        RunProgram({Python, OdilScript, "send", "127.0.0.1", std::to_string(gatewayPort), sample.Path}, 60);
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    // odil writes some values its own way (decimal strings shortened): the
    // gateway must pass on what odil sent, which odil writes into a file too.
    const std::string sent = rewritten + "/sent.dcm";
    ASSERT_EQ(RunProgram({Python, OdilScript, "rewrite", sample.Path, sent}, 60).ExitCode, 0);
    ExpectArrivedEqual(sample, folder, sent);
  }
}

TEST(SyntaxesInterop, DicomSendToOdilArrivesEqualInTheFilesSyntax) {
  SAMPLES_OR_SKIP(all);
  if (!OdilMissing().empty()) GTEST_SKIP() << OdilMissing();
  for (const Sample& sample : OdilSamples(all)) {
    SCOPED_TRACE(sample.Name);
    const int port = FreePort();
    BackgroundProgram receiver;
    ASSERT_TRUE(receiver.Start({Python, OdilScript, "receive", std::to_string(port), sample.Path}));
    ASSERT_TRUE(WaitForPort(port, 20));
    CommandResult client = RunProgram({DICOM_BINARY, "-t", sample.Path, "127.0.0.1", std::to_string(port)}, 60);
    EXPECT_EQ(client.Err, "");
    ASSERT_TRUE(receiver.Wait(30));
    EXPECT_EQ(receiver.ExitCode(), 0) << receiver.Out() << receiver.Err();
    EXPECT_EQ(receiver.Out(), "equal in " + sample.Syntax + "\n");
  }
}

}  // namespace

}  // namespace dimsekit
