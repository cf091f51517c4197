// SCP/SCU role selection between two ends of this toolkit on 127.0.0.1:
// every item the requester proposes reaches the acceptor, one per abstract
// syntax and in order; the acceptor's policy decides each, an item for a
// class without an accepted context is never answered, a role that was not
// proposed is never granted, and both ends then agree on the roles.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/acceptor_thread.h"
#include "tests/support/bytes.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/pdu_bytes.h"
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

const char CT[] = "1.2.840.10008.5.1.4.1.1.2";
const char MR[] = "1.2.840.10008.5.1.4.1.1.4";
const char SC[] = "1.2.840.10008.5.1.4.1.1.7";
const char Refused[] = "1.2.840.10008.5.1.4.1.1.128";  // PET, which the acceptor does not serve

// Grants the SCP role for CT only, answers MR without granting it, leaves
// SC unanswered, and tries to grant an SCU role nobody asked for.
class RolePolicy : public PDU_Service {
 public:
  std::vector<std::string> Asked;
  int AcceptAbstractSyntax(AbstractSyntax& syntax) override { return !(syntax.UID == UID(Refused)); }
  int AcceptRole(const RoleSelection& proposed, RoleSelection& answer) override {
    Asked.push_back(proposed.UID.GetBuffer());
    if (proposed.UID == UID(SC)) return 0;
    answer.SCURole = 1;
    answer.SCPRole = proposed.UID == UID(CT) ? 1 : 0;
    return 1;
  }
};

struct Roles {
  int Answered, SCU, SCP;
};

Roles RolesOf(PDU_Service& service, const char* sopClass) {
  Roles roles{};
  roles.Answered = service.RequesterRoles(UID(sopClass), roles.SCU, roles.SCP);
  return roles;
}

// Hands request to acceptor on a connected pair and returns what it answered.
Bytes Answer(PDU_Service& acceptor, const Bytes& request, int accepts = 1) {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  EXPECT_EQ(::send(ends[0], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  acceptor.Link.SetReceiveTimeout(5);
  EXPECT_EQ(acceptor.AcceptConnection(ends[1]), accepts);
  Bytes answer(4096);
  ssize_t got = ::recv(ends[0], answer.data(), answer.size(), MSG_DONTWAIT);
  answer.resize(got > 0 ? static_cast<size_t>(got) : 0);
  acceptor.Link.Close();
  ::close(ends[0]);
  return answer;
}

Bytes Role(const std::string& sopClass, uint8_t scu, uint8_t scp) {
  Bytes body;
  Put16(body, static_cast<uint32_t>(sopClass.size()));
  return Item(0x54, body + BytesOf(sopClass) + Bytes{scu, scp});
}

}  // namespace

// The acceptance answers each role item of a class it accepted, between
// the implementation class UID and the version name; the item for a class
// that was not proposed is not answered.
TEST(RoleSelection, TheAcceptanceCarriesTheAnswersAsExactBytes) {
  const std::string implicit = "1.2.840.10008.1.2";
  Bytes maximum, ours;
  Put32(maximum, 16384);
  Put32(ours, 131072);  // the maximum length we advertise
  Bytes request = AssociatePdu(
      0x01, "ACCEPTOR", "REQUESTER",
      Item(0x10, "1.2.840.10008.3.1.1.1") + ContextItem(1, CT, {implicit}) + ContextItem(3, MR, {implicit}) +
          Item(0x50, Item(0x51, maximum) + Item(0x52, "1.2.999.7.4112.2.586") + Role(CT, 0, 1) + Role(MR, 1, 1) +
                         Role(SC, 0, 1)));
  PDU_Service acceptor;  // the default policy grants what was proposed
  Bytes expected = AssociatePdu(
      0x02, "ACCEPTOR", "REQUESTER",
      Item(0x10, "1.2.840.10008.3.1.1.1") + AnswerItem(1, 0, implicit) + AnswerItem(3, 0, implicit) +
          Item(0x50, Item(0x51, ours) + Item(0x52, "1.2.999.7.4112.2.58.6093.17") + Role(CT, 0, 1) +
                         Role(MR, 1, 1) + Item(0x55, "1.4.16/WIN32")));
  EXPECT_EQ(ToHex(Answer(acceptor, request)), ToHex(expected));

  // Nothing accepted (the default acceptor takes implicit VR little endian
  // only): the refusing acceptance grants no role either.
  Bytes refused = AssociatePdu(0x01, "ACCEPTOR", "REQUESTER",
                               Item(0x10, "1.2.840.10008.3.1.1.1") + ContextItem(1, CT, {"1.2.840.10008.1.2.1"}) +
                                   Item(0x50, Item(0x51, maximum) + Item(0x52, "1.2.999.7.4112.2.586") + Role(CT, 0, 1)));
  PDU_Service refusing;
  Bytes answer = Answer(refusing, refused, 0);
  ASSERT_GT(answer.size(), 6u);
  EXPECT_EQ(answer[0], 0x02);
  EXPECT_EQ(ToHex(answer).find(ToHex(Role(CT, 0, 1))), std::string::npos) << ToHex(answer);
}

TEST(RoleSelection, EveryProposedItemIsDecidedByTheAcceptorAndBothEndsAgree) {
  LoopbackPeer listener;
  const int port = listener.Listen();
  ASSERT_NE(port, 0);
  RolePolicy acceptor;
  acceptor.Link.SetReceiveTimeout(5);
  int accepted = 0;
  AcceptorThread thread([&] { accepted = acceptor.AcceptOn(listener.ListenHandle()) != 0; },
                        AcceptorThread::ShutDownListener(listener.ListenHandle()), 10);

  PDU_Service requester;
  requester.Link.SetReceiveTimeout(5);
  requester.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  requester.SetLocalTitle("GETSCU");
  requester.SetRemoteTitle("ARCHIVE");
  for (const char* sopClass : {CT, MR, SC, Refused}) {
    requester.AddAbstractSyntax(UID(sopClass));
    requester.ProposeRole(UID(sopClass), 0, 1);
  }
  requester.ProposeRole(UID(CT), 0, 1);  // a second proposal for one class replaces the first
  ASSERT_EQ(requester.Connect("127.0.0.1", std::to_string(port).c_str()), 1);
  thread.Join();
  ASSERT_TRUE(accepted);

  // The request carried one item per class, in order; the policy was asked
  // for the classes it accepted only.
  ASSERT_EQ(acceptor.AAssociateRQ::UserInfo.RoleSelections.size(), 4u);
  EXPECT_STREQ(acceptor.AAssociateRQ::UserInfo.RoleSelections[3].UID.GetBuffer(), Refused);
  EXPECT_EQ(acceptor.Asked, (std::vector<std::string>{CT, MR, SC}));

  // The acceptance answers CT (SCP granted) and MR (refused); the SCU role
  // the policy offered was never proposed and is not granted.
  const auto& answered = requester.AAssociateAC::UserInfo.RoleSelections;
  ASSERT_EQ(answered.size(), 2u);
  EXPECT_STREQ(answered[0].UID.GetBuffer(), CT);
  EXPECT_EQ(answered[0].SCURole, 0);
  EXPECT_EQ(answered[0].SCPRole, 1);
  EXPECT_STREQ(answered[1].UID.GetBuffer(), MR);
  EXPECT_EQ(answered[1].SCPRole, 0);

  struct Expected {
    const char* Class;
    Roles Want;
  };
  const Expected table[] = {{CT, {1, 0, 1}}, {MR, {1, 0, 0}}, {SC, {0, 1, 0}}, {Refused, {0, 1, 0}}};
  for (const Expected& row : table) {
    SCOPED_TRACE(row.Class);
    for (PDU_Service* end : {static_cast<PDU_Service*>(&requester), static_cast<PDU_Service*>(&acceptor)}) {
      Roles got = RolesOf(*end, row.Class);
      EXPECT_EQ(got.Answered, row.Want.Answered);
      EXPECT_EQ(got.SCU, row.Want.SCU);
      EXPECT_EQ(got.SCP, row.Want.SCP);
    }
  }
  requester.Abort();
  acceptor.Link.Close();
}

}  // namespace dimsekit
