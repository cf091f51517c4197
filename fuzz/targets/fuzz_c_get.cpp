// C-GET as the archive's provider reads it: a fixed A-ASSOCIATE-RQ (Patient
// and Study Root C-GET, CT and MR storage with the SCP role asked for, CR
// storage without it) accepted, then the input as whatever PDUs follow.
// Each C-GET-RQ is answered by ArchiveRetrieve over the generated studies'
// index, its C-STORE sub-operations answered (or cancelled, or cut off) by
// what the input has next; C-GET-RSPs are read with CGetRSP (and their data
// set); a C-CANCEL-RQ out of turn is read by WatchPeer; any other command
// is no C-GET-RQ to CGetRQ. No C-GET collects more than the archive has.
#include <cstring>

#include "fuzz/archive_fixture.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/pdu_bytes.h"
#include <dimsekit/archive/archive_retrieve.h>
#include <dimsekit/dimse/c_get.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/peer_watch.h>
#include <dimsekit/dimse/uid_elements.h>

using namespace dimsekit;

namespace {

const char* const PatientRootGet = "1.2.840.10008.5.1.4.1.2.1.3";
const char* const StudyRootGet = "1.2.840.10008.5.1.4.1.2.2.3";
const char* const MRImageStorage = "1.2.840.10008.5.1.4.1.1.4";
const char* const CRImageStorage = "1.2.840.10008.5.1.4.1.1.1";

Bytes RoleItem(const std::string& uid, uint8_t scu, uint8_t scp) {
  Bytes body;
  Put16(body, static_cast<uint32_t>(uid.size()));
  body += BytesOf(uid);
  body.push_back(scu);
  body.push_back(scp);
  return Item(0x54, body);
}

Bytes Request() {
  Bytes items = Item(0x10, ApplicationContextUID);
  items += ContextItem(1, PatientRootGet, {ImplicitLEUID});
  items += ContextItem(3, StudyRootGet, {ImplicitLEUID, ExplicitLEUID});
  items += ContextItem(5, CTImageStorageUID, {ExplicitLEUID});
  items += ContextItem(7, MRImageStorage, {ImplicitLEUID});
  items += ContextItem(9, CRImageStorage, {ExplicitLEUID});
  Bytes maximum;
  Put32(maximum, 16384);
  Bytes user = Item(0x51, maximum) + Item(0x52, PeerImplementationUID) + RoleItem(CTImageStorageUID, 0, 1) +
               RoleItem(MRImageStorage, 1, 1);
  return AssociatePdu(0x01, "ARCHIVE", "GETTER", items + Item(0x50, user));
}

class GetRequestReader : public CGetRQ {
 public:
  int GetUID(UID& uid) override {
    uid = PatientRootGet;
    return 1;
  }
};

class GetResponseReader : public CGetRSP {
 public:
  int GetUID(UID& uid) override {
    uid = PatientRootGet;
    return 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  fuzz::LoadDictionary();
  ArchiveIndex& index = fuzz::FuzzArchive();
  const uint64_t instances = index.InstanceCount();
  static const Bytes request = Request();
  Bytes stream = request;
  stream.insert(stream.end(), data, data + size);
  int peer = -1;
  int end = fuzz::StreamOf(stream.data(), stream.size(), &peer);
  {
    PDU_Service service;
    service.AcceptEveryTransferSyntax();
    service.Link.ReceiveTimeout = 0;
    service.AttachDictionary(&GlobalRTC, 0);
    if (service.AcceptConnection(end)) {
      // Each C-GET sends at most every instance back: a few of them stay
      // well within the socket buffer that nobody reads.
      int gets = 0;
      for (int i = 0; i < 32; ++i) {
        DICOMCommandObject command;
        if (!service.Read(&command)) break;
        const uint16_t field = command.GetUInt16(CommandGroup, CommandFieldElement);
        if (field == CGetRQCommand) {
          if (++gets > 4) break;
          UID named;
          UIDFromVR(named, command.GetVR(CommandGroup, AffectedSOPClassUIDElement));
          QueryModel model = std::strcmp(named.GetBuffer(), StudyRootGet) == 0 ? StudyRootModel : PatientRootModel;
          ArchiveRetrieve retrieve(index, model, nullptr, "ARCHIVE");
          retrieve.Read(&service, &command);
          if (retrieve.Objects.LastCollected > instances) std::abort();
        } else if (field == CGetRSPCommand) {
          GetResponseReader reader;
          DICOMDataObject dataSet;
          reader.Read(&command, &service, &dataSet);
        } else if (field == CCancelRQCommand) {
          if (WatchPeer(&service) == PeerGone) break;
        } else {
          GetRequestReader reader;
          DICOMDataObject identifier;
          if (reader.Read(&command, &service, &identifier)) std::abort();
        }
        if (!service.Link.Connected) break;
      }
    }
    service.DetachDictionary();
  }
  close(peer);
  return 0;
}
