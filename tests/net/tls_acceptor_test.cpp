// ConcurrentAcceptor over TLS: the handshake and the request are gathered
// on the acceptor's loop and each association is served on its own thread
// with the session it began with; the refusal past the limit travels inside
// TLS; a peer that fails TLS is reported with its reason while the others
// are served.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/report_recorder.h"
#include "tests/support/test_pki.h"
#include <dimsekit/net/concurrent_acceptor.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

const int WaitSeconds = 10;
const char* const VerificationClass = "1.2.840.10008.1.1";

// Holds each association until the peer ends it; keeps what each thread saw.
class HoldingAcceptor : public ConcurrentAcceptor {
 public:
  std::mutex Lock;
  std::vector<std::string> Protections;  // Link.Protection() of each association served

 protected:
  void ServeAssociation(AcceptedConnection& connection) override {
    PDU_Service service;
    if (!service.AcceptConnection(connection)) return;
    {
      std::lock_guard<std::mutex> hold(Lock);
      Protections.push_back(service.Link.Protection());
    }
    DICOMObject message;
    while (service.Read(&message)) message.Reset();
  }
};

std::shared_ptr<const TLSContext> Context(TLSContext::Role role, const TestPKI::Pair* pair, const std::string& ca,
                                          TLSVerify verify = TLSVerifyByRole) {
  TLSSettings settings;
  if (pair) {
    settings.Certificate = pair->Certificate;
    settings.Key = pair->Key;
  }
  settings.Authorities = ca;
  settings.Verify = verify;
  std::string reason;
  auto context = TLSContext::Create(role, settings, &reason);
  EXPECT_NE(nullptr, context) << reason;
  return context;
}

int Associate(PDU_Service& requester, int port, std::shared_ptr<const TLSContext> tls) {
  requester.Link.TLS = std::move(tls);
  requester.Link.SetReceiveTimeout(WaitSeconds);
  requester.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  requester.SetLocalTitle("REQUESTER");
  requester.SetRemoteTitle("ACCEPTOR");
  requester.AddAbstractSyntax(UID(VerificationClass));
  return requester.Connect("127.0.0.1", std::to_string(port).c_str());
}

bool WaitUntil(const std::function<bool()>& condition) {
  for (int i = 0; i < WaitSeconds * 100 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

}  // namespace

TEST(TLSConcurrentAcceptor, ServesEachAssociationOnItsThreadWithItsSessionAndRefusesInsideTLS) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  const TestPKI& pki = TestCertificates();
  ASSERT_EQ("", pki.Error);
  ReportRecorder reports;
  HoldingAcceptor acceptor;
  acceptor.Settings.Limit = 3;
  acceptor.Listener.TLS = Context(TLSContext::Server, &pki.Server, pki.CA, TLSVerifyPeer);
  const int port = FreePort();
  ASSERT_EQ(1, acceptor.Listen(std::to_string(port).c_str()));
  std::atomic<int> end{-2};
  std::thread running([&] { end = acceptor.Run(); });

  auto client = Context(TLSContext::Client, nullptr, pki.CA);
  // A plain peer and one whose certificate has expired fail TLS on the
  // loop; neither takes a slot, and the acceptor goes on.
  {
    PDU_Service plain;
    EXPECT_EQ(0, Associate(plain, port, nullptr));
    PDU_Service expired;
    EXPECT_EQ(0, Associate(expired, port, Context(TLSContext::Client, &pki.Expired, pki.CA)));
  }
  EXPECT_TRUE(WaitUntil([&] { return reports.Has("3: TLS: the client does not speak TLS"); }));
  EXPECT_TRUE(WaitUntil([&] { return reports.Has("3: TLS: the client's certificate has expired"); }));

  std::vector<std::unique_ptr<PDU_Service>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<PDU_Service>());
    ASSERT_EQ(1, Associate(*held.back(), port, client)) << held.back()->Link.FailureReason();
  }
  EXPECT_TRUE(WaitUntil([&] { return acceptor.Serving() == 3; }));
  // Past the limit: A-ASSOCIATE-RJ 2/3/2, read through TLS.
  PDU_Service refused;
  EXPECT_EQ(0, Associate(refused, port, client));
  EXPECT_EQ(2, refused.AAssociateRJ::Result);
  EXPECT_EQ(3, refused.AAssociateRJ::Source);
  EXPECT_EQ(2, refused.AAssociateRJ::Reason);
  EXPECT_EQ("", std::string(refused.Link.FailureReason()));

  const std::string protection = held[0]->Link.Protection();
  for (auto& service : held) service->Close();
  EXPECT_TRUE(WaitUntil([&] { return acceptor.Serving() == 0; }));
  acceptor.RequestStop();
  running.join();
  EXPECT_EQ(AcceptorStopped, end);
  ASSERT_EQ(3u, acceptor.Protections.size());
  EXPECT_EQ(0u, protection.rfind("TLSv1.3 ", 0)) << protection;
  for (const std::string& seen : acceptor.Protections) EXPECT_EQ(protection, seen) << "the thread holds the session";
}

}  // namespace dimsekit
