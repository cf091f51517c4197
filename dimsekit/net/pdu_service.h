// PDU_Service: one end of one DICOM association. It is the Buffer through
// which every PDU of the association passes (big endian both ways, raw side
// on Link), holds the last request, acceptance, rejection, release pair and
// abort sent or received as its bases, negotiates presentation contexts
// through virtual policy hooks, and moves command and data sets in P-DATA-TF
// PDUs. The codecs are inherited from CodecService, so a derived class can
// replace any of them (or any hook) by overriding it.
#pragma once

#include <cstdint>
#include <vector>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/transfer_syntax.h>
#include <dimsekit/model/array.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>
#include <dimsekit/net/accepted_connection.h>
#include <dimsekit/net/associate_pdus.h>
#include <dimsekit/net/association_clock.h>
#include <dimsekit/net/association_limits.h>
#include <dimsekit/net/items.h>
#include <dimsekit/net/pdata.h>
#include <dimsekit/net/pdu_types.h>
#include <dimsekit/net/release_abort_pdus.h>
#include <dimsekit/net/socket.h>

namespace dimsekit {

// The transfer syntaxes proposed on one presentation context, in order:
// rows of TransferSyntaxTable. Count 0: those AddTransferSyntaxes gives.
struct ProposedSyntaxList {
  uint32_t Count = 0;
  const TransferSyntaxRow* Rows[MaximumTransferSyntaxRows] = {};
};

// Our MaximumLengthReceived, both sides, unless OwnMaximumLength says
// otherwise. Chosen by measurement: storescu's 200 CT images into a receiver
// advertising 16384 took 1.5x as long as into one advertising 131072 (fewer,
// longer PDUs: a read per PDU header less), and longer still gained nothing
// beyond the noise; 131072 is also the most DCMTK sends or takes.
const uint32_t MaximumLengthAdvertised = 131072;
const uint32_t MaximumProposedContexts = 128;  // odd context IDs 1 to 255
const int DestructorReleaseLimit = 5;  // seconds a destroyed service waits for the release reply
extern const char* const ImplicitLittleEndianUID;       // "1.2.840.10008.1.2"
extern const char* const DICOMApplicationContextUID;    // "1.2.840.10008.3.1.1.1", the one application context
// DefaultImplementationClassUID and DefaultImplementationVersion, our
// identity in every request and acceptance, come with codec_service.h.

// Bases: the codecs, and through them the Buffer every PDU passes through,
// then the last PDU of each kind sent or received. Code that holds the
// service as a Buffer or a CodecService gets there by an ordinary upcast,
// and no PDU record touches the Buffer while it is constructed or
// destroyed, so nothing depends on the order of the bases.
class PDU_Service : public CodecService,
                    public AAssociateRQ,
                    public AAssociateAC,
                    public AAssociateRJ,
                    public AReleaseRQ,
                    public AReleaseRP,
                    public AAbortRQ,
                    public PDataTF {
 public:
  Array<AbstractSyntax> ProposedAbstractSyntaxes;        // what Connect proposes, in order; owned
  // The transfer syntax policy, opt-in: with both lists empty a service
  // proposes and accepts implicit VR little endian only.
  // Per entry of ProposedAbstractSyntaxes, at the same position, the
  // syntaxes its context offers (kept in step by the AddAbstractSyntax and
  // ClearAbstractSyntaxes calls).
  Array<ProposedSyntaxList> ProposedTransferSyntaxes;
  Array<const TransferSyntaxRow*> AcceptedTransferSyntaxes;  // what AcceptTransferSyntax agrees to, any order
  Array<PresentationContextAccept> NegotiatedContexts;   // contexts usable on the current association
  Socket Link;                                           // the connection (and the acceptor's listening socket)
  // Time-outs and the data-set bound. Every association is held to the
  // data-set bound, the send time-out and the release time-out; one this
  // service accepted also to the request, idle and progress time-outs and
  // the trickle rule (a requester waits for its peer's work as long as the
  // Link's receive time-out allows). Read when an association starts.
  AssociationLimits Limits;
  // Our MaximumLengthReceived: advertised in every request and acceptance
  // (0 says no limit), and the longest P-DATA-TF PDU Read takes.
  uint32_t OwnMaximumLength = MaximumLengthAdvertised;

  // Buffer big endian both ways, PDU records at their defaults, no contexts.
  PDU_Service();
  // A connected service releases first, waiting at most
  // DestructorReleaseLimit seconds for the reply, then aborts.
  ~PDU_Service() override;

  // ---- virtual operations ----
  int ReadRaw(unsigned char* data, uint32_t max) override;         // from Link
  int SendRaw(const unsigned char* data, uint32_t count) override;  // to Link

  // Acceptor policy: each returns 1 to accept. The defaults accept everything.
  virtual int AcceptCallingAETitle(const char* title16);  // 16 characters, space padded
  virtual int AcceptCalledAETitle(const char* title16);
  virtual int AcceptApplicationContext(dimsekit::ApplicationContext& context);
  virtual int AcceptReserved(uint16_t protocolVersion, uint16_t reserved);  // never called here
  virtual int AcceptAbstractSyntax(AbstractSyntax& syntax);
  // Requester policy: fills the transfer syntaxes proposed in context. The
  // default appends implicit VR little endian only. Returns 1.
  virtual int AddTransferSyntaxes(PresentationContext& context);
  // Acceptor policy for one role selection item of the request, asked for
  // each abstract syntax that has an accepted context: answer comes as a
  // copy of proposed; set its SCURole and SCPRole to what is granted (a role
  // not proposed is never granted, whatever is set). 1 puts answer into the
  // A-ASSOCIATE-AC, 0 leaves the item unanswered, so that the default roles
  // hold (requester SCU, acceptor SCP). The default grants what was proposed.
  virtual int AcceptRole(const RoleSelection& proposed, RoleSelection& answer);
  // Our implementation identity, sent in every A-ASSOCIATE-RQ and -AC and
  // written into file meta groups. Return 1.
  virtual int GetImplementationClassUID(ImplementationClassUID& item);
  virtual int GetImplementationVersionName(ImplementationVersionName& item);

  // (ParseRawVRIntoDCM and the other codecs come here, inherited from CodecService.)

  // Encodes object into target for the best accepted context of abstractSyntax
  // (TransferSyntaxPreference order; for a data set, among the contexts that
  // can carry it, GetPCIDForDataSet). A command set (isDataSet 0) always goes
  // implicit VR little endian; a data set in the context's transfer syntax,
  // without group 0002 (file meta elements belong to files only). The object
  // is drained. Returns the context ID used, 0 when none is accepted or the
  // encoding fails.
  virtual int EncodeForAbstractSyntax(DICOMObject* object, Buffer& target, const UID& abstractSyntax,
                                      int isDataSet);
  // As EncodeForAbstractSyntax, for the accepted context presentationContextID
  // and in its transfer syntax. Returns that ID, 0 when no accepted context
  // has it or the encoding fails.
  int EncodeForContext(DICOMObject* object, Buffer& target, uint8_t presentationContextID, int isDataSet);
  // Acceptor policy: 1 when the transfer syntax may be used. The default
  // accepts the syntaxes of AcceptedTransferSyntaxes, or "1.2.840.10008.1.2"
  // only while that list is empty.
  virtual int AcceptTransferSyntax(TransferSyntax& syntax);
  // Adds syntaxes of the table (UIDs) to AcceptedTransferSyntaxes. Every
  // proposed context is then answered with the first of its syntaxes, in the
  // proposer's order, that is on the list; the order of the list does not
  // matter. 0 when a UID is not in the table (the others are added), else 1.
  int AcceptTransferSyntaxes(const char* const* uids, int count);
  int AcceptEveryTransferSyntax();  // every syntax of the table; 1
  // Appends uid to ProposedAbstractSyntaxes unless already there. Returns 1.
  virtual int AddAbstractSyntax(const UID& uid);
  // Requester policy: proposes abstractSyntax on a context of its own that
  // offers the syntaxes of the table uids names, in that order, instead of
  // what AddTransferSyntaxes gives. One abstract syntax may be proposed so on
  // several contexts, each with another first syntax, so that objects of one
  // class can travel in more than one syntax; a proposal whose abstract
  // syntax and first syntax are proposed already changes nothing. 1 when it
  // is proposed so afterwards; 0 (nothing added) for an empty list or a UID
  // not in the table.
  int AddAbstractSyntax(const UID& abstractSyntax, const char* const* uids, int count);
  // Sends alias's objects on the context proposed for existing: appends a copy
  // of that context (same ID) with abstract syntax alias to the request. 1 when
  // alias is there afterwards, 0 when existing was never proposed.
  virtual int AddAbstractSyntaxAlias(const UID& existing, const UID& alias);
  virtual int SetApplicationContext(const UID& uid);  // the request's application context name
  virtual int SetLocalTitle(const char* title);      // our title when we request (calling)
  virtual int SetRemoteTitle(const char* title);     // the peer's title when we request (called)
  // out receives 17 bytes: the acceptance's calling (local) or called
  // (remote) title and a NUL. Return 1.
  virtual int GetLocalTitle(char* out);
  virtual int GetRemoteTitle(char* out);
  // Number reported as "#Possible transfer syntaxes: %d" when no context can
  // be accepted: the entries of AcceptedTransferSyntaxes, 1 while it is
  // empty (implicit VR little endian is the only one accepted).
  virtual int PossibleTransferSyntaxCount();

  // Lookups over NegotiatedContexts, for the codecs.
  int GetTransferSyntaxUID(uint8_t pcid, UID& out) override;  // 0: no context with that ID
  uint8_t GetPCIDForTransferSyntax(UID& transferSyntax) override;  // first context using it, 0: none
  // From GetImplementationClassUID and GetImplementationVersionName. Returns 1.
  int GetImplementationIdentity(UID& classUID, UID& versionName) override;

  // ---- establishing and ending ----

  // Requester: proposes every abstract syntax of ProposedAbstractSyntaxes to
  // host:port, each on a context ID of its own. 1 when at least one context
  // was accepted; 0 when nothing or more than MaximumProposedContexts was
  // proposed, the connection failed, the peer rejected (see the AAssociateRJ
  // base) or accepted nothing (the connection is then closed).
  int Connect(const char* host, const char* port);
  // Acceptor: listens on port, accepts one connection and negotiates. 1 when
  // the association was accepted; otherwise the sockets are closed.
  int Listen(const char* port);
  // Acceptor on a listening socket: accepts connections until one
  // association is accepted (refused peers are closed) and returns the
  // listening handle for the next service; 0 when accepting failed.
  int AcceptOn(int listenSocket);
  // As AcceptOn(int) on a new listening socket on port; -1 when it cannot listen.
  int AcceptOn(const char* port);
  // Acceptor on a connection the caller accepted. 1 when the association was
  // accepted; otherwise the connection is closed.
  int AcceptConnection(int socket);
  // The same on a connection an acceptor handed on with its first PDU
  // already read: the socket and the bytes are taken out of connection, and
  // its Limits and Wake become this service's.
  int AcceptConnection(AcceptedConnection& connection);
  // Answers the request held in the AAssociateRQ base with an A-ASSOCIATE-RJ
  // (title or application context refused) or an A-ASSOCIATE-AC. 1 when the
  // AC accepts at least one context.
  int InterogateAAssociateRQ();
  // Releases a connected association (A-RELEASE-RQ, waits for the reply up
  // to Limits.ReleaseSeconds and Link's time-out) and closes Link. Without a
  // reply in time it aborts (service user). Always 1.
  int Close();
  // As Close, waiting at most limitSeconds for the reply (0: as Close).
  int Release(int limitSeconds);
  // Seconds this end waits for the peer's next message: Limits.IdleSeconds
  // on an association it accepted, else Link's receive time-out; -1 when
  // that is 0 (no limit).
  int IdleSeconds() const;

  int ClearAbstractSyntaxes();  // empties ProposedAbstractSyntaxes; 1
  // Requester: the next Connect's request proposes that this end take the
  // roles scu and scp (1: may act so) for abstractSyntax, in a role
  // selection item of its own; a second call for the same abstract syntax
  // replaces the first. A C-GET user proposes scu 0, scp 1 for each storage
  // class it takes images of. Returns 1.
  int ProposeRole(const UID& abstractSyntax, uint8_t scu, uint8_t scp);
  void ClearRoles();  // no role selection is proposed any more
  std::vector<RoleSelection> ProposedRoles;  // what ProposeRole gathered, in order
  // The roles the requester of the current association holds for
  // abstractSyntax, on either end: what the acceptance granted of what the
  // request proposed, else the default (scu 1, scp 0). 1 when a role
  // selection was answered for it, 0 when the default holds.
  int RequesterRoles(const UID& abstractSyntax, int& scu, int& scp);
  // ID of an accepted context proposed for abstractSyntax and negotiated
  // with transferSyntax, 0 when none.
  uint8_t GetAcceptedPCID(const UID& abstractSyntax, const UID& transferSyntax);
  // The accepted context of abstractSyntax whose transfer syntax comes first
  // in our order of preference (TransferSyntaxPreference), 0 when none: the
  // context a message of that abstract syntax is written on.
  uint8_t GetPreferredPCID(const UID& abstractSyntax);
  // The accepted context of abstractSyntax whose syntax carries dataSet as
  // it is (CanCarry): of those, the one whose syntax comes first in the
  // table, so native data go in the first native syntax accepted and
  // fragments only on a context of the syntax they came in. 0 when none can.
  // With KeepOwnSyntax set, an accepted context of the syntax the data set
  // names in its (0002,0010) comes before all others: a file goes as it is
  // whenever the peer takes its syntax. A data set and its command set go
  // on this context.
  uint8_t GetPCIDForDataSet(const UID& abstractSyntax, DICOMObject* dataSet);
  int KeepOwnSyntax = 0;  // see GetPCIDForDataSet; 0 (the default): the table's order alone
  // 1 when the request proposed abstractSyntax and that context was accepted.
  int IsAbstractSyntaxAccepted(const UID& abstractSyntax);

  // ---- message transfer ----

  // Sends a command set (implicit VR little endian) or a data set on the
  // context of abstractSyntax. The object is drained. 1 on success (also when
  // it encodes to nothing: no PDU is sent); 0 when abstractSyntax was not
  // proposed or has no accepted context (nothing is sent).
  int Write(DICOMCommandObject* command, const UID& abstractSyntax);
  int Write(DICOMDataObject* data, const UID& abstractSyntax);
  // The same on the accepted context presentationContextID: how a response
  // goes back on the context of its request (CommandContextID), whatever
  // other contexts carry the same abstract syntax. 0 when no accepted
  // context has that ID (nothing is sent).
  int Write(DICOMCommandObject* command, uint8_t presentationContextID);
  int Write(DICOMDataObject* data, uint8_t presentationContextID);
  // Receives the next whole message into target. 0 when the association
  // ended: a release request is answered (Link stays open), a release reply or
  // abort closes Link, and anything else is answered with an A-ABORT and
  // closes Link: another PDU, a broken connection, a malformed PDV, a PDU
  // longer than MaximumLengthAdvertised, fragments of one message on
  // different contexts or of both kinds, a command set past CommandSetLimit,
  // a context not accepted, a message out of DIMSE order (a command set where
  // its data set belongs, a data set not announced or on another context
  // than its command set), a message of the other kind than target (a
  // DICOMCommandObject or DICOMDataObject; a plain DICOMObject takes either),
  // or a command set that does not decode. The one 0 that leaves the
  // association up is a data set that arrived whole and does not decode:
  // DecodeFailed is then 1, so that its request can still be answered.
  int Read(DICOMObject* target);
  int DecodeFailed = 0;  // 1 when the last Read returned 0 for an undecodable data set only
  // 1 when the last Read returned 0 because the peer took longer than a
  // time-out allows (Link's receive time-out, or a limit of Limits); the
  // A-ABORT that follows leaves it set, where Link.TimedOut is the send's.
  int ReadTimedOut = 0;
  // Where the messages Read returned came from. A peer may propose one
  // abstract syntax on several contexts (one per transfer syntax); the
  // answer to a request belongs on the context the request came on.
  uint8_t ReceivedContextID = 0;  // context ID of the last message Read returned, 0 before any
  int ReceivedCommand = 0;        // 1 when that message was a command set, 0 for a data set
  uint8_t CommandContextID = 0;   // context ID of the last command set Read returned, 0 before any
  int DataSetExpected = 0;        // 1 when that command set announced a data set not yet read
  // ID of the first context of the request for abstractSyntax, 0 when none.
  uint8_t GetPresentationContextID(const UID& abstractSyntax);
  // 1 when something from the peer waits to be read: bytes already buffered
  // here, the rest of a P-DATA-TF PDU, or data on the connection, where the
  // socket alone would show nothing of the first two. Never waits.
  int IncomingWaiting();

  // Relays the data set that the command set Read returned last announced
  // (DataSetExpected) to target, on target's accepted context
  // targetContext, fragment by fragment as its PDUs arrive: nothing is
  // decoded or gathered, and every PDU sent keeps to target's
  // PeerMaximumLength. For a data set that goes on unchanged in the syntax
  // it came in. This side is held to what Read holds a data set to (its
  // context, data fragments only, OwnMaximumLength, the data-set bound);
  // whatever ends it there is answered as Read answers it.
  enum ForwardResult { ForwardSourceEnded = 0, ForwardDone = 1, ForwardTargetFailed = 2 };
  int ForwardDataSet(PDU_Service& target, uint8_t targetContext);

  // Ends the association at once: sends an A-ABORT with source and reason
  // (AbortSource..., AbortReason...: service user 0 when we end it by
  // choice, service provider 2 when the peer broke the protocol) and closes
  // Link. Returns 0.
  int Abort(uint8_t source = AbortSourceServiceUser, uint8_t reason = AbortReasonNotSpecified);

 protected:
  // Reads the A-ASSOCIATE-RQ that opens a connection into the AAssociateRQ
  // base. 0 only when the connection failed inside it; a request whose item
  // lengths do not add up is still answered from what was read.
  int ReadAssociateRequest();
  // Forgets the P-DATA state of a previous association.
  void ResetTransfer();
  // Fills the transfer syntaxes of context, proposed for entry position of
  // ProposedAbstractSyntaxes: its list in ProposedTransferSyntaxes, else
  // AddTransferSyntaxes. Returns 1.
  int ProposeTransferSyntaxes(uint32_t position, PresentationContext& context);
  void AlignSyntaxLists();
  // Between HoldSends and SendHeld, SendRaw gathers the bytes instead of
  // sending them, so an association PDU that its items flush piece by piece
  // leaves in one send. The bytes and their order are the same.
  void HoldSends();
  void SendHeld();
  // Acceptor: answers the request's role selection items into the
  // acceptance's user information through AcceptRole.
  void AnswerRoles();
  // Starts the limits on an association: acceptor says whether this end accepted it.
  void StartLimits(int acceptor);

 private:
  // How long each read from Link may wait, by what the association waits for.
  AssociationClock Clock;
  int Accepted = 0;  // 1 while the association is one this service accepted
  // Sends on Link; a send that ran out of time (or was cut short by Wake)
  // closes Link, since the peer can take nothing more, not even an A-ABORT.
  int SendToLink(const unsigned char* data, uint32_t count);
  // Reports at level 3 what ran out when a read from Link ended empty.
  void ReportExpiry(AssociationClock::Expiry expiry);
  // 1 when a message of that kind on that context may come next (DIMSE
  // order) and is of the kind target asks for.
  int MessageInOrder(DICOMObject* target, int command, uint8_t pcid);
  // ForwardDataSet met a PDU of type other than P-DATA-TF.
  int EndForwardOnPDU(uint8_t type);

  int SendsHeld = 0;
  uint8_t* HeldBytes = nullptr;
  uint32_t HeldCount = 0;
  uint32_t HeldCapacity = 0;
};

}  // namespace dimsekit
