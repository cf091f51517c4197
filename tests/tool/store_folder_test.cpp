// The store servers with a folder (-d:): every form keeps each object it
// answers with Success as a whole file and nothing else; without -d:
// nothing is written; a folder that cannot be used ends the program at
// start with one line on standard error; SOP Instance UIDs chosen by a
// hostile peer never name a path outside the folder; a write that fails is
// answered with the failure and its cause; and a server killed in the
// middle of a store leaves no partial file under a final name, only a
// temporary that the next start removes.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <map>
#include <thread>

#include "tests/tool/store_folder.h"

namespace dimsekit {

using namespace robust;
using namespace storefolder;

namespace {

const int ServerExitSeenByShell = 10000 & 0xFF;

struct ServerForm {
  const char* Name;
  std::vector<std::string> Options;
  bool Once;
};

class StoreFolderForms : public testing::TestWithParam<ServerForm> {};

TEST_P(StoreFolderForms, KeepEachObjectAnsweredWithSuccessWholeUnderItsInstanceUID) {
  const ServerForm& form = GetParam();
  std::string work = MakeTempDir("dimsekit_keep");
  std::vector<std::string> options = form.Options;
  options.push_back("-d:kept/incoming");  // relative to the working directory, created
  DicomServer server;
  ASSERT_TRUE(server.Start(options, work));
  const std::string folder = work + "/kept/incoming";
  {
    PDU_Service pdu;
    ASSERT_TRUE(ConnectTo(pdu, server.Port, {CTImageStorage}));
    const std::pair<std::string, std::string> stores[] = {
        {"1.2.826.0.1.3680043.2.1143.1", "FIRST"},
        {"1.2.826.0.1.3680043.2.1143.2", "SECOND"},
        {"1.2.826.0.1.3680043.2.1143.1", "AGAIN"},
    };
    uint16_t messageID = 1;
    for (const auto& store : stores) {
      DICOMDataObject* image = CT(store.first, store.second);
      EXPECT_EQ(StatusOf(StoreAnswer(pdu, image, store.first, messageID++)), 0x0000) << store.second;
      delete image;
    }
    pdu.Close();
  }
  if (form.Once) {
    ASSERT_TRUE(server.Program.Wait(20));
    EXPECT_EQ(server.Program.ExitCode(), ServerExitSeenByShell);
  }
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"1.2.826.0.1.3680043.2.1143.1", "1.2.826.0.1.3680043.2.1143.1_2",
                                                     "1.2.826.0.1.3680043.2.1143.2"}));
  EXPECT_TRUE(IsWholeCT(folder + "/1.2.826.0.1.3680043.2.1143.1", "FIRST"));
  EXPECT_TRUE(IsWholeCT(folder + "/1.2.826.0.1.3680043.2.1143.1_2", "AGAIN"));
  EXPECT_TRUE(IsWholeCT(folder + "/1.2.826.0.1.3680043.2.1143.2", "SECOND"));
  std::unique_ptr<DICOMDataObject> kept = Load(folder + "/1.2.826.0.1.3680043.2.1143.2");
  ASSERT_TRUE(kept);
  EXPECT_EQ(Text(kept.get(), 0x0002, 0x0002), CTImageStorage);
  EXPECT_EQ(Text(kept.get(), 0x0002, 0x0003), "1.2.826.0.1.3680043.2.1143.2");
  EXPECT_EQ(Text(kept.get(), 0x0002, 0x0010), "1.2.840.10008.1.2") << "the syntax it arrived in";
  EXPECT_EQ(Text(kept.get(), 0x0002, 0x0012), "1.2.999.7.4112.2.58.6093.17");
  EXPECT_EQ(Text(kept.get(), 0x0002, 0x0013), "1.4.16/WIN32");
  EXPECT_EQ(Text(kept.get(), 0x0002, 0x0016), "TESTER") << "the calling title";
  std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Servers, StoreFolderForms,
                         testing::Values(ServerForm{"StoreServer", {"-ss"}, false},
                                         ServerForm{"StoreServerOnce", {"-ss", "-1"}, true},
                                         ServerForm{"CombinedServer", {"-sc"}, false},
                                         ServerForm{"CombinedServerOnce", {"-sc", "-1"}, true}),
                         [](const testing::TestParamInfo<ServerForm>& info) { return info.param.Name; });

TEST(StoreFolder, WithoutAFolderNothingIsWritten) {
  std::string work = MakeTempDir("dimsekit_keep");
  DicomServer server;
  ASSERT_TRUE(server.Start({"-sc", "-1"}, work));
  {
    PDU_Service pdu;
    ASSERT_TRUE(ConnectTo(pdu, server.Port, {CTImageStorage}));
    DICOMDataObject* image = CT("1.2.3.4", "RELEASED");
    EXPECT_EQ(StatusOf(StoreAnswer(pdu, image, "1.2.3.4", 1)), 0x0000);
    delete image;
    pdu.Close();
  }
  ASSERT_TRUE(server.Program.Wait(20));
  EXPECT_TRUE(Names(work).empty());
  std::filesystem::remove_all(work);
}

TEST(StoreFolder, FolderThatCannotBeUsedEndsTheServerAtStartWithItsReason) {
  std::string work = MakeTempDir("dimsekit_keep");
  ASSERT_TRUE(WriteFile(work + "/file", "not a folder"));
  const std::string tooLong = work + "/" + std::string(130, 'x');
  const struct Row {
    std::string Folder;
    const char* Reason;
  } rows[] = {
      {work + "/file", "Not a directory"},
      {work + "/file/below", "Not a directory"},
      {"/proc/self/no_folder_here", "No such file or directory"},
      {tooLong, "File name too long"},
      {"", "No such file or directory"},
  };
  for (const char* mode : {"-ss", "-sc"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(mode) + " -d:" + row.Folder);
      int port = FreePort();
      CommandResult run = RunProgram({DICOM_BINARY, mode, "-d:" + row.Folder, std::to_string(port)}, 20);
      EXPECT_EQ(run.ExitCode, ServerExitSeenByShell);
      EXPECT_EQ(run.Err, "dicom: cannot use folder " + row.Folder + ": " + row.Reason + "\n");
      EXPECT_EQ(run.Out, "");
    }
  }
  EXPECT_FALSE(std::filesystem::exists(tooLong));
  std::filesystem::remove_all(work);
}

// ---- a raw peer choosing the SOP Instance UID bytes ----

void Put16LE(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void Put32LE(Bytes& out, uint32_t v) {
  Put16LE(out, v & 0xFFFF);
  Put16LE(out, v >> 16);
}
// One implicit VR little endian element of exactly the value's bytes.
Bytes Element(uint16_t group, uint16_t element, const Bytes& value) {
  Bytes out;
  Put16LE(out, group);
  Put16LE(out, element);
  Put32LE(out, static_cast<uint32_t>(value.size()));
  return out + value;
}
Bytes USElement(uint16_t element, uint16_t value) {
  Bytes number;
  Put16LE(number, value);
  return Element(0x0000, element, number);
}
// Text padded to even length with a NUL, as UIDs travel.
Bytes Even(const std::string& text) {
  Bytes value = BytesOf(text);
  if (value.size() % 2) value.push_back(0);
  return value;
}
Bytes StoreRequest(uint16_t messageID, const std::string& instance) {
  Bytes elements = Element(0x0000, 0x0002, Even(CTImageStorage)) + USElement(0x0100, 0x0001) +
                   USElement(0x0110, messageID) + USElement(0x0700, 0x0000) + USElement(0x0800, 0x0000) +
                   Element(0x0000, 0x1000, Even(instance));
  Bytes length;
  Put32LE(length, static_cast<uint32_t>(elements.size()));
  return Element(0x0000, 0x0000, length) + elements;
}
Bytes Image(const std::string& instance) {
  return Element(0x0008, 0x0016, Even(CTImageStorage)) + Element(0x0008, 0x0018, Even(instance)) +
         Element(0x0010, 0x0010, BytesOf("DOE^JOHN"));
}
// Status of the C-STORE answer in one P-DATA-TF, 0xFFFF when none came.
uint16_t AnsweredStatus(LoopbackPeer& peer) {
  Bytes pdu;
  if (!peer.ReadPDU(pdu) || pdu[0] != 0x04) return 0xFFFF;
  for (size_t at = 12; at + 10 <= pdu.size();) {
    uint32_t tag = pdu[at] | pdu[at + 1] << 8 | pdu[at + 2] << 16 | uint32_t(pdu[at + 3]) << 24;
    uint32_t length = pdu[at + 4] | pdu[at + 5] << 8;
    if (tag == 0x09000000 && length == 2) return static_cast<uint16_t>(pdu[at + 8] | pdu[at + 9] << 8);
    at += 8 + length;
  }
  return 0xFFFF;
}
// Opens an association proposing CT Image Storage on context 1 in implicit VR little endian.
bool AssociateCT(LoopbackPeer& peer, int port) {
  if (!peer.Connect(port)) return false;
  Bytes items = Item(0x10, ApplicationContextUID) + ContextItem(1, CTImageStorage, {ImplicitLEUID});
  if (!peer.Send(AssociateRQ(items + UserInformationItem()))) return false;
  Bytes answer;
  return peer.ReadPDU(answer) && answer[0] == 0x02;
}

TEST(StoreFolder, HostileInstanceUIDsLandInsideTheFolderUnderSafeNames) {
  std::string outer = MakeTempDir("dimsekit_keep");
  const std::string folder = outer + "/inside";
  const struct Case {
    const char* Name;
    std::string Instance;
    bool Kept;  // false: refused A900H, as a UID the toolkit cannot hold
  } cases[] = {
      {"a parent folder", "..", true},
      {"the folder itself", ".", true},
      {"the root", "/", true},
      {"a climb out", "../../outside", true},
      {"an absolute path", "/tmp/dimsekit_outside", true},
      {"a line feed", "1.2\n3", true},
      {"control characters", std::string("1.2\x01\x1b[31m", 9), true},
      {"a name a reader trusts", "1.2.3.4", true},
      {"a temporary's name", ".dimsekit-incoming-1-1", true},
      {"a drawn name", "unnamed-1", true},
      {"empty", "", false},
      {"too long", "1." + std::string(80, '7'), false},
  };
  DicomServer server;
  ASSERT_TRUE(server.Start({"-sc", "-d:" + folder}));
  LoopbackPeer peer;
  ASSERT_TRUE(AssociateCT(peer, server.Port));
  size_t successes = 0;
  uint16_t messageID = 1;
  for (const Case& store : cases) {
    SCOPED_TRACE(store.Name);
    ASSERT_TRUE(peer.Send(PDataBytes(1, 0x03, StoreRequest(messageID, store.Instance))));
    ASSERT_TRUE(peer.Send(PDataBytes(1, 0x02, Image(store.Instance))));
    uint16_t status = AnsweredStatus(peer);
    EXPECT_EQ(status, store.Kept ? 0x0000 : 0xA900);
    if (status == 0x0000) ++successes;
    ++messageID;
  }
  peer.Send(Pdu(0x05, Bytes(4, 0)));
  Bytes reply;
  peer.ReadPDU(reply);
  peer.Close();

  EXPECT_EQ(Names(outer), std::vector<std::string>{"inside"}) << "nothing beside the folder";
  EXPECT_FALSE(std::filesystem::exists("/tmp/dimsekit_outside"));
  std::vector<std::string> names = Names(folder);
  EXPECT_EQ(names.size(), successes) << "one file per Success";
  size_t byUID = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name == "1.2.3.4" || (name.rfind("unnamed-", 0) == 0 && name.find('/') == std::string::npos));
    EXPECT_FALSE(IsTemporary(name));
    if (name == "1.2.3.4") ++byUID;
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + name));
    EXPECT_TRUE(Load(folder + "/" + name));
  }
  EXPECT_EQ(byUID, 1u);
  server.Program.Stop();
  std::filesystem::remove_all(outer);
}

// Writes past 8 KiB fail (a file size limit, SIGXFSZ ignored: EFBIG): a
// large image is answered 0110H with the cause and leaves nothing, a small
// one behind it is kept, and the server goes on.
TEST(StoreFolder, WriteThatFailsIsAnsweredWithItsCauseAndTheServerGoesOn) {
  if (!HaveProgram("bash")) GTEST_SKIP() << "bash is not installed";
  std::string folder = MakeTempDir("dimsekit_keep");
  int port = FreePort();
  BackgroundProgram server;
  ASSERT_TRUE(server.Start({"bash", "-c",
                            "trap '' XFSZ; ulimit -f 16; exec " + std::string(DICOM_BINARY) + " -sc -d:" + folder +
                                " " + std::to_string(port)}));
  ASSERT_TRUE(WaitForPort(port, 20));
  PDU_Service pdu;
  ASSERT_TRUE(ConnectTo(pdu, port, {CTImageStorage}));
  DICOMDataObject* large = CT("1.2.3.5", "LARGE", 256, 256);
  std::unique_ptr<DICOMCommandObject> answer = StoreAnswer(pdu, large, "1.2.3.5", 1);
  delete large;
  EXPECT_EQ(StatusOf(answer), 0x0110);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Text(answer.get(), 0x0000, 0x0902), "write failed: File too large");
  EXPECT_TRUE(Names(folder).empty());
  DICOMDataObject* small = CT("1.2.3.6", "SMALL");
  EXPECT_EQ(StatusOf(StoreAnswer(pdu, small, "1.2.3.6", 2)), 0x0000);
  delete small;
  pdu.Close();
  EXPECT_EQ(Names(folder), std::vector<std::string>{"1.2.3.6"});
  EXPECT_TRUE(IsWholeCT(folder + "/1.2.3.6", "SMALL"));
  EXPECT_TRUE(server.Running());
  server.Stop();
  std::filesystem::remove_all(folder);
}

// kill -9 of the server, first while a 64 MB object is still arriving
// (nothing is in the folder at all), then while one is being written (a
// temporary and no partial file under a final name); the next start
// removes the temporary and keeps what was whole.
TEST(StoreFolder, KilledServerLeavesNoPartialFileAndTheNextStartRemovesItsTemporary) {
  std::string folder = MakeTempDir("dimsekit_keep");
  const uint16_t Side = 5793;  // 5793 x 5793 x 2 bytes: just over 64 MB
  {
    DicomServer server;
    ASSERT_TRUE(server.Start({"-ss", "-d:" + folder}));
    LoopbackPeer peer;
    ASSERT_TRUE(AssociateCT(peer, server.Port));
    ASSERT_TRUE(peer.Send(PDataBytes(1, 0x03, StoreRequest(1, "1.2.3.7"))));
    // Half of a 64 MB data set, in P-DATA-TF PDUs of 16000 value bytes.
    const uint32_t PixelBytes = 2u * Side * Side + 2;
    Bytes pixelHeader = Hex("e0 7f 10 00");
    Put32LE(pixelHeader, PixelBytes);
    ASSERT_TRUE(peer.Send(PDataBytes(1, 0x00, Image("1.2.3.7") + pixelHeader)));
    const Bytes fragment = PDataBytes(1, 0x00, Bytes(16000, 'x'));
    for (uint32_t sent = 0; sent < PixelBytes / 2; sent += 16000) ASSERT_TRUE(peer.Send(fragment));
    ASSERT_EQ(kill(server.Program.Pid(), SIGKILL), 0);
    ASSERT_TRUE(server.Program.Wait(20));
  }
  EXPECT_TRUE(Names(folder).empty()) << "nothing of an object that had not arrived";

  // A whole one first, then 64 MB ones until the kill meets a write.
  std::string temporary;
  {
    DicomServer server;
    ASSERT_TRUE(server.Start({"-ss", "-d:" + folder}));
    PDU_Service pdu;
    ASSERT_TRUE(ConnectTo(pdu, server.Port, {CTImageStorage}));
    DICOMDataObject* whole = CT("1.2.3.8", "WHOLE");
    ASSERT_EQ(StatusOf(StoreAnswer(pdu, whole, "1.2.3.8", 1)), 0x0000);
    delete whole;
    for (int attempt = 0; attempt < 5 && temporary.empty(); ++attempt) {
      const std::string instance = "1.2.3.9." + std::to_string(attempt);
      std::atomic<bool> done{false};
      std::thread sender([&] {
        DICOMDataObject* large = CT(instance, "LARGE", Side, Side);
        StoreAnswer(pdu, large, instance, static_cast<uint16_t>(2 + attempt));
        delete large;
        done = true;
      });
      // The temporary exists from its creation through its encoding, write
      // and flush: tens of milliseconds for 64 MB.
      while (!done && temporary.empty()) {
        for (const std::string& name : Names(folder))
          if (IsTemporary(name)) temporary = name;
      }
      if (!temporary.empty()) kill(server.Program.Pid(), SIGKILL);
      sender.join();
    }
    ASSERT_FALSE(temporary.empty()) << "no kill met a write in five tries";
    ASSERT_TRUE(server.Program.Wait(20));
  }
  std::vector<std::string> names = Names(folder);
  EXPECT_EQ(std::count(names.begin(), names.end(), temporary), 1) << "the temporary stays after the kill";
  for (const std::string& name : names) {
    if (IsTemporary(name)) continue;
    SCOPED_TRACE(name);
    if (name == "1.2.3.8")
      EXPECT_TRUE(IsWholeCT(folder + "/" + name, "WHOLE"));
    else
      EXPECT_TRUE(IsWholeCT(folder + "/" + name, "LARGE", Side, Side)) << "a file under a final name is whole";
  }
  {
    DicomServer restarted;
    ASSERT_TRUE(restarted.Start({"-ss", "-d:" + folder}));
    names = Names(folder);
    EXPECT_EQ(std::count_if(names.begin(), names.end(), IsTemporary), 0) << "the start removed the temporary";
    EXPECT_EQ(std::count(names.begin(), names.end(), "1.2.3.8"), 1);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

}  // namespace dimsekit
