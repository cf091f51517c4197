// Gateway modes: f repairs patient identification of stored images, b turns
// C-MOVE requests around through a return gateway started once per process.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/tool/gateway_peer.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace gatewaytest;
using namespace outputtext;

namespace {

// Runs the gateway in its f and b modes between scripted peers and compares what arrives at the
// far end and what the program prints. For f, stores pass through to a receiver, and a table pairs
// the identification sent with the bytes expected. For b, a move reaches the archive, whose script
// stores into the gateway's return listener on port 1233, and the image comes out at the
// destination on port 1234. What the peers' threads gather is read only after they are joined.
struct FixupCase {
  const char* Name;
  const char* PatientID;    // null: none sent
  const char* PatientName;  // null: none sent
  // Exact bytes with the pad to even length: 1234567 arrives with a NUL after it.
  std::string IDArriving;
  std::string NameArriving;
};

TEST(GatewayModeF, StoredImagesArriveWithRepairedPatientIDs) {
  // In these rows zeros go only when the number left is above 1000000: 0001234567 becomes 1234567,
  // but 0000123456 stays. The explicit string lengths keep the NUL at which the plain constructor
  // would stop.
  const std::vector<FixupCase> cases = {
      {"two leading zeros of ten", "0012345678", "A^B", "12345678", "A^B "},
      {"three leading zeros above 1000000", "0001234567", "A^B", std::string("1234567\0", 8), "A^B "},
      {"four leading zeros stay", "0000123456", "A^B", "0000123456", "A^B "},
      {"eight characters with a leading zero", "01234567", "A^B", std::string("1234567\0", 8), "A^B "},
      {"eight characters not above 1000000 stay", "00999999", "A^B", "00999999", "A^B "},
      {"empty ID", "", "A^B", "00000000", "A^B "},
      {"missing ID and name", nullptr, nullptr, "00000000", std::string("NO NAME\0", 8)},
      {"ordinary ID stays", "12345", "A^B", std::string("12345\0", 6), "A^B "},
  };
  std::vector<Message> stored;
  ScriptedRemote remote(StoreReceiver(stored));
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port(), "f"));

  Requester client({CTImageClass});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  // Position i links the case, the instance UID and message ID i + 1; the size check below guards
  // the pairing of stored[i] with cases[i].
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Store(client, Image("1.2.3." + std::to_string(i), cases[i].PatientID, cases[i].PatientName),
                    static_cast<uint16_t>(i + 1)),
              0)
        << cases[i].Name;
  client.Close();
  remote.Join();
  gateway.Stop();

  ASSERT_EQ(stored.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    ASSERT_NE(stored[i].Data, nullptr);
    EXPECT_EQ(ValueOf(stored[i].Data, 0x0010, 0x0020), cases[i].IDArriving);
    EXPECT_EQ(ValueOf(stored[i].Data, 0x0010, 0x0010), cases[i].NameArriving);
  }
  const std::string separator(64, '-');
  std::string out = gateway.Program.Out();
  EXPECT_NE(out.find(separator + "\nstripped leading zeros of patient ID: 0012345678 to 12345678\n" + separator + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("stripped leading zeros of patient ID: 0001234567 to 1234567\n"), std::string::npos) << out;
  EXPECT_NE(out.find("stripped leading zeros of patient ID: 01234567 to 1234567\n"), std::string::npos) << out;
  // Two rows lead here: the ID sent empty and the one not sent at all.
  EXPECT_EQ(Count(out, separator + "\nAdded missing patient ID: 00000000\n" + separator + "\n"), 2u) << out;
  EXPECT_EQ(Count(out, "stripped"), 3u);
}

TEST(GatewayModeB, MoveIsTurnedAroundThroughOneReturnGateway) {
  // Taken before the ports are probed, and under the same name in both mode b tests, since both
  // need the fixed return ports.
  MachineLock returnPorts("gateway-return-ports");
  if (!ReturnPortsFree()) GTEST_SKIP() << "ports 1233/1234 are in use";
  // The final store destination, where the return gateway delivers.
  std::vector<Message> delivered;
  ScriptedRemote destination(StoreReceiver(delivered), ReturnRemotePort);
  if (!destination.Start()) GTEST_SKIP() << "port 1234 cannot be listened on";

  // The archive: answers each C-MOVE, the first one after sending an image
  // to the destination it was given, which is the gateway's return listener.
  std::vector<std::string> destinations;
  // Stays -2 when the store was never tried; Store itself gives -1 when no answer came.
  int storeStatus = -2;
  int moves = 0;
  ScriptedRemote archive(
      [&](PDU_Service& service) {
        Message move;
        if (!ReadMessage(service, move)) return;
        destinations.push_back(ValueOf(move.Command, 0x0000, 0x0600));
        // Associations run one after another on one thread, so a plain counter will do. The second
        // move sends no image and finds the return gateway already started.
        if (moves++ == 0) {
          // The return gateway may still be starting; 100 probes of 0.1 s give it about ten
          // seconds. The condition does the work, so the body is empty.
          for (int i = 0; i < 100 && !WaitForPort(ReturnListenPort, 0.1); ++i) {
          }
          Requester sub({CTImageClass}, "ARCHIVE", "GATEWAY");
          if (sub.Connect(ReturnListenPort)) {
            storeStatus = Store(sub, Image("1.2.3.77", "5555"), 1);
            sub.Close();
          }
        }
        Send(service, UID(StudyRootMove), Response(0x0021, StudyRootMove, 1, 0x0000, false));
        std::vector<Message> rest;
        ReadUntilReleased(service, rest);
      },
      0, 2);
  ASSERT_TRUE(archive.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(archive.Port(), "b"));

  const std::string title = MoveDestination("A127.0.0.1");
  EXPECT_EQ(Move(gateway.ListenPort, title, 1), 0x0000);
  EXPECT_EQ(Move(gateway.ListenPort, title, 2), 0x0000);
  archive.Join();
  destination.Join();
  gateway.Stop();

  ASSERT_EQ(destinations.size(), 2u);
  // The archive sees the gateway's own title in place of the destination, its seven characters
  // padded with a space.
  for (const std::string& seen : destinations) EXPECT_EQ(seen, "GATEWAY ");
  EXPECT_EQ(storeStatus, 0x0000);
  ASSERT_EQ(delivered.size(), 1u);
  // This UID has eight characters and needs no pad, so the length 8 leaves the literal's NUL out.
  EXPECT_EQ(ValueOf(delivered[0].Data, 0x0008, 0x0018), std::string("1.2.3.77\0", 8));
  std::string out = gateway.Program.Out();
  EXPECT_EQ(Count(out, "Start return connection  to " + title + "\n"), 1u) << out;
  // Counting without the title also rules out a start line for another destination.
  EXPECT_EQ(Count(out, "Start return connection"), 1u) << out;
  // The return gateway relays plainly: the relayed store prints its forwarding line too.
  EXPECT_EQ(Count(gateway.Program.Err(), "Forwarding CMOVE-RQ 1\n"), 2u);
  EXPECT_EQ(Count(gateway.Program.Err(), "Forwarding CSTORE-RQ 1\n"), 1u);
}

TEST(GatewayModeB, TwoSimultaneousMovesStartOneReturnGateway) {
  MachineLock returnPorts("gateway-return-ports");
  if (!ReturnPortsFree()) GTEST_SKIP() << "ports 1233/1234 are in use";
  // The archive accepts 2 * 4 = 8 associations: two moves before the loop and two in each of its
  // three rounds. Fewer moves would leave its Join waiting.
  const int pairs = 4;  // rounds of two moves sent at the same moment
  ScriptedRemote archive(
      [&](PDU_Service& service) {
        std::vector<Message> received;
        AnswerOneRequest(service, received, Response(0x0021, StudyRootMove, 1, 0x0000, false), UID(StudyRootMove));
      },
      0, 2 * pairs);
  ASSERT_TRUE(archive.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(archive.Port(), "B"));

  // Each thread writes its own element and is joined before the values are read, so no lock is
  // needed.
  int statuses[2] = {-1, -1};
  std::thread first([&] { statuses[0] = Move(gateway.ListenPort, MoveDestination("A127.0.0.1"), 1); });
  std::thread second([&] { statuses[1] = Move(gateway.ListenPort, MoveDestination("B127.0.0.1"), 2); });
  first.join();
  second.join();
  for (int round = 1; round < pairs; ++round) {
    std::thread a([&] { Move(gateway.ListenPort, MoveDestination("A127.0.0.1"), 1); });
    std::thread b([&] { Move(gateway.ListenPort, MoveDestination("B127.0.0.1"), 2); });
    a.join();
    b.join();
  }
  archive.Join();
  gateway.Stop();

  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  std::string out = gateway.Program.Out();
  // Two destinations were named, yet one start line may appear; a second start would show here or
  // as a failed listen.
  EXPECT_EQ(Count(out, "Start return connection"), 1u) << out;
  EXPECT_EQ(Count(out, "failed to listen"), 0u) << out;
}

}  // namespace

}  // namespace dimsekit
