// PDU_Service: command sets and data sets over an established association.
// Write encodes the object into MessageBuffer and hands it to PDataTF::Write;
// Read gathers P-DATA-TF PDUs until a message is whole and decodes it, and is
// where a release request, release reply or abort from the peer shows up.
#include <memory>

#include <dimsekit/coding/deflate.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/coding/pass_through.h>
#include <dimsekit/model/error_report.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

static const uint16_t FileMetaGroup = 0x0002;

// The data set holds file meta elements (group 0002) when it came from a
// file. Groups lists them while the object is being built; a Pop cycle in
// progress holds the rest in the heap.
static int HasMetaGroup(DICOMObject* object) {
  for (uint32_t i = 0; i < object->Groups.GetSize(); ++i)
    if (object->Groups.Get(i)->Group == FileMetaGroup) return 1;
  for (uint32_t i = 0; i < object->GetSize(); ++i)
    if (object->Get(i)->Group == FileMetaGroup) return 1;
  return 0;
}

int PDU_Service::EncodeForAbstractSyntax(DICOMObject* object, Buffer& target, const UID& abstractSyntax,
                                         int isDataSet) {
  if (!object) return 0;
  const uint8_t pcid = isDataSet ? GetPCIDForDataSet(abstractSyntax, object) : GetPreferredPCID(abstractSyntax);
  if (!pcid) return 0;
  return EncodeForContext(object, target, pcid, isDataSet);
}

// The row of the transfer syntax negotiated for pcid, null when no accepted
// context has that ID or its syntax is not one the codecs know.
static const TransferSyntaxRow* SyntaxOfContext(PDU_Service& service, uint8_t pcid) {
  UID syntax;
  if (!service.GetTransferSyntaxUID(pcid, syntax)) return nullptr;
  return FindTransferSyntax(syntax.GetBuffer());
}

int PDU_Service::EncodeForContext(DICOMObject* object, Buffer& target, uint8_t presentationContextID,
                                  int isDataSet) {
  if (!object || !presentationContextID) return 0;
  const int pcid = presentationContextID;
  const TransferSyntaxRow* syntax = SyntaxOfContext(*this, presentationContextID);
  if (!syntax) return 0;
  // Judged while the object still names the syntax it came in.
  if (isDataSet && !object->InPopCycle && !CheckCanCarry(object, *syntax)) return 0;

  // File meta elements belong to files: a peer that stores what it receives
  // would keep them, stale, inside its data set, and in a command set they
  // make the message invalid. Every received object carries an in-memory
  // (0002,0010), so a relayed command set would otherwise take it along.
  // They are dropped here, so the object still ends drained.
  DICOMDataObject withoutMeta;
  DICOMObject* source = object;
  if (HasMetaGroup(object)) {
    while (std::unique_ptr<VR> vr{object->Pop()}) {
      if (vr->Group != FileMetaGroup && withoutMeta.Push(vr.get())) vr.release();
    }
    source = &withoutMeta;
  }
  if (!isDataSet) return ImplicitLittleEndian_Encode(source, target) ? pcid : 0;

  return EncodeInSyntax(source, target, *syntax) ? pcid : 0;
}

// Hands the message encoded in MessageBuffer to PDataTF::Write on pcid; bit
// 0 of the control header tells the peer which kind of message the
// fragments carry. pcid 0 means the encoding failed: a half-encoded message
// never goes out.
static int SendEncoded(PDU_Service& service, int pcid, int isDataSet) {
  if (!pcid) {
    service.DropOutgoingMessage();
    return 0;
  }
  service.PresentationContextID = static_cast<uint8_t>(pcid);
  service.SendControl = isDataSet ? 0 : PDVCommandBit;
  return service.PDataTF::Write(service);
}

static int WriteMessage(PDU_Service& service, DICOMObject* object, const UID& abstractSyntax, int isDataSet) {
  if (!service.GetPresentationContextID(abstractSyntax)) return 0;
  service.DropOutgoingMessage();
  return SendEncoded(service, service.EncodeForAbstractSyntax(object, service.MessageBuffer, abstractSyntax, isDataSet),
                     isDataSet);
}

static int WriteOnContext(PDU_Service& service, DICOMObject* object, uint8_t pcid, int isDataSet) {
  service.DropOutgoingMessage();
  return SendEncoded(service, service.EncodeForContext(object, service.MessageBuffer, pcid, isDataSet), isDataSet);
}

int PDU_Service::Write(DICOMCommandObject* command, const UID& abstractSyntax) {
  return WriteMessage(*this, command, abstractSyntax, 0);
}

int PDU_Service::Write(DICOMDataObject* data, const UID& abstractSyntax) {
  return WriteMessage(*this, data, abstractSyntax, 1);
}

int PDU_Service::Write(DICOMCommandObject* command, uint8_t presentationContextID) {
  return WriteOnContext(*this, command, presentationContextID, 0);
}

int PDU_Service::Write(DICOMDataObject* data, uint8_t presentationContextID) {
  return WriteOnContext(*this, data, presentationContextID, 1);
}

int PDU_Service::IncomingWaiting() { return PendingIn != 0 || PDataTF::Length != 0 || Link.DataWaiting(); }

int PDU_Service::Abort(uint8_t source, uint8_t reason) {
  AAbortRQ::Source = source;
  AAbortRQ::Reason = reason;
  AAbortRQ::Write(*this);
  Link.Close();
  ResetTransfer();
  return 0;
}

// The provider abort for each way a P-DATA-TF PDU can break the protocol.
static int AbortForPData(PDU_Service& service, int result) {
  switch (result) {
    case PDataReadFailed:
      return service.Abort(AbortSourceServiceProvider, AbortReasonNotSpecified);
    case PDataReadMalformed:
    case PDataReadTooLong:
      return service.Abort(AbortSourceServiceProvider, AbortReasonInvalidPDUParameterValue);
    case PDataReadMixed:
      return service.Abort(AbortSourceServiceProvider, AbortReasonUnexpectedPDUParameter);
    case PDataReadCommandTooLarge:
      return service.Abort(AbortSourceServiceUser, AbortReasonNotSpecified);
    case PDataReadDataSetTooLarge:
      ReportError(ErrorWarning, "Data set larger than %d KiB: association aborted",
                  static_cast<int>(service.Limits.DataSetLimit / 1024));
      return service.Abort(AbortSourceServiceUser, AbortReasonNotSpecified);
    default:
      return service.Abort(AbortSourceServiceProvider, AbortReasonNotSpecified);
  }
}

// DIMSE order on one association: a command set, then its data set on the
// same context when (0000,0800) announces one, then the next command set.
// A message out of that order, or of the other kind than the caller asked
// for (a command set read as a data set), would be taken for something it
// is not. 1 when the message may be taken.
int PDU_Service::MessageInOrder(DICOMObject* target, int command, uint8_t pcid) {
  if (command) {
    if (DataSetExpected) return 0;
    return dynamic_cast<DICOMDataObject*>(target) == nullptr;
  }
  if (!DataSetExpected || pcid != CommandContextID) return 0;
  return dynamic_cast<DICOMCommandObject*>(target) == nullptr;
}

int PDU_Service::Read(DICOMObject* target) {
  DecodeFailed = 0;
  ReadTimedOut = 0;
  if (!Link.Connected) return 0;
  MessageComplete = 0;
  PDataTF::MaximumLengthReceived = OwnMaximumLength;
  PDataTF::DataSetLimit = Limits.DataSetLimit;
  // A deflated data set inflates no further than it could have come in plain.
  InflateLimit = Limits.DataSetLimit ? Limits.DataSetLimit : MaxInflatedBytes;
  if (Accepted) Clock.AwaitMessage(Limits);
  // PDVs left in the previous P-DATA-TF PDU (the start of a data set behind
  // the end of its command set) come first.
  if (PDataTF::Length != 0) {
    int result = PDataTF::ReadBody(*this);
    if (result != PDataReadDone) return AbortForPData(*this, result);
  }

  while (!MessageComplete) {
    ReadFailed = 0;
    uint8_t type = 0;
    *this >> type;
    if (ReadFailed) return Abort(AbortSourceServiceProvider, AbortReasonNotSpecified);
    int result = PDataReadDone;
    switch (type) {
      case AAssociateRQType:
        AAssociateRQ::ReadBody(*this);
        return Abort(AbortSourceServiceProvider, AbortReasonUnexpectedPDU);
      case AAssociateACType:
        AAssociateAC::ReadBody(*this);
        return Abort(AbortSourceServiceProvider, AbortReasonUnexpectedPDU);
      case AAssociateRJType:
        return Abort(AbortSourceServiceProvider, AbortReasonUnexpectedPDU);
      case PDataTFType:
        // A broken connection or a malformed PDV leaves a partial message,
        // which is never decoded.
        result = PDataTF::ReadBody(*this);
        if (result != PDataReadDone) return AbortForPData(*this, result);
        break;
      case AReleaseRQType:
        AReleaseRQ::ReadBody(*this);
        AReleaseRP::Write(*this);
        PDataTF::ResetMessage();
        return 0;  // released by the peer; the owner ends the service
      case AReleaseRPType:
      case AAbortRQType:
        Link.Close();
        ResetTransfer();
        return 0;
      default:
        return Abort(AbortSourceServiceProvider, AbortReasonUnrecognizedPDU);
    }
  }

  const int command = MessageControl != 0;
  const uint8_t pcid = PresentationContextID;
  UID syntax;
  if (!GetTransferSyntaxUID(pcid, syntax))  // not a context of this association
    return Abort(AbortSourceServiceProvider, AbortReasonInvalidPDUParameterValue);
  if (!MessageInOrder(target, command, pcid))
    return Abort(AbortSourceServiceProvider, AbortReasonUnexpectedPDUParameter);

  // The message is decoded from what was gathered alone: an element that
  // claims more bytes than the message holds fails here instead of reading
  // on into the next PDU.
  MessageBuffer.Partner = nullptr;
  int decoded = command ? ParseRawCommandIntoDCM(pcid, MessageBuffer, target)
                        : ParseRawVRIntoDCM(pcid, MessageBuffer, target);
  DropIncomingMessage();
  if (!decoded) {
    // A whole data set arrived and the stream is still in step: its command
    // can be answered ("cannot understand"). A command set that does not
    // decode leaves nothing to answer.
    if (command) return Abort(AbortSourceServiceUser, AbortReasonNotSpecified);
    DataSetExpected = 0;
    DecodeFailed = 1;
    return 0;
  }
  ReceivedContextID = pcid;
  ReceivedCommand = command;
  if (command) {
    CommandContextID = pcid;
    // As the DIMSE readers take it: an absent Data Set Type reads as 0.
    DataSetExpected = target->GetUInt16(CommandGroup, CommandDataSetTypeElement) != CommandNoDataSet;
  } else {
    DataSetExpected = 0;
  }
  return 1;
}

}  // namespace dimsekit
