// The gateway and transfer syntaxes: it accepts the client's first syntax of
// the table in each context, proposes each accepted context to the remote in
// that syntax first and then the native ones, sends a data set in the
// syntax it came in when the remote took it, re-encodes a native one when
// the remote took another native syntax, and answers a compressed one that
// the remote cannot take in its syntax with a failure status itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tool/gateway_peer.h"
#include "tests/support/syntax_fixtures.h"
#include <dimsekit/coding/pass_through.h>
#include <dimsekit/dimse/command_set.h>

namespace dimsekit {

using namespace gatewaytest;

namespace {

using namespace syntax;

const uint16_t SyntaxNotRelayed = 0xC001;

// A CT image as it came in a syntax: fragments for a compressed one.
DataSet ImageIn(const char* syntax, const std::string& instance) {
  DataSet image = Image(instance, "PAT1");
  PushUID(image.get(), 0x0002, 0x0010, syntax);
  if (IsNativeSyntax(*FindTransferSyntax(syntax))) {
    PushBytes(image.get(), 0x7FE0, 0x0010, std::string("\x01\x02\x03\x04", 4));
    return image;
  }
  image->Push(new VR(0x7FE0, 0x0010, 0, 0));
  DICOMDataObject* offsets = new DICOMDataObject;
  offsets->Push(new VR(0xFFFE, 0xE000, 0, 0));
  image->Push(offsets);
  DICOMDataObject* fragment = new DICOMDataObject;
  PushBytes(fragment, 0xFFFE, 0xE000, std::string("\xFF\xD8\xFF\xD9", 4));
  image->Push(fragment);
  return image;
}

// Stores image through the client on the context its data set travels on;
// the status of the answer, or -1.
int StoreOn(Requester& client, DataSet image, uint16_t messageID) {
  CommandSet request = Request(0x0001, CTImageClass, messageID, true);
  PushUID(request.get(), 0x0000, 0x1000, ValueOf(image, 0x0008, 0x0018).c_str());
  if (!SendCommand(&client, request.release(), image.get(), UID(CTImageClass))) return -1;
  Message response;
  return ReadMessage(client, response) ? response.Status() : -1;
}

struct Arrival {
  std::string Syntax;
  int PixelForm;
  std::string Instance;
};

TEST(GatewaySyntaxes, EachDataSetGoesAsItCameOrReEncodedOrIsAnsweredByTheGateway) {
  const struct {
    const char* Name;
    std::vector<const char*> RemoteAccepts;  // empty: the remote takes every syntax
    int CompressedStatus;                    // the answer to the JPEG image
    std::vector<Arrival> Expected;           // what the remote receives, in order
  } rows[] = {
      {"a remote that takes every syntax", {}, 0x0000,
       {{JPEGBaseline, EncapsulatedPixelData, "1.2.3.1"}, {ExplicitLE, NativePixelData, "1.2.3.2"}}},
      {"a remote that takes implicit only", {Implicit}, SyntaxNotRelayed, {{Implicit, NativePixelData, "1.2.3.2"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    std::vector<Arrival> arrived;
    std::vector<std::vector<std::string>> proposed;
    ScriptedRemote remote([&](PDU_Service& service) {
      Array<PresentationContext>& contexts = service.AAssociateRQ::ProposedContextItems;
      for (uint32_t i = 0; i < contexts.GetSize(); ++i) {
        std::vector<std::string> syntaxes;
        for (uint32_t t = 0; t < contexts.Get(i).TransferItems.GetSize(); ++t)
          syntaxes.push_back(contexts.Get(i).TransferItems.Get(t).UID.GetBuffer());
        proposed.push_back(syntaxes);
      }
      for (;;) {
        Message request;
        if (!ReadMessage(service, request)) return;
        UID syntax;
        service.GetTransferSyntaxUID(static_cast<uint8_t>(request.DataContext), syntax);
        arrived.push_back({syntax.GetBuffer(), PixelDataFormOf(request.Data.get()),
                           ValueOf(request.Data, 0x0008, 0x0018).substr(0, 7)});
        SendOn(service, Response(0x0001, CTImageClass, 1, 0x0000, false), static_cast<uint8_t>(request.CommandContext));
      }
    });
    std::vector<const char*> accepts = row.RemoteAccepts;
    remote.Prepare = [accepts](PDU_Service& service) {
      if (accepts.empty()) service.AcceptEveryTransferSyntax();
      else service.AcceptTransferSyntaxes(accepts.data(), static_cast<int>(accepts.size()));
    };
    ASSERT_TRUE(remote.Start());
    GatewayProcess gateway;
    ASSERT_TRUE(gateway.Start(remote.Port(), "e", 0));

    Requester client({});
    const char* const jpeg[] = {JPEGBaseline};
    const char* const native[] = {ExplicitLE, Implicit};
    client.AddAbstractSyntax(UID(CTImageClass), jpeg, 1);
    client.AddAbstractSyntax(UID(CTImageClass), native, 2);
    ASSERT_EQ(client.Connect(gateway.ListenPort), 1);
    EXPECT_EQ(client.NegotiatedContexts.GetSize(), 2u) << "the gateway takes both";
    EXPECT_EQ(StoreOn(client, ImageIn(JPEGBaseline, "1.2.3.1"), 1), row.CompressedStatus);
    EXPECT_EQ(StoreOn(client, ImageIn(ExplicitLE, "1.2.3.2"), 2), 0x0000) << "the relay goes on";
    client.Close();
    remote.Join();
    gateway.Stop();

    EXPECT_EQ(proposed, (std::vector<std::vector<std::string>>{{JPEGBaseline, ExplicitLE, Implicit, Deflated, ExplicitBE},
                                                                {ExplicitLE, Implicit, Deflated, ExplicitBE}}));
    ASSERT_EQ(arrived.size(), row.Expected.size());
    for (size_t i = 0; i < arrived.size(); ++i) {
      EXPECT_EQ(arrived[i].Syntax, row.Expected[i].Syntax) << i;
      EXPECT_EQ(arrived[i].PixelForm, row.Expected[i].PixelForm) << i;
      EXPECT_EQ(arrived[i].Instance, row.Expected[i].Instance) << i;
    }
  }
}

}  // namespace

}  // namespace dimsekit
