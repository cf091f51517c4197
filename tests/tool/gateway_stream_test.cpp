// The gateway's streaming path: a C-STORE data set that goes on in the
// syntax it came in passes PDV by PDV. The client's PDUs are as long as the
// gateway allows (16 KiB); the remote asks for 1000-byte PDUs and aborts at
// any longer one, so every byte must be cut again on the way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/gateway_peer.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

using namespace gatewaytest;
using namespace outputtext;

namespace {

std::string WithoutReports(std::string text) {
  const std::string report = "DICOM ERROR Connected by address: 0100007f\n";
  for (size_t at = text.find(report); at != std::string::npos; at = text.find(report)) text.erase(at, report.size());
  return text;
}

// An image with a value long enough to span many PDUs either way.
DataSet LargeImage(const std::string& instance, size_t pixelBytes) {
  DataSet data = Image(instance, "12345");
  std::string pixels(pixelBytes, '\0');
  for (size_t i = 0; i < pixelBytes; ++i) pixels[i] = static_cast<char>(i * 31 + i / 977);
  PushBytes(data.get(), 0x7FE0, 0x0010, pixels);
  return data;
}

TEST(GatewayStream, StoresReachARemoteOfShortPDUsWholeAndUnchanged) {
  std::vector<Message> stored;
  ScriptedRemote remote(StoreReceiver(stored));
  remote.Prepare = [](PDU_Service& service) { service.OwnMaximumLength = 1000; };
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  Requester client({CTImageClass});
  ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
  // Sizes around the PDU lengths on both sides, and a second store on the
  // same association after a streamed one.
  const size_t sizes[] = {100000, 16378 - 120, 994 * 3};
  uint16_t id = 1;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(Store(client, LargeImage("1.2.3." + std::to_string(id), size), id), 0x0000);
    ++id;
  }
  client.Close();
  remote.Join();
  gateway.Stop();

  ASSERT_EQ(stored.size(), 3u) << gateway.Program.Err();
  id = 1;
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(stored[i].Data, nullptr);
    EXPECT_EQ(stored[i].DataContext, stored[i].CommandContext);
    DataSet expected = LargeImage("1.2.3." + std::to_string(id), sizes[i]);
    EXPECT_EQ(ValueOf(stored[i].Data, 0x7FE0, 0x0010), ValueOf(expected, 0x7FE0, 0x0010));
    EXPECT_EQ(ValueOf(stored[i].Data, 0x0008, 0x0018), ValueOf(expected, 0x0008, 0x0018));
    ++id;
  }
  EXPECT_EQ(Lines(WithoutReports(gateway.Program.Err())),
            (std::vector<std::string>{"Forwarding CSTORE-RQ 1", "Forwarding CSTORE-RQ 1", "Forwarding CSTORE-RQ 1"}));
}

}  // namespace

}  // namespace dimsekit
