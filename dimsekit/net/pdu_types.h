// Wire constants of the DICOM upper layer, PS3.8 section 9.3: PDU types,
// item and sub-item types, and the result, source and reason codes of the
// association PDUs, each table in the standard's order.
#pragma once

#include <cstdint>

namespace dimsekit {

// PDU types, PS3.8 table 9-11 and following.
const uint8_t AAssociateRQType = 0x01;
const uint8_t AAssociateACType = 0x02;
const uint8_t AAssociateRJType = 0x03;
// 04H P-DATA-TF: PDataTFType, declared next to PDataTF in pdata.h.
const uint8_t AReleaseRQType = 0x05;
const uint8_t AReleaseRPType = 0x06;
const uint8_t AAbortRQType = 0x07;

// Item types inside A-ASSOCIATE-RQ and -AC, PS3.8 9.3.2 and 9.3.3.
const uint8_t ApplicationContextType = 0x10;
const uint8_t PresentationContextType = 0x20;        // proposed (RQ)
const uint8_t PresentationContextAcceptType = 0x21;  // answered (AC)
const uint8_t AbstractSyntaxType = 0x30;
const uint8_t TransferSyntaxType = 0x40;
const uint8_t UserInformationType = 0x50;

// User information sub-item types, PS3.8 annex D and PS3.7 annex D.3.3.
const uint8_t MaximumLengthType = 0x51;
const uint8_t ImplementationClassUIDType = 0x52;
const uint8_t AsynchronousOperationsWindowType = 0x53;  // read past, never kept
const uint8_t RoleSelectionType = 0x54;
const uint8_t ImplementationVersionNameType = 0x55;
// 56H SOP class extended negotiation, 57H SOP class common extended
// negotiation, 58H user identity (RQ), 59H user identity (AC): read past.

// Sizes on the wire.
const uint32_t ItemHeaderBytes = 4;      // type 1, reserved 1, length 2
const uint32_t PDUHeaderBytes = 6;       // type 1, reserved 1, length 4
const uint32_t AETitleBytes = 16;        // an AE title field, space padded, no terminator
const uint32_t AssociateFixedBytes = 68; // version 2, reserved 2, called 16, calling 16, reserved 32
const uint32_t ControlPDUBodyBytes = 4;  // the length of A-ASSOCIATE-RJ, A-RELEASE-RQ/RP and A-ABORT
const uint32_t MaximumLengthBodyBytes = 4;         // MaximumLengthReceived
const uint32_t PresentationContextFixedBytes = 4;  // ID 1, reserved 3 (the accept: ID, reserved, result, reserved)
const uint32_t RoleSelectionFixedBytes = 4;        // UID length 2, SCU role 1, SCP role 1

// A-ASSOCIATE-RJ result, PS3.8 table 9-21.
const uint8_t RejectedPermanent = 1;
const uint8_t RejectedTransient = 2;

// A-ASSOCIATE-RJ source.
const uint8_t RejectSourceServiceUser = 1;          // DICOM UL service-user
const uint8_t RejectSourceServiceProviderACSE = 2;  // DICOM UL service-provider (ACSE related)
const uint8_t RejectSourceServiceProviderPresentation = 3;  // DICOM UL service-provider (presentation related)

// A-ASSOCIATE-RJ reason/diagnostic with source 1 (service-user).
const uint8_t RejectNoReasonGiven = 1;
const uint8_t RejectApplicationContextNotSupported = 2;
const uint8_t RejectCallingAETitleNotRecognized = 3;
// 4 to 6 reserved.
const uint8_t RejectCalledAETitleNotRecognized = 7;
// 8 to 10 reserved.
// With source 2 (service-provider, ACSE related):
const uint8_t RejectACSENoReasonGiven = 1;
const uint8_t RejectProtocolVersionNotSupported = 2;
// With source 3 (service-provider, presentation related): 0 reserved, then
const uint8_t RejectTemporaryCongestion = 1;
const uint8_t RejectLocalLimitExceeded = 2;

// A-ABORT source, PS3.8 table 9-26. The toolkit aborts as service user
// when it ends an association by choice, as service provider when the peer
// broke the protocol; 3 is reserved and never sent.
const uint8_t AbortSourceServiceUser = 0;
// 1 reserved.
const uint8_t AbortSourceServiceProvider = 2;
// A-ABORT reasons: with source 0 the reason is not significant and sent as 0.
const uint8_t AbortReasonNotSpecified = 0;
// With source 2:
const uint8_t AbortReasonUnrecognizedPDU = 1;
const uint8_t AbortReasonUnexpectedPDU = 2;
// 3 reserved.
const uint8_t AbortReasonUnrecognizedPDUParameter = 4;
const uint8_t AbortReasonUnexpectedPDUParameter = 5;
const uint8_t AbortReasonInvalidPDUParameterValue = 6;

// Presentation context result/reason, PS3.8 table 9-18.
const uint8_t ContextAcceptance = 0;
const uint8_t ContextUserRejection = 1;
const uint8_t ContextNoReason = 2;  // provider rejection, no reason: the construction default
const uint8_t ContextAbstractSyntaxNotSupported = 3;
const uint8_t ContextTransferSyntaxesNotSupported = 4;

}  // namespace dimsekit
