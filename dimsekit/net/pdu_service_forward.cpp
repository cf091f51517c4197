// PDU_Service::ForwardDataSet: a data set relayed PDV by PDV as its PDUs
// arrive, instead of gathered, decoded and encoded again. Each fragment is
// read behind a 12-byte header of the outgoing PDU and leaves with it in one
// send, cut where the target's peer takes shorter PDUs:
//   in:  [04 00 <len>]([<n+2> <pcid> <ctl>][n bytes])*
//   out: [04 00 <m+6>][<m+2> <target pcid> <ctl>][m bytes]   m + 6 <= target's peer maximum
#include <vector>

#include <dimsekit/model/error_report.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

const uint32_t OutgoingHeaderBytes = 12;  // PDU header 6, PDV header 6

void PutBigEndian32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// Reads exactly count bytes of from into to: what from holds already, then
// raw reads that each ask for all that is still missing (fragments are read
// whole, not 10240 bytes at a time). False when the connection ends first.
bool ReadExactly(Buffer& from, uint8_t* to, uint32_t count) {
  const uint32_t queued = from.PendingIn < count ? from.PendingIn : count;
  if (queued && !from.Read(to, queued)) return false;
  uint32_t done = queued;
  while (done < count) {
    int got = from.ReadRaw(to + done, count - done);
    if (got < 0) return false;
    done += static_cast<uint32_t>(got) > count - done ? count - done : static_cast<uint32_t>(got);
  }
  return true;
}

}  // namespace

// What any PDU other than P-DATA-TF means while a data set is expected, as
// Read answers it. Returns ForwardSourceEnded.
int PDU_Service::EndForwardOnPDU(uint8_t type) {
  switch (type) {
    case AAssociateRQType:
      AAssociateRQ::ReadBody(*this);
      Abort(AbortSourceServiceProvider, AbortReasonUnexpectedPDU);
      break;
    case AAssociateACType:
      AAssociateAC::ReadBody(*this);
      Abort(AbortSourceServiceProvider, AbortReasonUnexpectedPDU);
      break;
    case AAssociateRJType:
      Abort(AbortSourceServiceProvider, AbortReasonUnexpectedPDU);
      break;
    case AReleaseRQType:
      AReleaseRQ::ReadBody(*this);
      AReleaseRP::Write(*this);
      PDataTF::ResetMessage();
      break;
    case AReleaseRPType:
    case AAbortRQType:
      Link.Close();
      ResetTransfer();
      break;
    default:
      Abort(AbortSourceServiceProvider, AbortReasonUnrecognizedPDU);
  }
  return ForwardSourceEnded;
}

int PDU_Service::ForwardDataSet(PDU_Service& target, uint8_t targetContext) {
  DecodeFailed = 0;
  ReadTimedOut = 0;
  if (!Link.Connected || !DataSetExpected) return ForwardSourceEnded;
  const uint8_t pcid = CommandContextID;
  PDataTF::MaximumLengthReceived = OwnMaximumLength;
  if (Accepted) Clock.AwaitMessage(Limits);
  const uint32_t limit = FragmentLimit(target.PeerMaximumLength);
  std::vector<uint8_t> block;
  uint64_t forwarded = 0;
  for (;;) {
    if (PDataTF::Length == 0) {
      ReadFailed = 0;
      uint8_t type = 0;
      *this >> type;
      if (ReadFailed) return Abort(AbortSourceServiceProvider, AbortReasonNotSpecified), ForwardSourceEnded;
      if (type != PDataTFType) return EndForwardOnPDU(type);
      *this >> PDataTF::Reserved1 >> PDataTF::Length;
      if (ReadFailed) return Abort(AbortSourceServiceProvider, AbortReasonNotSpecified), ForwardSourceEnded;
      if (OwnMaximumLength && PDataTF::Length > OwnMaximumLength)
        return Abort(AbortSourceServiceProvider, AbortReasonInvalidPDUParameterValue), ForwardSourceEnded;
      continue;  // an empty PDU carries nothing
    }
    if (PDataTF::Length < PDVHeaderBytes)
      return Abort(AbortSourceServiceProvider, AbortReasonInvalidPDUParameterValue), ForwardSourceEnded;
    *this >> PDVLength >> PDVContextID >> PDVControl;
    if (ReadFailed) return Abort(AbortSourceServiceProvider, AbortReasonNotSpecified), ForwardSourceEnded;
    if (PDVLength < PDVItemFixedBytes || PDVLength > PDataTF::Length - 4)
      return Abort(AbortSourceServiceProvider, AbortReasonInvalidPDUParameterValue), ForwardSourceEnded;
    // The data set belongs on its command's context, as data.
    if (PDVContextID != pcid || (PDVControl & PDVCommandBit))
      return Abort(AbortSourceServiceProvider, AbortReasonUnexpectedPDUParameter), ForwardSourceEnded;
    uint32_t fragment = PDVLength - PDVItemFixedBytes;
    forwarded += fragment;
    if (Limits.DataSetLimit && forwarded > Limits.DataSetLimit) {
      ReportError(ErrorWarning, "Data set larger than %d KiB: association aborted",
                  static_cast<int>(Limits.DataSetLimit / 1024));
      return Abort(AbortSourceServiceUser, AbortReasonNotSpecified), ForwardSourceEnded;
    }
    PDataTF::Length -= PDVLength + 4;
    const bool last = (PDVControl & PDVLastBit) != 0;
    // One outgoing PDU per piece; an empty last fragment still goes, as it came.
    do {
      const uint32_t piece = fragment < limit ? fragment : limit;
      fragment -= piece;
      if (block.size() < OutgoingHeaderBytes + piece) block.resize(OutgoingHeaderBytes + piece);
      uint8_t* header = block.data();
      header[0] = PDataTFType;
      header[1] = 0;
      PutBigEndian32(header + 2, piece + PDVHeaderBytes);
      PutBigEndian32(header + 6, piece + PDVItemFixedBytes);
      header[10] = targetContext;
      header[11] = static_cast<uint8_t>(last && fragment == 0 ? PDVLastBit : 0);
      if (piece && !ReadExactly(*this, header + OutgoingHeaderBytes, piece))
        return Abort(AbortSourceServiceProvider, AbortReasonNotSpecified), ForwardSourceEnded;
      if (target.SendRaw(header, OutgoingHeaderBytes + piece) <= 0) {
        target.WriteFailed = 1;
        return ForwardTargetFailed;
      }
    } while (fragment);
    if (last) break;
  }
  ReceivedContextID = pcid;
  ReceivedCommand = 0;
  DataSetExpected = 0;
  return ForwardDone;
}

}  // namespace dimsekit
