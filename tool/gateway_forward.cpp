// ForwardAssociation: one relay between an incoming association and the
// remote AE. Requests with their data sets go out, responses with theirs come
// back; only the command field, data set type and status are interpreted.
#include <cstdio>
#include <cstring>

#include "tool/dump.h"
#include "tool/gateway.h"
#include "tool/gateway_parameters.h"
#include "tool/settings.h"
#include "toolkit/dimse/command_fields.h"
#include "toolkit/model/dicom_object.h"
#include "toolkit/model/uid.h"
#include "toolkit/net/pdu_service.h"

namespace {

const uint16_t ResponseBit = 0x8000;    // a response's command field is the request's plus this
const uint16_t FirstNService = 0x0100;  // command fields below it are C- services

const uint32_t AffectedSOPClassCapacity = 64;  // characters kept of (0000,0002)
const uint32_t MoveDestinationCapacity = 16;   // characters kept of (0000,0600)

struct RequestNameRow {
  uint16_t CommandField;
  const char* Name;
};
const uint16_t CGetRQCommand = 0x0010;  // not offered by the toolkit, but named when relayed
const RequestNameRow RequestNames[] = {
    {CStoreRQCommand, "CSTORE"},        {CGetRQCommand, "CGET"},       {CFindRQCommand, "CFIND"},
    {CMoveRQCommand, "CMOVE"},          {CEchoRQCommand, "CECHO"},     {NEventReportRQCommand, "NREPORT"},
    {NGetRQCommand, "NGET"},            {NSetRQCommand, "NSET"},       {NActionRQCommand, "NACTION"},
    {NCreateRQCommand, "NCREATE"},      {NDeleteRQCommand, "NDELETE"}, {CCancelRQCommand, "CCANCEL"},
};

// Print management SOP classes proposed in mode p; the first is the one written on.
const char* const PrintManagementClasses[] = {
    "1.2.840.10008.5.1.1.9",   "1.2.840.10008.1.1",   "1.2.840.10008.5.1.1.18",   "1.2.840.10008.5.1.1.1",
    "1.2.840.10008.5.1.1.2",   "1.2.840.10008.5.1.1.4", "1.2.840.10008.5.1.1.4.1", "1.2.840.10008.5.1.1.16",
};

const char* const ApplicationContextName = "1.2.840.10008.3.1.1.1";

// The name of a command field; any other field keeps the previous name.
void SetRequestName(uint16_t commandField, char (&name)[16]) {
  for (const RequestNameRow& row : RequestNames)
    if (row.CommandField == commandField) {
      CopySetting(name, sizeof name, row.Name);
      return;
    }
}

// At most capacity characters of vr's value, terminated; target has capacity + 1 bytes.
void CopyValueText(VR* vr, char* target, uint32_t capacity) {
  uint32_t n = vr->Length < capacity ? vr->Length : capacity;
  if (!vr->Data) n = 0;
  if (n) std::memcpy(target, vr->Data, n);
  std::memset(target + n, 0, capacity + 1 - n);
}

void Print(DICOMObject* object) {
  PrintObject(object);
  std::fflush(stdout);
}

// Releases both associations, the outgoing one first.
void ReleaseBoth(PDU_Service& outgoing, PDU_Service& incoming) {
  outgoing.Close();
  incoming.Close();
}

// Everything one relay keeps between its steps.
struct Relay {
  PDU_Service Incoming;
  PDU_Service Outgoing;
  const char* RemoteHost;
  const char* RemotePort;
  int DumpLevel;
  int RequestNumber;
  int Mode;
  int FirstRequest = 1;
  UID WriteUID;                 // abstract syntax every message of the relay is written on
  char RequestName[16] = {};    // name of the current request
  char AffectedSOPClass[AffectedSOPClassCapacity + 1] = {};
  char MoveDestination[MoveDestinationCapacity + 1] = {};

  int Run(DICOMCommandObject* request);
  // Takes the request apart into the command set to forward.
  DICOMCommandObject* BuildForwarded(DICOMCommandObject* request);
  void PrepareOutgoing();
  // 1: the exchange ended normally, read the next request. 0 / 2: the relay
  // ends with result 0 / 1.
  int RelayResponses(uint16_t requestField);
};

const int ExchangeEnded = 1;
const int EndWithoutRelease = 0;
const int EndReleased = 2;

DICOMCommandObject* Relay::BuildForwarded(DICOMCommandObject* request) {
  DICOMCommandObject* forwarded = new DICOMCommandObject;
  while (VR* vr = request->Pop()) {
    if (vr->Element == 0x0000) {  // group lengths are generated again on the way out
      delete vr;
      continue;
    }
    if (vr->Group == CommandGroup && vr->Element == AffectedSOPClassUIDElement)
      CopyValueText(vr, AffectedSOPClass, AffectedSOPClassCapacity);
    if (vr->Group == CommandGroup && vr->Element == MoveDestinationElement) {
      CopyValueText(vr, MoveDestination, MoveDestinationCapacity);
      if (Mode == 'b') {
        // The remote archive sends the images to this gateway instead.
        delete vr;
        uint32_t length = static_cast<uint32_t>(std::strlen(GatewayAE));
        if (length > MoveDestinationCapacity) length = MoveDestinationCapacity;
        vr = new VR(CommandGroup, MoveDestinationElement, length, 1);
        if (vr->Data) std::memcpy(vr->Data, GatewayAE, length);
      }
    }
    forwarded->Push(vr);
  }
  return forwarded;
}

void Relay::PrepareOutgoing() {
  char title[17];
  Incoming.GetLocalTitle(title);
  Outgoing.SetLocalTitle(title);
  Incoming.GetRemoteTitle(title);
  Outgoing.SetRemoteTitle(title);
  Outgoing.ClearAbstractSyntaxes();
  UID context(ApplicationContextName);
  Outgoing.SetApplicationContext(context);
  if (Mode == 'p') {
    for (const char* sopClass : PrintManagementClasses) {
      UID uid(sopClass);
      Outgoing.AddAbstractSyntax(uid);
    }
    WriteUID.Set(PrintManagementClasses[0]);
  } else {
    WriteUID.Set(AffectedSOPClass);
    Outgoing.AddAbstractSyntax(WriteUID);
  }
}

int Relay::RelayResponses(uint16_t requestField) {
  for (;;) {
    DICOMCommandObject* response = new DICOMCommandObject;
    if (!Outgoing.Read(response)) {
      delete response;
      if (RequestNumber == 0) {
        ReleaseBoth(Outgoing, Incoming);
        return EndReleased;
      }
      return EndWithoutRelease;
    }
    if (DumpLevel > 1) {
      std::printf("--------------- response (command) (%d) -----------------\n", RequestNumber);
      Print(response);
    }
    if (DumpLevel > 0) std::fprintf(stderr, "Forwarding %s-RSP\n", RequestName);
    if (response->GetUInt16(CommandGroup, CommandFieldElement) != static_cast<uint16_t>(requestField + ResponseBit)) {
      delete response;
      ReleaseBoth(Outgoing, Incoming);
      return EndReleased;
    }
    uint16_t dataSetType = response->GetUInt16(CommandGroup, DataSetTypeElement);
    uint16_t status = response->GetUInt16(CommandGroup, StatusElement);
    Incoming.Write(response, WriteUID);
    delete response;
    if (status != SuccessStatus && status != PendingStatus) {
      ReleaseBoth(Outgoing, Incoming);
      return EndReleased;
    }
    if (dataSetType != NoDataSet) {
      DICOMDataObject* data = new DICOMDataObject;
      if (!Outgoing.Read(data)) {
        delete data;
        ReleaseBoth(Outgoing, Incoming);
        return EndReleased;
      }
      if (DumpLevel > 2) {
        std::printf("--------------- response (data) (%d) -----------------\n", RequestNumber);
        Print(data);
      }
      if (DumpLevel > 0) std::fprintf(stderr, "Forwarding %s-RSP data field\n", RequestName);
      Incoming.Write(data, WriteUID);
      delete data;
    }
    // A C- service sends pending responses before its final one; an N- service answers once.
    if (requestField < FirstNService && status == PendingStatus) continue;
    return ExchangeEnded;
  }
}

int Relay::Run(DICOMCommandObject* request) {
  for (;;) {
    if (DumpLevel > 0) {
      std::printf("--------------- command for request (%d) -----------------\n", RequestNumber);
      Print(request);
    }
    uint16_t commandField = request->GetUInt16(CommandGroup, CommandFieldElement);
    uint16_t dataSetType = request->GetUInt16(CommandGroup, DataSetTypeElement);
    DICOMCommandObject* forwarded = BuildForwarded(request);
    delete request;
    request = nullptr;

    if (FirstRequest) PrepareOutgoing();
    SetRequestName(commandField, RequestName);

    if (commandField == CMoveRQCommand && Mode == 'b') StartReturnConnection(MoveDestination);

    DICOMDataObject* data = nullptr;
    if (dataSetType != NoDataSet) {
      data = new DICOMDataObject;
      Incoming.Read(data);
      bool dump = commandField == CStoreRQCommand ? DumpLevel > 3 : DumpLevel > 1;
      if (dump) {
        std::printf("--------------- data for %s request (%d) -----------------\n", RequestName, RequestNumber);
        Print(data);
      }
      if (Mode == 'f' && commandField == CStoreRQCommand) PatientIDFixup(data);
    }

    if (FirstRequest) {
      if (!Outgoing.Connect(RemoteHost, RemotePort)) {
        DumpAAssociateRQ(Outgoing);
        std::fflush(stdout);
        PrintAAssociateRJ(Outgoing);
        delete forwarded;
        delete data;
        return 0;
      }
      FirstRequest = 0;
    }

    int written = Outgoing.Write(forwarded, WriteUID);
    std::fprintf(stderr, "Forwarding %s-RQ %d\n", RequestName, written ? 1 : 0);
    delete forwarded;
    if (data) {
      Outgoing.Write(data, WriteUID);
      delete data;
    }
    if (DumpLevel > 0) std::fprintf(stderr, "Waiting for %s-RSP\n", RequestName);

    int ended = RelayResponses(commandField);
    if (ended == EndReleased) return 1;
    if (ended == EndWithoutRelease) return 0;

    request = new DICOMCommandObject;
    if (!Incoming.Read(request)) {
      delete request;
      return 0;
    }
  }
}

}  // namespace

int ForwardAssociation(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel,
                       int requestNumber, int acceptedSocket, int mode) {
  // Two associations with their buffers are too large for a thread's stack frame.
  Relay* relay = new Relay;
  relay->RemoteHost = remoteHost;
  relay->RemotePort = remotePort;
  relay->DumpLevel = dumpLevel;
  relay->RequestNumber = requestNumber;
  relay->Mode = GatewayMode(mode);

  int accepted = acceptedSocket ? relay->Incoming.AcceptConnection(acceptedSocket) : relay->Incoming.Listen(localPort);
  if (!accepted) {
    delete relay;
    return 0;
  }
  if (dumpLevel > 0) {
    std::printf("\n\n********************************************************\n");
    DumpAAssociateRQBrief(relay->Incoming);
    std::fflush(stdout);
  }
  DICOMCommandObject* request = new DICOMCommandObject;
  if (!relay->Incoming.Read(request)) {
    delete request;
    delete relay;
    return 0;
  }
  int result = relay->Run(request);
  // Destroying the services ends whatever is left of both associations.
  delete relay;
  return result;
}
