// Faults against dimsekit archive, plain and over TLS (the hostile bytes
// inside the TLS session), run as the real program with short limits: the
// hostile peers of the robustness table (and a plain-TCP peer on the TLS
// port), C-GET abuse (a C-GET whose objects' class had no SCP role
// granted, a storm of C-CANCEL-RQs with nothing to cancel, a C-GET whose
// identifier cannot be decoded) and role selection abuse (hundreds of role
// items). After each the archive runs, the next good peer is served (its
// store found by C-FIND), every store answered Success is a whole file in
// the folder and found in the index, and the index names no instance
// without its file. Each case prints a FAULT line with its figures.
#include <gtest/gtest.h>

#include <set>

#include "tests/stayup/archive_checks.h"

namespace dimsekit {

using namespace faults;

namespace {

const char* const PatientRootGetUID = "1.2.840.10008.5.1.4.1.2.1.3";
// A command of implicit VR little endian elements, its group length first.
Bytes Command(const Bytes& elements) {
  Bytes command;
  Bytes length;
  for (int i = 0; i < 4; ++i) length.push_back(static_cast<uint8_t>((elements.size() >> (8 * i)) & 0xFF));
  PutElement(command, 0x0000, length);
  return command + elements;
}

Bytes GetRequestPDU(uint8_t context, uint16_t messageID) {
  Bytes elements;
  PutElement(elements, 0x0002, UIDValue(PatientRootGetUID));
  PutElement(elements, 0x0100, US(0x0010));
  PutElement(elements, 0x0110, US(messageID));
  PutElement(elements, 0x0700, US(0x0000));
  PutElement(elements, 0x0800, US(0x0000));
  return PDataBytes(context, 0x03, Command(elements));
}

Bytes CancelPDU(uint8_t context, uint16_t messageID) {
  Bytes elements;
  PutElement(elements, 0x0100, US(0x0FFF));
  PutElement(elements, 0x0120, US(messageID));
  PutElement(elements, 0x0800, US(0x0101));
  return PDataBytes(context, 0x03, Command(elements));
}

// A study-level identifier naming studyUID, implicit VR little endian.
Bytes StudyIdentifier(const std::string& studyUID) {
  Bytes identifier;
  auto put = [&](uint16_t group, uint16_t element, const Bytes& value) {
    identifier += Bytes{static_cast<uint8_t>(group & 0xFF), static_cast<uint8_t>(group >> 8),
                        static_cast<uint8_t>(element & 0xFF), static_cast<uint8_t>(element >> 8)};
    for (int i = 0; i < 4; ++i) identifier.push_back(static_cast<uint8_t>((value.size() >> (8 * i)) & 0xFF));
    identifier += value;
  };
  put(0x0008, 0x0052, BytesOf("STUDY "));
  put(0x0020, 0x000D, UIDValue(studyUID));
  return identifier;
}

// The value of the US element (0000,element) in a command's bytes, or -1.
int CommandUS(const Bytes& command, uint16_t element) {
  for (size_t at = 0; at + 8 <= command.size();) {
    const uint16_t group = command[at] | (command[at + 1] << 8);
    const uint16_t tag = command[at + 2] | (command[at + 3] << 8);
    const uint32_t length = command[at + 4] | (command[at + 5] << 8) | (command[at + 6] << 16) |
                            (static_cast<uint32_t>(command[at + 7]) << 24);
    at += 8;
    if (length > command.size() - at) return -1;
    if (group == 0 && tag == element && length == 2) return command[at] | (command[at + 1] << 8);
    at += length;
  }
  return -1;
}

// The commands of a P-DATA-TF (each PDV whose control byte marks a
// command, taken whole: the archive's commands fit one PDV).
std::vector<Bytes> CommandsOf(const Bytes& pdu) {
  std::vector<Bytes> commands;
  if (pdu.empty() || pdu[0] != 0x04) return commands;
  for (size_t at = 6; at + 6 <= pdu.size();) {
    const uint32_t length = (pdu[at] << 24) | (pdu[at + 1] << 16) | (pdu[at + 2] << 8) | pdu[at + 3];
    if (length < 2 || length > pdu.size() - at - 4) break;
    if (pdu[at + 5] & 0x01) commands.emplace_back(pdu.begin() + at + 6, pdu.begin() + at + 4 + length);
    at += 4 + length;
  }
  return commands;
}

// What the archive sent until the final C-GET-RSP (status other than
// FF00H), an abort, a close, or the bound: the C-STORE-RQs seen and that
// response's status and failed count (-1 when none came).
struct GetOutcome {
  int Stores = 0, Status = -1, Failed = -1, Aborted = 0;
};
GetOutcome ReadGetOutcome(FaultPeer& peer) {
  GetOutcome outcome;
  const double deadline = Now() + BoundSeconds;
  Bytes pdu;
  while (Now() < deadline && peer.ReadPDU(pdu, deadline - Now())) {
    if (pdu[0] == 0x07) {
      outcome.Aborted = 1;
      return outcome;
    }
    for (const Bytes& command : CommandsOf(pdu)) {
      const int field = CommandUS(command, 0x0100);
      if (field == 0x0001) ++outcome.Stores;
      const int status = CommandUS(command, 0x0900);
      if (field == 0x8010 && status != 0xFF00) {
        outcome.Status = status;
        outcome.Failed = CommandUS(command, 0x1022);
        return outcome;
      }
    }
  }
  return outcome;
}

std::string Hex(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04XH", value);
  return value < 0 ? std::string("none") : std::string(text);
}

// Associates peer with verification (1), Patient Root C-GET (3) and CT
// storage (5), the latter with the SCP role asked for only when scpRole.
bool AssociateForGet(FaultPeer& peer, int port, bool scpRole, Bytes* answer = nullptr) {
  Bytes items = Item(0x10, ApplicationContextUID) + ContextItem(1, VerificationUID, {ImplicitLEUID}) +
                ContextItem(3, PatientRootGetUID, {ImplicitLEUID}) + ContextItem(5, CTImageStorageUID, {ImplicitLEUID});
  Bytes maximum;
  Put32(maximum, 16384);
  Bytes user = Item(0x51, maximum) + Item(0x52, PeerImplementationUID);
  if (scpRole) {
    Bytes role;
    Put16(role, static_cast<uint32_t>(std::string(CTImageStorageUID).size()));
    role += BytesOf(CTImageStorageUID) + Bytes{0, 1};
    user += Item(0x54, role);
  }
  Bytes reply;
  const bool accepted = peer.Connect(port) &&
                        peer.Send(AssociatePdu(0x01, "ARCHIVE", "TESTER", items + Item(0x50, user))) &&
                        peer.ReadPDU(reply) && reply[0] == 0x02;
  if (answer) *answer = reply;
  return accepted;
}

// An echo on context 1 is answered: the association is still in step.
bool EchoAnswered(FaultPeer& peer, uint16_t messageID) {
  if (!peer.Send(EchoRequestPDU(messageID))) return false;
  Bytes pdu;
  const double deadline = Now() + BoundSeconds;
  while (Now() < deadline && peer.ReadPDU(pdu, deadline - Now())) {
    for (const Bytes& command : CommandsOf(pdu))
      if (CommandUS(command, 0x0100) == 0x8030 && CommandUS(command, 0x0120) == messageID) return true;
    if (pdu[0] == 0x07) return false;
  }
  return false;
}

// Reads what the archive sends for a C-GET until its final response,
// answering each C-STORE sub-operation Success on the CT context; with
// cancels, that many C-CANCEL-RQs for cancelID go out before the first
// answer (they overtake it). Completed is the final response's count.
struct AnsweredGet {
  int Stores = 0, Status = -1, Completed = -1, Remaining = -1;
};
AnsweredGet AnswerGet(FaultPeer& peer, int cancels = 0, uint16_t cancelID = 0) {
  AnsweredGet outcome;
  const double deadline = Now() + BoundSeconds;
  Bytes pdu;
  while (outcome.Status < 0 && Now() < deadline && peer.ReadPDU(pdu, deadline - Now())) {
    if (pdu[0] == 0x07) break;
    for (const Bytes& command : CommandsOf(pdu)) {
      const int field = CommandUS(command, 0x0100);
      if (field == 0x0001) {
        if (outcome.Stores++ == 0 && cancels > 0) {
          Bytes burst;
          for (int i = 0; i < cancels; ++i) burst += CancelPDU(3, cancelID);
          peer.Send(burst);
        }
        Bytes elements;
        PutElement(elements, 0x0002, UIDValue(CTImageStorageUID));
        PutElement(elements, 0x0100, US(0x8001));
        PutElement(elements, 0x0120, US(static_cast<uint16_t>(CommandUS(command, 0x0110))));
        PutElement(elements, 0x0800, US(0x0101));
        PutElement(elements, 0x0900, US(0x0000));
        // The sub-operation's data set may still come: the archive reads the answer after it.
        peer.Send(PDataBytes(5, 0x03, Command(elements)));
      } else if (field == 0x8010 && CommandUS(command, 0x0900) != 0xFF00) {
        outcome.Status = CommandUS(command, 0x0900);
        outcome.Completed = CommandUS(command, 0x1021);
        outcome.Remaining = CommandUS(command, 0x1020);
      }
    }
  }
  return outcome;
}

class ArchiveFaults : public testing::TestWithParam<bool> {};

TEST_P(ArchiveFaults, HostilePeersEndCleanlyAndTheNextPeerIsServed) {
  ArchiveScene setup(GetParam());
  ASSERT_TRUE(setup.Started());
  ASSERT_TRUE(setup.NextServed());
  const int pid = setup.Archive().Pid();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long sizeBefore = robust::StatusKB(pid, "VmSize");
  const int descriptorsBefore = robust::OpenDescriptors(pid);
  const std::set<int> allowed = {2, 3, 4, 6, 7};
  const HostileTally tally = PlayHostileCases(
      setup.Port(), setup.TLS(), allowed, [&] { return setup.Archive().Running(); }, [&] { return setup.NextServed(); });
  ASSERT_TRUE(setup.Archive().Running()) << "it ended";
  const int cases = tally.Cases, closed = tally.Closed, served = tally.Served;
  const long sizeAfter = robust::StatusKB(pid, "VmSize");
  EXPECT_LT(sizeAfter - sizeBefore, 256 * 1024) << "VmSize kB before " << sizeBefore << " after " << sizeAfter;
  EXPECT_TRUE(DescriptorsSettle(pid, descriptorsBefore))
      << robust::OpenDescriptors(pid) << " descriptors open, " << descriptorsBefore << " before";
  const int descriptorsAfter = robust::OpenDescriptors(pid);
  setup.CheckAfterwards();
  Figure(setup.Name(), std::to_string(cases) + " hostile peers of the robustness table" + (setup.TLS() ? " (inside TLS)" : ""),
         std::to_string(closed) + " closed, VmSize +" + std::to_string(sizeAfter - sizeBefore) + " kB, descriptors " +
             std::to_string(descriptorsBefore) + " -> " + std::to_string(descriptorsAfter),
         served == cases, setup.Stores().Count(), setup.Kept());
  if (setup.TLS()) {
    const bool ended = PlainPeerOnTLSPortEnds(setup.Port());
    ASSERT_TRUE(setup.Archive().Running()) << "it ended";
    const bool next = setup.NextServed();
    EXPECT_TRUE(next) << "the next peer after a plain one was not served";
    EXPECT_TRUE(DescriptorsSettle(pid, descriptorsBefore));
    const int descriptorsAfterPlain = robust::OpenDescriptors(pid);
    setup.CheckAfterwards();
    Figure(setup.Name(), "a plain-TCP peer on the TLS port (4 KiB of random bytes for a ClientHello)",
           std::string(ended ? "closed" : "KEPT OPEN") + ", descriptors " + std::to_string(descriptorsBefore) +
               " -> " + std::to_string(descriptorsAfterPlain),
           next, setup.Stores().Count(), setup.Kept());
  }
}

TEST_P(ArchiveFaults, CGetAbuseIsAnsweredAndTheNextPeerIsServed) {
  ArchiveScene setup(GetParam());
  ASSERT_TRUE(setup.Started());
  ASSERT_TRUE(setup.NextServed());  // one CT in the archive, its study the sample's
  std::unique_ptr<DICOMDataObject> sample(storefolder::CT("1", Ledger::Marker, 16, 16));
  const std::string study = storefolder::Text(sample.get(), 0x0020, 0x000D);
  ASSERT_FALSE(study.empty());

  {
    SCOPED_TRACE("granted: the control case");
    FaultPeer peer(setup.TLS());
    ASSERT_TRUE(AssociateForGet(peer, setup.Port(), true));
    ASSERT_TRUE(peer.Send(GetRequestPDU(3, 7) + PDataBytes(3, 0x02, StudyIdentifier(study))));
    const AnsweredGet outcome = AnswerGet(peer);
    EXPECT_EQ(outcome.Status, 0x0000);
    EXPECT_EQ(outcome.Stores, 1);
  }

  // The CT's SCP role not asked for: no C-STORE goes out; the object is
  // counted failed and the C-GET ends with a warning or failure.
  FaultPeer ungranted(setup.TLS());
  ASSERT_TRUE(AssociateForGet(ungranted, setup.Port(), false));
  ASSERT_TRUE(ungranted.Send(GetRequestPDU(3, 1) + PDataBytes(3, 0x02, StudyIdentifier(study))));
  const GetOutcome refused = ReadGetOutcome(ungranted);
  EXPECT_EQ(refused.Stores, 0) << "a C-STORE went out without the SCP role";
  EXPECT_TRUE(refused.Status != -1 && refused.Status != 0) << "status " << Hex(refused.Status);
  EXPECT_EQ(refused.Failed, 1);
  const bool stillInStep = EchoAnswered(ungranted, 2);
  EXPECT_TRUE(stillInStep);
  bool next = setup.NextServed();
  EXPECT_TRUE(next);
  Figure(setup.Name(), "C-GET of a CT study, the CT SCP role not granted",
         "no C-STORE, C-GET-RSP " + Hex(refused.Status) + " failed " + std::to_string(refused.Failed) +
             (stillInStep ? ", association in step" : ", association LOST"),
         next, setup.Stores().Count(), setup.Kept());

  // 500 C-CANCEL-RQs with nothing pending, in one burst, then an echo.
  const int storm = 500;
  FaultPeer canceller(setup.TLS());
  ASSERT_TRUE(AssociateForGet(canceller, setup.Port(), true));
  Bytes burst;
  for (int i = 0; i < storm; ++i) burst += CancelPDU(i % 2 ? 3 : 1, static_cast<uint16_t>(i));
  ASSERT_TRUE(canceller.Send(burst));
  const bool echoAfterStorm = EchoAnswered(canceller, 9);
  EXPECT_TRUE(echoAfterStorm) << "the echo after the cancels was not answered";
  // And 50 while a C-GET of the study's CTs runs, overtaking the first
  // sub-operation's answer: the rest are not sent, the C-GET ends FE00H.
  const int ctsInStudy = static_cast<int>(setup.Stores().Count());
  ASSERT_TRUE(canceller.Send(GetRequestPDU(3, 10) + PDataBytes(3, 0x02, StudyIdentifier(study))));
  const AnsweredGet cancelled = AnswerGet(canceller, 50, 10);
  EXPECT_EQ(cancelled.Status, 0xFE00);
  EXPECT_EQ(cancelled.Stores, 1);
  EXPECT_EQ(cancelled.Completed, 1);
  EXPECT_EQ(cancelled.Remaining, ctsInStudy - 1);
  ASSERT_TRUE(setup.Archive().Running());
  next = setup.NextServed();
  EXPECT_TRUE(next);
  Figure(setup.Name(), std::to_string(storm) + " C-CANCEL-RQs with nothing pending, then 50 during a C-GET",
         std::string(echoAfterStorm ? "ignored, echo answered" : "echo NOT answered") + "; the C-GET of " + std::to_string(ctsInStudy) +
             " ended " + Hex(cancelled.Status) + " after " + std::to_string(cancelled.Stores) + " C-STORE, " +
             std::to_string(cancelled.Remaining) + " remaining",
         next, setup.Stores().Count(), setup.Kept());

  // An identifier whose first element claims 2 GiB.
  FaultPeer undecodable(setup.TLS());
  ASSERT_TRUE(AssociateForGet(undecodable, setup.Port(), true));
  Bytes garbage = {0x08, 0x00, 0x52, 0x00, 0xFF, 0xFF, 0xFF, 0x7F};
  garbage += BytesOf("STUDY ");
  ASSERT_TRUE(undecodable.Send(GetRequestPDU(3, 1) + PDataBytes(3, 0x02, garbage)));
  const GetOutcome bad = ReadGetOutcome(undecodable);
  EXPECT_EQ(bad.Stores, 0);
  const bool answeredOrEnded = bad.Aborted || (bad.Status != -1 && bad.Status != 0);
  Bytes rest;
  const bool closedOrAnswered = answeredOrEnded || undecodable.ReadUntilClosed(rest, BoundSeconds);
  EXPECT_TRUE(closedOrAnswered) << "an undecodable identifier was neither answered nor ended";
  EXPECT_NE(bad.Status, 0x0000) << "an undecodable identifier was answered Success";
  ASSERT_TRUE(setup.Archive().Running());
  next = setup.NextServed();
  EXPECT_TRUE(next);
  Figure(setup.Name(), "C-GET whose identifier cannot be decoded (an element of 2 GiB)",
         bad.Aborted ? std::string("association aborted")
                     : bad.Status >= 0 ? "C-GET-RSP " + Hex(bad.Status) : std::string("connection closed"),
         next, setup.Stores().Count(), setup.Kept());
  setup.CheckAfterwards();
}

TEST_P(ArchiveFaults, HundredsOfRoleItemsAreSurvivedAndTheNextPeerIsServed) {
  ArchiveScene setup(GetParam());
  ASSERT_TRUE(setup.Started());
  struct Abuse {
    const char* Name;
    int Items;
    bool Distinct;
  };
  const Abuse abuses[] = {{"600 role items, each for another class", 600, true},
                          {"600 role items for the CT class", 600, false}};
  for (const Abuse& abuse : abuses) {
    SCOPED_TRACE(abuse.Name);
    Bytes items = Item(0x10, ApplicationContextUID) + ContextItem(1, VerificationUID, {ImplicitLEUID}) +
                  ContextItem(3, CTImageStorageUID, {ImplicitLEUID});
    Bytes maximum;
    Put32(maximum, 16384);
    Bytes user = Item(0x51, maximum) + Item(0x52, PeerImplementationUID);
    for (int i = 0; i < abuse.Items; ++i) {
      const std::string uid = abuse.Distinct ? "1.2.999.7.4112.2.58." + std::to_string(i) : CTImageStorageUID;
      Bytes role;
      Put16(role, static_cast<uint32_t>(uid.size()));
      role += BytesOf(uid) + Bytes{1, 1};
      user += Item(0x54, role);
    }
    FaultPeer peer(setup.TLS());
    ASSERT_TRUE(peer.Connect(setup.Port()));
    Bytes answer;
    ASSERT_TRUE(peer.Send(AssociatePdu(0x01, "ARCHIVE", "TESTER", items + Item(0x50, user))));
    const bool answered = peer.ReadPDU(answer);
    EXPECT_TRUE(answered && (answer[0] == 0x02 || answer[0] == 0x03 || answer[0] == 0x07)) << "no answer";
    const bool accepted = answered && answer[0] == 0x02;
    const bool echoed = accepted && EchoAnswered(peer, 1);
    if (accepted) {
      EXPECT_TRUE(echoed);
      // The answer's user information holds no more role items than may be kept.
      EXPECT_LT(answer.size(), static_cast<size_t>(16384)) << "the answer echoed every role item";
    }
    peer.Send(Pdu(0x05, Bytes(4, 0)));
    ASSERT_TRUE(setup.Archive().Running());
    const bool next = setup.NextServed();
    EXPECT_TRUE(next);
    Figure(setup.Name(), abuse.Name,
           !answered  ? std::string("no answer")
           : accepted ? "accepted (A-ASSOCIATE-AC of " + std::to_string(answer.size()) + " bytes), echo " +
                            (echoed ? "answered" : "NOT answered")
                      : "refused (PDU type " + std::to_string(answer[0]) + ")",
           next, setup.Stores().Count(), setup.Kept());
  }
  setup.CheckAfterwards();
}

INSTANTIATE_TEST_SUITE_P(Archive, ArchiveFaults, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "OverTLS" : "Plain");
});

}  // namespace

}  // namespace dimsekit
