// Responses go back on the presentation context of the request they answer,
// also when the class has another context and when the user sent something
// else in between.
#include <gtest/gtest.h>

#include <memory>

#include "tests/dimse/test_providers.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>

namespace dimsekit {

namespace {

// Proposes twice on two contexts (before the others, once each) and
// connects; the ID of the second context of twice, 0 when there is none.
uint8_t ConnectWithTwoContexts(PDU_Service& user, const char* port, const char* twice,
                               const std::vector<const char*>& others) {
  user.ProposedAbstractSyntaxes.Add(AbstractSyntax(UID(twice)));
  user.ProposedAbstractSyntaxes.Add(AbstractSyntax(UID(twice)));
  if (!ConnectUser(user, port, others)) return 0;
  std::vector<uint8_t> ids;
  Array<PresentationContext>& proposed = user.AAssociateRQ::ProposedContextItems;
  for (uint32_t i = 0; i < proposed.GetSize(); ++i)
    if (proposed.Get(i).AbstractItem.UID == UID(twice)) ids.push_back(proposed.Get(i).PresentationContextID);
  UID accepted;
  return ids.size() == 2 && user.GetTransferSyntaxUID(ids[1], accepted) ? ids[1] : 0;
}

// Sends command (taken over from a Build) and dataSet (when given) on context pcid.
int SendOn(PDU_Service& user, uint8_t pcid, DICOMCommandObject* built, DICOMDataObject* dataSet) {
  std::unique_ptr<DICOMCommandObject> command(built);
  int sent = command && user.Write(command.get(), pcid);
  command.reset();
  return sent && (!dataSet || user.Write(dataSet, pcid));
}

// Reads responses until a final one (at most 10): the context of each
// message, command sets and data sets alike.
std::vector<int> ResponseContexts(PDU_Service& user) {
  std::vector<int> contexts;
  for (int i = 0; i < 10; ++i) {
    DICOMCommandObject response;
    if (!user.Read(&response)) break;
    contexts.push_back(user.ReceivedContextID);
    if (AnnouncesDataSet(&response)) {
      DICOMDataObject dataSet;
      if (!user.Read(&dataSet)) break;
      contexts.push_back(user.ReceivedContextID);
    }
    if (response.GetUInt16(0x0000, 0x0900) != PendingStatus) break;
  }
  return contexts;
}

TEST(AnswerContext, EveryProviderAnswersOnTheContextOfTheRequest) {
  Rendezvous meet;
  using Send = std::function<int(PDU_Service&, uint8_t)>;
  struct Case {
    const char* Name;
    const char* SOPClass;
    Send SendRequest;
    size_t Messages;  // responses and their data sets
  } cases[] = {
      {"C-ECHO", VerificationUID,
       [](PDU_Service& user, uint8_t pcid) {
         UID uid;
         return SendOn(user, pcid, Verification().BuildRequest(uid), nullptr);
       },
       1},
      {"C-STORE", CTStorageUID,
       [](PDU_Service& user, uint8_t pcid) {
         UID uid;
         std::unique_ptr<DICOMDataObject> image(MakeImage(CTStorageUID, "1.2.3.4", "P1", "1.2.3"));
         int sent = SendOn(user, pcid, CTStorage().BuildRequest(uid, image.get(), nullptr, nullptr), image.get());
         return sent;
       },
       1},
      {"C-FIND with a message out of turn", StudyRootQueryUID,
       [&](PDU_Service& user, uint8_t pcid) {
         UID uid;
         std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
         int sent = SendOn(user, pcid, StudyRootQuery().BuildRequest(uid), identifier.get());
         // An echo on the verification context while the results go out:
         // the provider reads and drops it, and it must not take the rest
         // of the responses to its own context.
         return sent && meet.WaitUntilReached() && FixedUID<CEchoRQ>(VerificationUID).Write(&user);
       },
       7},
      {"C-MOVE", StudyRootRetrieveUID,
       [](PDU_Service& user, uint8_t pcid) {
         UID uid;
         std::unique_ptr<DICOMDataObject> identifier(StudyIdentifier("P1"));
         int sent = SendOn(user, pcid, StudyRootRetrieve().BuildRequest(uid, "DEST"), identifier.get());
         return sent;
       },
       4},
  };
  for (const Case& c : cases) {
    MemoryArchive archive;
    for (const char* n : {"1", "2", "3"})
      archive.Images.push_back(
          MakeImage(CTStorageUID, (std::string("1.2.3.1.") + n).c_str(), "P1", (std::string("1.2.3.100.") + n).c_str()));
    meet.Reached = false;
    archive.Find.OnPrepare = [&](PDU_Service* pdu, int index) { meet.AtSecondResult(pdu, index); };
    KeepingStorage<CTStorage> store;
    EchoStoreProvider destination;
    LoopbackProvider destinationLoop([&](PDU_Service& pdu) { destination.Serve(pdu); });
    archive.Move.Ports["DEST"] = destinationLoop.Port();
    LoopbackProvider loop([&](PDU_Service& pdu) {
      ServeCommands(pdu, [&](PDU_Service& link, DICOMCommandObject& command) {
        DICOMDataObject dataSet;
        return archive.Echo.Read(&link, &command) || archive.Find.Read(&link, &command) ||
               archive.Move.Read(&link, &command) || store.Read(&link, &command, &dataSet);
      });
    });
    PDU_Service user;
    uint8_t second = ConnectWithTwoContexts(user, loop.Port(), c.SOPClass, {VerificationUID});
    ASSERT_NE(second, 0) << c.Name;
    ASSERT_EQ(c.SendRequest(user, second), 1) << c.Name;
    EXPECT_EQ(ResponseContexts(user), std::vector<int>(c.Messages, second)) << c.Name;
    user.Close();
  }
}

}  // namespace

}  // namespace dimsekit
