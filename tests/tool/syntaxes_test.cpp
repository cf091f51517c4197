// Transfer syntaxes in the dicom program: `dicom -t` proposes the file's own
// syntax first and, for a native file, the native ones after it, and sends
// in what the peer accepted; a compressed file the peer does not accept in
// its syntax is not sent, and the program says so. The store servers accept
// every syntax of the table.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/syntax_fixtures.h"
#include "tests/support/process.h"
#include <dimsekit/coding/pass_through.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

using namespace syntax;

const char CT[] = "1.2.840.10008.5.1.4.1.1.2";
const int ServerExitSeenByShell = 10000 & 0xFF;

// A CT image with native pixel values, or with fragments of a compressed syntax.
DICOMDataObject* Image(bool fragments) {
  DICOMDataObject* image = new DICOMDataObject;
  image->SetString(0x0008, 0x0016, CT, TypeUI, 0);
  image->SetString(0x0008, 0x0018, "1.2.999.7.4112.9.21.1", TypeUI, 0);
  image->SetString(0x0010, 0x0010, "SYNTAX^TEST", TypePN, 0);
  image->SetUInt16(0x0028, 0x0010, 2, TypeUS);
  if (!fragments) {
    image->SetUInt32(0x7FE0, 0x0010, 0x04030201, TypeOW);
    return image;
  }
  syntax::PushFragments(*image);
  return image;
}

// A Part-10 file of the image in syntax (null: a bare implicit data set).
std::string WriteImage(const std::string& directory, const char* syntax) {
  const bool fragments = syntax && !IsNativeSyntax(*FindTransferSyntax(syntax));
  std::unique_ptr<DICOMDataObject> image(Image(fragments));
  if (syntax) image->SetString(0x0002, 0x0010, syntax, TypeUI, 0);
  std::string path = directory + "/" + (syntax ? syntax : "bare") + ".dcm";
  PDU_Service codec;
  EXPECT_TRUE(codec.SaveDICOMFile(path.c_str(), syntax ? Part10Format : RawImplicitFormat, image.get()));
  return path;
}

// What an acceptor saw of one `dicom -t`.
struct Seen {
  std::vector<std::string> Proposed;  // the transfer syntaxes of the one context, in order
  std::string Syntax;                 // of the context the data set came on
  int PixelForm = -2;
  std::string Name;
};

// An acceptor on a thread of its own taking the syntaxes listed (none: the
// default), reading one store and answering it with success.
class StorePeer {
 public:
  int Port = FreePort();
  Seen Result;
  void Start(std::vector<const char*> accepted, bool every) {
    done_ = std::async(std::launch::async, [this, accepted, every] {
      PDU_Service pdu;
      pdu.Link.SetReceiveTimeout(20);
      if (every) pdu.AcceptEveryTransferSyntax();
      if (!accepted.empty()) pdu.AcceptTransferSyntaxes(accepted.data(), static_cast<int>(accepted.size()));
      int listened = pdu.Listen(std::to_string(Port).c_str());
      Array<PresentationContext>& contexts = pdu.AAssociateRQ::ProposedContextItems;
      if (contexts.GetSize() == 1)
        for (uint32_t i = 0; i < contexts.Get(0).TransferItems.GetSize(); ++i)
          Result.Proposed.push_back(contexts.Get(0).TransferItems.Get(i).UID.GetBuffer());
      if (!listened) return;
      DICOMCommandObject request;
      DICOMDataObject image;
      if (!pdu.Read(&request) || !pdu.Read(&image)) return;
      UID syntax;
      pdu.GetTransferSyntaxUID(pdu.ReceivedContextID, syntax);
      Result.Syntax = syntax.GetBuffer();
      Result.PixelForm = PixelDataFormOf(&image);
      char* name = image.CopyText(0x0010, 0x0010, 64);
      Result.Name = name ? name : "";
      std::free(name);
      DICOMCommandObject answer;
      answer.SetString(0x0000, 0x0002, CT, 0, 0);
      answer.SetUInt16(0x0000, 0x0100, CStoreRSPCommand, 0);
      answer.SetUInt16(0x0000, 0x0120, request.GetUInt16(0x0000, 0x0110), 0);
      answer.SetUInt16(0x0000, 0x0800, NoDataSet, 0);
      answer.SetUInt16(0x0000, 0x0900, SuccessStatus, 0);
      pdu.Write(&answer, pdu.CommandContextID);
      DICOMCommandObject release;
      pdu.Read(&release);
    });
    ASSERT_TRUE(WaitForPort(Port, 10));
  }
  void Finish() { ASSERT_EQ(done_.wait_for(std::chrono::seconds(30)), std::future_status::ready); }

 private:
  std::future<void> done_;
};

TEST(SendFileSyntaxes, TheFilesOwnSyntaxIsProposedFirstAndTheDataSetSentInTheAcceptedOne) {
  const std::string dir = MakeTempDir("send_syntaxes");
  const std::vector<std::string> natives = {ExplicitLE, Implicit, Deflated, ExplicitBE};
  const struct {
    const char* Name;
    const char* File;                    // the file's syntax; null: no meta group
    std::vector<std::string> Proposed;
    std::vector<const char*> Accepted;  // the peer's list; empty: every syntax
    const char* Arrived;
  } rows[] = {
      {"explicit file", ExplicitLE, natives, {}, ExplicitLE},
      {"implicit file", Implicit, {Implicit, ExplicitLE, Deflated, ExplicitBE}, {}, Implicit},
      {"deflated file", Deflated, {Deflated, ExplicitLE, Implicit, ExplicitBE}, {}, Deflated},
      {"file without meta group", nullptr, natives, {}, ExplicitLE},
      {"explicit file to a big endian peer", ExplicitLE, natives, {ExplicitBE}, ExplicitBE},
      {"deflated file to an implicit peer", Deflated, {Deflated, ExplicitLE, Implicit, ExplicitBE}, {Implicit},
       Implicit},
      {"JPEG file", JPEGBaseline, {JPEGBaseline}, {}, JPEGBaseline},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const std::string file = WriteImage(dir, row.File);
    StorePeer peer;
    peer.Start(row.Accepted, row.Accepted.empty());
    CommandResult client = RunProgram({DICOM_BINARY, "-t", file, "127.0.0.1", std::to_string(peer.Port)}, 60);
    peer.Finish();
    EXPECT_EQ(client.Err, "");
    EXPECT_EQ(client.ExitCode, 1);
    EXPECT_EQ(peer.Result.Proposed, row.Proposed);
    EXPECT_EQ(peer.Result.Syntax, row.Arrived);
    EXPECT_EQ(peer.Result.PixelForm, row.File && std::string(row.File) == JPEGBaseline ? EncapsulatedPixelData
                                                                                          : NativePixelData);
    EXPECT_EQ(peer.Result.Name, "SYNTAX^TEST");
  }
}

TEST(SendFileSyntaxes, ACompressedFileThePeerDoesNotTakeInItsSyntaxIsNotSent) {
  const std::string file = WriteImage(MakeTempDir("send_syntaxes"), JPEGBaseline);
  StorePeer peer;
  peer.Start({Implicit, ExplicitLE}, false);
  CommandResult client = RunProgram({DICOM_BINARY, "-t", file, "127.0.0.1", std::to_string(peer.Port)}, 60);
  peer.Finish();
  EXPECT_EQ(client.Err, "dicom: the peer does not accept JPEG Baseline (Process 1) (1.2.840.10008.1.2.4.50), the "
                        "transfer syntax of " + file + "; nothing was sent\nfailed to connect\n");
  EXPECT_EQ(client.ExitCode, 1);
  EXPECT_EQ(peer.Result.Proposed, (std::vector<std::string>{JPEGBaseline}));
  EXPECT_EQ(peer.Result.Syntax, "") << "nothing arrived";
}

// The store servers take every syntax of the table, the proposer's first in
// each context, and answer stores in compressed and deflated syntaxes.
class ServerSyntaxes : public ::testing::TestWithParam<const char*> {};

TEST_P(ServerSyntaxes, EverySyntaxOfTheTableIsAcceptedAndStoresAreAnswered) {
  const int port = FreePort();
  BackgroundProgram server;
  ASSERT_TRUE(server.Start({DICOM_BINARY, GetParam(), "-1", std::to_string(port)}, DIMSEKIT_BUILD_DIR));
  ASSERT_TRUE(WaitForPort(port, 10));
  PDU_Service user;
  user.Link.SetReceiveTimeout(20);
  user.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  user.SetLocalTitle("USER");
  user.SetRemoteTitle("SERVER");
  const char* const compressed[] = {JPEG2000, ExplicitLE};
  const char* const deflated[] = {Deflated};
  const char* const big[] = {ExplicitBE};
  user.AddAbstractSyntax(UID(CT), compressed, 2);
  user.AddAbstractSyntax(UID(CT), deflated, 1);
  user.AddAbstractSyntax(UID(CT), big, 1);
  ASSERT_EQ(user.Connect("127.0.0.1", std::to_string(port).c_str()), 1);
  std::vector<std::string> accepted;
  for (uint32_t i = 0; i < user.NegotiatedContexts.GetSize(); ++i)
    accepted.push_back(user.NegotiatedContexts.Get(i).TransferItem.UID.GetBuffer());
  EXPECT_EQ(accepted, (std::vector<std::string>{JPEG2000, Deflated, ExplicitBE}));

  struct Store {
    bool Fragments;
    const char* Own;
  } stores[] = {{true, JPEG2000}, {false, ExplicitLE}};
  for (const Store& store : stores) {
    SCOPED_TRACE(store.Own);
    std::unique_ptr<DICOMDataObject> image(Image(store.Fragments));
    image->SetString(0x0002, 0x0010, store.Own, TypeUI, 0);
    const uint8_t context = user.GetPCIDForDataSet(UID(CT), image.get());
    ASSERT_NE(context, 0);
    UID syntax;
    user.GetTransferSyntaxUID(context, syntax);
    // Native data take the first native syntax of the table accepted: big
    // endian comes before deflate there.
    EXPECT_STREQ(syntax.GetBuffer(), store.Fragments ? JPEG2000 : ExplicitBE);
    DICOMCommandObject* request = new DICOMCommandObject;
    request->SetString(0x0000, 0x0002, CT, 0, 0);
    request->SetUInt16(0x0000, 0x0100, CStoreRQCommand, 0);
    request->SetUInt16(0x0000, 0x0110, 7, 0);
    request->SetUInt16(0x0000, 0x0800, DataSetPresent, 0);
    request->SetString(0x0000, 0x1000, "1.2.999.7.4112.9.21.1", 0, 0);
    ASSERT_EQ(SendCommand(&user, request, image.get(), UID(CT)), 1);
    DICOMCommandObject answer;
    ASSERT_EQ(user.Read(&answer), 1);
    EXPECT_EQ(answer.GetUInt16(0x0000, 0x0900), SuccessStatus);
    EXPECT_EQ(user.ReceivedContextID, context);
  }
  user.Close();
  ASSERT_TRUE(server.Wait(20));
  EXPECT_EQ(server.ExitCode(), ServerExitSeenByShell);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerSyntaxes, ::testing::Values("-ss", "-sc"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[2] == 's' ? "StoreServer" : "CombinedServer");
                         });

}  // namespace

}  // namespace dimsekit
