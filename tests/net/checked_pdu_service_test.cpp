// CheckedPDU_Service: configuration lines and a request in, the acceptor's
// answer out. The request is placed in the service as if it had just been
// read, and the answer's bytes are captured where they would go on the wire.
#include <dimsekit/net/checked_pdu_service.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_peer.h"
#include "tests/support/pdu_bytes.h"
#include "tests/support/process.h"
#include <dimsekit/model/error_report.h>
#include <dimsekit/net/socket.h>

namespace dimsekit {

namespace {

// Checks how an association acceptor's configuration file decides which requests it takes, down to
// the exact refusal bytes and each context's answer. Most tests write a file, construct a service
// that reads it at once, place a request in its fields, and compare the result, captured bytes and
// captured reports. The last test runs real connections over loopback instead, with the acceptor
// on its own thread. Reports reach the running test through one process-wide pointer guarded by
// the mutex, which the fixture sets before each test and clears after it.
std::mutex ReportsLock;
// Null between tests. While a test runs it points to the fixture's reports_, so the vector must
// outlive any report that can still arrive.
std::vector<std::string>* CapturedReports = nullptr;

// Expands the message with one int as its only argument, then stores it as level, colon, text,
// such as "4: #Possible transfer syntaxes: 1". A percent sign meant as text must therefore arrive
// already doubled, or snprintf would take it for a conversion. Text beyond 1023 characters is cut.
void CaptureReport(int level, const char* format, int value) {
  char text[1024];
  std::snprintf(text, sizeof text, format, value);
  std::lock_guard<std::mutex> hold(ReportsLock);
  if (CapturedReports) CapturedReports->push_back(std::to_string(level) + ": " + text);
}

// The service under test, with its sending side captured instead of a socket.
class CapturingService : public CheckedPDU_Service {
 public:
  // Grows with each send and is not cleared by Negotiate, so a second negotiation on the same
  // service would show its answer behind the first. The tests negotiate at most once per service.
  std::string Sent;
  explicit CapturingService(const char* fileName) : CheckedPDU_Service(fileName) {}
  // Returns 1 to report success, so the service carries on as if the peer had received the bytes.
  int SendRaw(const unsigned char* data, uint32_t count) override {
    Sent.append(reinterpret_cast<const char*>(data), count);
    return 1;
  }
};

// The syntaxes are kept in the order proposed, which matters: where several would do, the first
// acceptable one is expected in the answer.
struct ProposedContext {
  const char* AbstractSyntax;
  std::vector<const char*> TransferSyntaxes;
};

struct Request {
  const char* Calling;
  const char* Called;
  const char* ApplicationContextName;
  std::vector<ProposedContext> Contexts;
};

// Proposed where a context is wanted that the configuration's abstract syntax or transfer lines do
// not admit.
const char* const MRImage = "1.2.840.10008.5.1.4.1.1.4";

// The smallest useful request: one verification context with implicit little endian, so only the
// two titles can decide the outcome under most configurations.
Request Echo(const char* calling = "MYSCU", const char* called = "STORESCP") {
  return Request{calling, called, ApplicationContextUID, {{VerificationUID, {ImplicitLEUID}}}};
}

// One context's answer: result and accepted transfer syntax (empty when none).
struct Answer {
  // 0 is acceptance. The tables also expect 3 for an abstract syntax that is not listed and 4 for
  // a context with no usable transfer syntax.
  int Result;
  std::string TransferSyntax;
  bool operator==(const Answer& other) const { return Result == other.Result && TransferSyntax == other.TransferSyntax; }
};
// Lets a failed comparison of answer lists print readable values instead of raw object bytes.
std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << "{" << answer.Result << ", '" << answer.TransferSyntax << "'}";
}

struct Outcome {
  // What InterogateAAssociateRQ returned: 1 for an accepted association, 0 for a refused one.
  int Accepted = 0;
  std::string Sent;              // the answer PDU's bytes
  std::vector<Answer> Answers;   // per proposed context, for an A-ASSOCIATE-AC
  std::vector<std::string> Reports;
};

// Each test gets a new fixture object, hence its own directory and an empty report list. The error
// handler is process-wide, so it is swapped in and put back around every test.
class CheckedServiceTest : public ::testing::Test {
 protected:
  std::string directory_ = MakeTempDir("checked");
  std::vector<std::string> reports_;
  ErrorHandler previous_ = nullptr;

  void SetUp() override {
    CapturedReports = &reports_;
    // The pointer is set before the handler goes in, so the first report already has somewhere to
    // go.
    previous_ = SetErrorHandler(CaptureReport);
  }
  void TearDown() override {
    // The old handler returns first, then the pointer is cleared under the lock. A report still in
    // CaptureReport at that moment is either stored before the clearing or finds null and is
    // dropped, and never touches a destroyed vector.
    SetErrorHandler(previous_);
    std::lock_guard<std::mutex> hold(ReportsLock);
    CapturedReports = nullptr;
  }

  // Uses one fixed path per test, so a later call takes the place of the earlier file. That works
  // because a service reads its configuration when constructed or in InitializeFrom, not while
  // negotiating.
  std::string Configuration(const std::string& lines) {
    std::string path = directory_ + "/checked.cfg";
    WriteFile(path, lines);
    return path;
  }

  // Fills the request side of the service, naming AAssociateRQ explicitly because the service also
  // carries the accept and reject PDUs. Old contexts are cleared first, so the answers line up one
  // to one with request.Contexts.
  static void Place(CheckedPDU_Service& service, const Request& request) {
    service.AAssociateRQ::SetCallingAETitle(request.Calling);
    service.AAssociateRQ::SetCalledAETitle(request.Called);
    service.AAssociateRQ::ApplicationContext.Set(UID(request.ApplicationContextName));
    service.AAssociateRQ::ClearPresentationContexts();
    for (const ProposedContext& proposed : request.Contexts) {
      PresentationContext context{dimsekit::AbstractSyntax(UID(proposed.AbstractSyntax))};
      for (const char* uid : proposed.TransferSyntaxes) {
        TransferSyntax syntax{UID(uid)};
        context.AddTransferSyntax(syntax);
      }
      service.AAssociateRQ::AddPresentationContext(context);
    }
  }

  Outcome Negotiate(CapturingService& service, const Request& request) {
    // Drops whatever the constructor reported, leaving only the negotiation's reports in the
    // outcome. A test interested in configuration reports has to look at them before calling this.
    reports_.clear();
    Place(service, request);
    Outcome outcome;
    outcome.Accepted = service.InterogateAAssociateRQ();
    outcome.Sent = service.Sent;
    // A first byte of 02 marks an A-ASSOCIATE-AC and 03 an A-ASSOCIATE-RJ. Only the former has
    // context answers; they are read from the service's own accept items, not decoded from the
    // captured bytes.
    if (!outcome.Sent.empty() && outcome.Sent[0] == 0x02) {
      Array<PresentationContextAccept>& answers = service.AAssociateAC::AcceptContextItems;
      for (uint32_t i = 0; i < answers.GetSize(); ++i)
        outcome.Answers.push_back(
            Answer{answers.Get(i).Result, answers.Get(i).TransferItem.UID.GetBuffer()});
    }
    outcome.Reports = reports_;
    return outcome;
  }

  Outcome Run(const std::string& lines, const Request& request) {
    // The temporary path string lives until the constructor returns, which is long enough because
    // the file is read there.
    CapturingService service(Configuration(lines).c_str());
    return Negotiate(service, request);
  }
};

// Read as PDU type 03, a reserved byte, a four-byte length of 4, another reserved byte, result 1,
// source 1 and the reason. The three refusals differ only in that last byte: 3 for the calling
// title, 7 for the called title, 2 for the application context.
const char* const CallingRefused = "03 00 00 00 00 04 00 01 01 03";
const char* const CalledRefused = "03 00 00 00 00 04 00 01 01 07";
const char* const ContextRefused = "03 00 00 00 00 04 00 01 01 02";

// Configuration lines and a request, and whether the association is taken:
// rejected ones name the exact A-ASSOCIATE-RJ, accepted ones every answer.
struct Case {
  const char* Name;
  std::string Lines;
  Request Proposal;
  // Also selects which checks run: when it is set, Answers is not looked at.
  const char* Rejection;        // exact RJ bytes, or null when an AC is expected
  std::vector<Answer> Answers;  // for an AC
};

// Shows that a kind of line absent from the file restricts nothing, while one such line shuts out
// everything it does not list. With only a "me" line, for instance, any calling title passes but a
// called title other than STORESCP is refused.
TEST_F(CheckedServiceTest, ConfigurationDecidesEveryRequest) {
  // Several lengths aim at a reader that takes 254 characters at a time. '#' plus 253 dashes fills
  // exactly one such read, as does the 20-character "peer MYSCU RemoteAE " plus 234 x's, so the
  // "peer EVIL RemoteAE" behind them would look like a fresh line and admit EVIL. Answers can be
  // mixed: under the single transfer line, the CT context takes its second syntax with result 0
  // while the MR context gets 4, and the association is still accepted.
  const std::vector<Case> cases = {
      {"without transfer lines the first long-enough syntax is taken",
       "CT 1.2.840.10008.5.1.4.1.1.2 abstract\n",
       Request{"A", "B", ApplicationContextUID, {{CTImageStorageUID, {"1.2.3", ExplicitBEUID, ImplicitLEUID}}}},
       nullptr,
       {{0, ExplicitBEUID}}},
      {"called title matches its space-padded field", "me STORESCP LocalAE\n", Echo("MYSCU", "STORESCP"), nullptr,
       {{0, ImplicitLEUID}}},
      {"called title compares with case", "me storescp LocalAE\n", Echo("MYSCU", "STORESCP"), CalledRefused, {}},
      {"leading and trailing blanks are not part of a title", "peer MYSCU RemoteAE\nme STORESCP LocalAE\n",
       Echo("  MYSCU", " STORESCP  "), nullptr, {{0, ImplicitLEUID}}},
      {"a calling title keeps its inner space", "peer MY RemoteAE\n", Echo("MY AE", "X"), CallingRefused, {}},
      {"calling title not listed", "peer MY RemoteAE\n", Echo("OTHER", "X"), CallingRefused, {}},
      {"abstract in mixed case and sop both fill the list",
       "CT 1.2.840.10008.5.1.4.1.1.2 AbStRaCt\necho 1.2.840.10008.1.1 sop\n",
       Request{"A", "B", ApplicationContextUID, {{VerificationUID, {ImplicitLEUID}}, {CTImageStorageUID, {ImplicitLEUID}}, {MRImage, {ImplicitLEUID}}}},
       nullptr,
       {{0, ImplicitLEUID}, {0, ImplicitLEUID}, {3, ImplicitLEUID}}},
      {"a last line without a line end restricts", "me STORESCP LocalAE", Echo("MYSCU", "ANYONE"), CalledRefused,
       {}},
      {"a last line without a line end keeps its whole value", "me STORESCP LocalAE", Echo("MYSCU", "STORESCP"),
       nullptr, {{0, ImplicitLEUID}}},
      {"the same line with its line end restricts", "me STORESCP LocalAE\n", Echo("MYSCU", "ANYONE"), CalledRefused,
       {}},
      {"a line ending in CR LF is read", "me STORESCP LocalAE\r\n", Echo("MYSCU", "STORESCP"), nullptr,
       {{0, ImplicitLEUID}}},
      {"a comment line adds nothing", "#me ANYONE LocalAE\nme STORESCP LocalAE\n", Echo("MYSCU", "ANYONE"),
       CalledRefused, {}},
      {"a blank before # makes an entry", " #me ANYONE LocalAE\nme STORESCP LocalAE\n", Echo("MYSCU", "ANYONE"),
       nullptr, {{0, ImplicitLEUID}}},
      {"blank lines of spaces, tabs and CR LF are skipped", "\n  \t\n\r\nme STORESCP LocalAE\r\n",
       Echo("MYSCU", "ANYONE"), CalledRefused, {}},
      {"a comment of 254 characters hides the title after it",
       "peer MYSCU RemoteAE\n#" + std::string(253, '-') + "peer EVIL RemoteAE\n", Echo("EVIL", "X"), CallingRefused,
       {}},
      // The title starts a new 254-character read, as the old reader took lines.
      {"a comment longer than any buffer is one line",
       "peer MYSCU RemoteAE\n#" + std::string(254 * 4096 - 1, '-') + "peer EVIL RemoteAE\n", Echo("EVIL", "X"),
       CallingRefused, {}},
      {"an entry's ignored text is ignored to the end of its line",
       "peer MYSCU RemoteAE " + std::string(234, 'x') + "peer EVIL RemoteAE\n", Echo("EVIL", "X"), CallingRefused,
       {}},
      {"an entry with a long ignored text is used",
       "peer MYSCU RemoteAE " + std::string(234, 'x') + "peer EVIL RemoteAE\n", Echo("MYSCU", "X"), nullptr,
       {{0, ImplicitLEUID}}},
      {"application context refused", "ctx 1.2.840.10008.3.1.1.1 Application\n",
       Request{"A", "B", "1.2.3.4", {{VerificationUID, {ImplicitLEUID}}}}, ContextRefused, {}},
      {"transfer list restricts the syntaxes", "ele 1.2.840.10008.1.2.1 transfer\n",
       Request{"A", "B", ApplicationContextUID, {{CTImageStorageUID, {ImplicitLEUID, ExplicitLEUID}}, {MRImage, {ImplicitLEUID}}}}, nullptr,
       {{0, ExplicitLEUID}, {4, ""}}},
      {"fields of 63 characters make an entry",
       "me STORESCP LocalAE\n" + std::string(63, 'n') + " " + std::string(63, 'A') + " LocalAE\n",
       Echo("MYSCU", "STORESCP"), nullptr, {{0, ImplicitLEUID}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Outcome outcome = Run(c.Lines, c.Proposal);
    if (c.Rejection) {
      EXPECT_EQ(outcome.Accepted, 0);
      EXPECT_EQ(ToHex(BytesOf(outcome.Sent)), c.Rejection);
    } else {
      EXPECT_EQ(outcome.Accepted, 1);
      // Stops the whole test, not just this case, so the remaining cases do not run after an empty
      // answer.
      ASSERT_FALSE(outcome.Sent.empty());
      EXPECT_EQ(outcome.Sent[0], 0x02);
      EXPECT_EQ(outcome.Answers, c.Answers);
    }
  }
}

// The first field of a line lands in Names and the second in Values at the same index. Keywords
// match in any case, as SOP, TRANSFER and remoteae show, and both "abstract" and "SOP" lines go to
// the abstract syntax list.
TEST_F(CheckedServiceTest, ListsHoldValuesAndNamesInFileOrder) {
  CapturingService service(Configuration("CT 1.2.840.10008.5.1.4.1.1.2 abstract\n"
                                         "echo 1.2.840.10008.1.1 SOP\n"
                                         "#x 1.2.3 abstract\n"
                                         "ile 1.2.840.10008.1.2 TRANSFER\n"
                                         "me STORESCP LocalAE extra words are ignored\n"
                                         "peer MYSCU remoteae\n"
                                         "ctx 1.2.840.10008.3.1.1.1 Application\n")
                               .c_str());
  EXPECT_EQ(service.ConfigurationRead, 1);
  ASSERT_EQ(service.AbstractSyntaxList.Count, 2);
  EXPECT_STREQ(service.AbstractSyntaxList.Values[0], CTImageStorageUID);
  EXPECT_STREQ(service.AbstractSyntaxList.Names[0], "CT");
  EXPECT_STREQ(service.AbstractSyntaxList.Values[1], VerificationUID);
  // The slot after the last value is null, so the array can also be walked without Count. It shows
  // too that the '#x' line was not added.
  EXPECT_EQ(service.AbstractSyntaxList.Values[2], nullptr);
  ASSERT_EQ(service.TransferSyntaxList.Count, 1);
  EXPECT_STREQ(service.TransferSyntaxList.Names[0], "ile");
  ASSERT_EQ(service.LocalAEList.Count, 1);
  EXPECT_STREQ(service.LocalAEList.Values[0], "STORESCP");
  ASSERT_EQ(service.RemoteAEList.Count, 1);
  ASSERT_EQ(service.ApplicationContextList.Count, 1);
  EXPECT_EQ(service.PossibleTransferSyntaxCount(), 1);

  // Reading again starts from empty lists; releasing empties them.
  EXPECT_EQ(service.InitializeFrom(Configuration("me A LocalAE\n").c_str()), 1);
  EXPECT_EQ(service.AbstractSyntaxList.Count, 0);
  EXPECT_EQ(service.LocalAEList.Count, 1);
  // Values must return to null along with a zero Count, so no pointer to released entries stays
  // behind.
  EXPECT_EQ(service.ReleaseLists(), 1);
  EXPECT_EQ(service.LocalAEList.Count, 0);
  EXPECT_EQ(service.LocalAEList.Values, nullptr);
}

// The search stops at the first match: explicit little endian is tried against entries 0 and 1,
// and the third line yields no report.
TEST_F(CheckedServiceTest, TransferTestsAreReportedUpToTheMatchingEntry) {
  Outcome outcome = Run("ile 1.2.840.10008.1.2 transfer\nele 1.2.840.10008.1.2.1 transfer\n"
                        "ebe 1.2.840.10008.1.2.2 transfer\n",
                        Request{"A", "B", ApplicationContextUID, {{CTImageStorageUID, {ExplicitLEUID}}}});
  EXPECT_EQ(outcome.Accepted, 1);
  EXPECT_EQ(outcome.Answers, (std::vector<Answer>{{0, ExplicitLEUID}}));
  EXPECT_EQ(outcome.Reports,
            (std::vector<std::string>{
                "3: Testing transfer: '1.2.840.10008.1.2.1' against list #0 = '1.2.840.10008.1.2'",
                "3: Testing transfer: '1.2.840.10008.1.2.1' against list #1 = '1.2.840.10008.1.2.1'"}));
}

// The peer chooses this text and it ends up inside a printf-style message. If its percent signs
// were not doubled on the way, CaptureReport's snprintf would act on %s and %n with arguments that
// do not exist.
TEST_F(CheckedServiceTest, PercentInAProposedSyntaxIsReportedAsText) {
  Outcome outcome = Run("ile 1.2.840.10008.1.2 transfer\n",
                        Request{"A", "B", ApplicationContextUID, {{CTImageStorageUID, {"1.2.840.10008.%s%n%d"}}}});
  EXPECT_EQ(outcome.Accepted, 0);
  ASSERT_GE(outcome.Reports.size(), 1u);
  EXPECT_EQ(outcome.Reports[0], "3: Testing transfer: '1.2.840.10008.%s%n%d' against list #0 = '1.2.840.10008.1.2'");
  // No context fits: the refusal counts the configured transfer syntaxes.
  EXPECT_EQ(outcome.Reports.back(), "4: #Possible transfer syntaxes: 1");
}

TEST_F(CheckedServiceTest, UnreadableConfigurationRefusesEveryone) {
  // The percent sign is deliberate: "%-f" inside "100%-file" is a valid conversion, so the name
  // only comes through intact if it is escaped in the report.
  std::string missing = directory_ + "/no-such-100%-file.cfg";
  for (const char* name : {missing.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name ? name : "null name");
    reports_.clear();
    CapturingService service(name);
    EXPECT_EQ(service.ConfigurationRead, 0);
    // The report comes from the constructor, so it is checked before Negotiate clears the list.
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].substr(0, 3), "3: ");
    EXPECT_NE(reports_[0].find(name ? missing : std::string("(null)")), std::string::npos) << reports_[0];

    Outcome outcome = Negotiate(service, Echo());
    EXPECT_EQ(outcome.Accepted, 0);
    EXPECT_EQ(ToHex(BytesOf(outcome.Sent)), CallingRefused);
  }
}

// A configuration the service cannot use whole, and the one report that says
// why; "{}" in the message stands for the file's path.
struct BadFile {
  const char* Name;
  std::string Lines;  // written to a file of the test, unless Path names one
  std::string Path;
  // The complete expected text after the "3: " level prefix, including the number of the offending
  // line where there is one.
  const char* Message;
};

// Replaces the first "{}", two characters long. The message must contain one, since otherwise find
// yields npos and replace throws.
std::string WithPath(const char* message, const std::string& path) {
  std::string text = message;
  return text.replace(text.find("{}"), 2, path);
}

const char* const NotReadable = "Cannot read association configuration file '{}'; every association is refused";

// One unusable line discards the whole file, including its good lines. Skipping just the bad line
// would loosen the rules: without the misspelt "me STORESCP LocalEA" no called title would be
// listed, and every one would pass.
TEST_F(CheckedServiceTest, AConfigurationNotUsableWholeRefusesEveryAssociation) {
  const std::string directory = directory_ + "/directory.cfg";
  ASSERT_EQ(0, ::mkdir(directory.c_str(), 0700));
  const std::string locked = directory_ + "/locked.cfg";
  ASSERT_TRUE(WriteFile(locked, "peer MYSCU RemoteAE\n"));
  ASSERT_EQ(0, ::chmod(locked.c_str(), 0));
  const std::string longComment = "#" + std::string(1 << 20, '-') + "\n";
  const std::vector<BadFile> files = {
      {"a directory", "", directory, NotReadable},
      {"a device", "", "/dev/null", NotReadable},
      {"a file that may not be read", "", locked, NotReadable},
      {"a read that fails", "", "/proc/self/mem",
       "Cannot read association configuration file '{}' at line 1; every association is refused"},
      {"a misspelt keyword, the only one of its kind", "peer MYSCU RemoteAE\nme STORESCP LocalEA\n", "",
       "Cannot use association configuration file '{}' at line 2: unknown keyword 'LocalEA'; every association is "
       "refused"},
      {"two fields", "peer MYSCU RemoteAE\nSTORESCP LocalAE\n", "",
       "Cannot use association configuration file '{}' at line 2: fewer than three fields; every association is "
       "refused"},
      {"a last line without a line end that is no entry", "peer MYSCU RemoteAE\nme STORESCP", "",
       "Cannot use association configuration file '{}' at line 2: fewer than three fields; every association is "
       "refused"},
      {"a value of 64 characters", "peer MYSCU RemoteAE\nme " + std::string(64, 'A') + " LocalAE\n", "",
       "Cannot use association configuration file '{}' at line 2: a field longer than 63 characters; every "
       "association is refused"},
      {"a name of 64 characters", std::string(64, 'n') + " STORESCP LocalAE\n", "",
       "Cannot use association configuration file '{}' at line 1: a field longer than 63 characters; every "
       "association is refused"},
      {"a keyword of 64 characters", "me STORESCP LocalAE" + std::string(57, 'x') + "\n", "",
       "Cannot use association configuration file '{}' at line 1: a field longer than 63 characters; every "
       "association is refused"},
      {"a NUL character", std::string("peer MYSCU RemoteAE\n") + '\0' + "me ANYONE LocalAE\n", "",
       "Cannot use association configuration file '{}' at line 2: a NUL character; every association is refused"},
      {"a '#' after blanks starts no comment", "peer MYSCU RemoteAE\n  # the archive\n", "",
       "Cannot use association configuration file '{}' at line 2: unknown keyword 'archive'; every association is "
       "refused"},
      {"a bad line after a comment longer than any buffer", longComment + "me STORESCP LocalEA\n", "",
       "Cannot use association configuration file '{}' at line 2: unknown keyword 'LocalEA'; every association is "
       "refused"},
  };
  for (const BadFile& file : files) {
    SCOPED_TRACE(file.Name);
    // Permissions do not hold back the superuser.
    if (file.Path == locked && ::access(locked.c_str(), R_OK) == 0) continue;
    const std::string path = file.Path.empty() ? Configuration(file.Lines) : file.Path;
    // Cleared before construction, because the exact comparison below allows only the one report
    // made while reading this file.
    reports_.clear();
    CapturingService service(path.c_str());
    EXPECT_EQ(service.ConfigurationRead, 0);
    EXPECT_EQ(reports_, (std::vector<std::string>{"3: " + WithPath(file.Message, path)}));
    // Entries read before the bad line must be gone as well. Empty lists alone would admit
    // everybody, so the refusal that follows has to come from the failed read itself.
    for (const CheckedList* list : {&service.AbstractSyntaxList, &service.TransferSyntaxList,
                                    &service.ApplicationContextList, &service.RemoteAEList, &service.LocalAEList}) {
      EXPECT_EQ(list->Count, 0);
      EXPECT_EQ(list->Values, nullptr);
    }
    // The peer every readable line of these files would let in is refused too.
    Outcome outcome = Negotiate(service, Echo("MYSCU", "STORESCP"));
    EXPECT_EQ(outcome.Accepted, 0);
    EXPECT_EQ(ToHex(BytesOf(outcome.Sent)), CallingRefused);
  }
}

// Bounds each wait in the loopback test, so a side that never answers ends in a failed expectation
// rather than a hang at join.
const int WaitSeconds = 5;

// Serves one connection on listenHandle with a fresh CheckedPDU_Service
// reading configuration, as an acceptor re-reading its file for each
// association does. AcceptConnection's result, or -1 when nobody connected
// in time. An accepted association is held until the requester releases it.
int ServeOne(int listenHandle, const std::string& configuration) {
  pollfd waiting{listenHandle, POLLIN, 0};
  // Waits up to 5 * 1000 milliseconds for a connection, so Accept is only called once one is
  // pending.
  if (::poll(&waiting, 1, WaitSeconds * 1000) <= 0) return -1;
  Socket server;
  // Borrows the caller's handle for this one Accept. It is detached again at the end because the
  // next round listens on the same handle.
  server.ListenSocket = listenHandle;
  server.ListenActive = 1;
  // Also stays -1 when Accept fails, which keeps that apart from 0, a refused association.
  int accepted = -1;
  if (server.Accept()) {
    CheckedPDU_Service service(configuration.c_str());
    // Set before AcceptConnection, which has to receive the peer's request and would otherwise
    // wait without this limit.
    service.Link.SetReceiveTimeout(WaitSeconds);
    accepted = service.AcceptConnection(server.TakeDataSocket());
    if (accepted) {
      DICOMCommandObject release;
      // Waits for the requester's release, so the link is not closed while the requester still
      // holds the association.
      service.Read(&release);
    }
    service.Link.Close();
  }
  server.ListenSocket = 0;  // the handle stays the caller's
  server.ListenActive = 0;
  return accepted;
}

// All rounds share one listener, so the final success also shows that three refusals left it
// usable. The last two read the same file and differ only in the calling title.
TEST_F(CheckedServiceTest, AfterRefusedAssociationsAGoodConfigurationServesAGoodPeer) {
  LoopbackPeer listener;
  // Listening starts before any acceptor thread does, so a requester that connects early waits in
  // the queue instead of being turned away.
  const int port = listener.Listen();
  ASSERT_NE(0, port);
  const std::string misspelt = directory_ + "/misspelt.cfg";
  ASSERT_TRUE(WriteFile(misspelt, "peer MYSCU RemoteAE\nme STORESCP LocalEA\n"));
  const std::string good = directory_ + "/good.cfg";
  ASSERT_TRUE(WriteFile(good, "peer MYSCU RemoteAE\n#" + std::string(253, '-') + "peer EVIL RemoteAE\n"
                              "me STORESCP LocalAE"));
  struct Round {
    const char* Name;
    std::string Configuration;
    const char* Calling;
    int Accepted;
  };
  const std::vector<Round> rounds = {
      {"a directory for a file", directory_, "MYSCU", 0},
      {"a misspelt keyword", misspelt, "MYSCU", 0},
      {"a title hidden in a long comment", good, "EVIL", 0},
      {"a good configuration and a good peer", good, "MYSCU", 1},
  };
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.Name);
    // -2 means the acceptor never stored a result. The thread writes it and this one reads it only
    // after join, so it needs no lock.
    int served = -2;
    // The lambda holds references to this iteration's variables, so the thread must be joined
    // before the iteration ends. An ASSERT placed between here and the join would return with the
    // thread still joinable, which terminates the program.
    std::thread acceptor([&] { served = ServeOne(listener.ListenHandle(), round.Configuration); });
    PDU_Service requester;
    requester.Link.SetReceiveTimeout(WaitSeconds);
    requester.SetApplicationContext(UID(ApplicationContextUID));
    requester.SetLocalTitle(round.Calling);
    requester.SetRemoteTitle("STORESCP");
    requester.AddAbstractSyntax(UID(VerificationUID));
    const int connected = requester.Connect("127.0.0.1", std::to_string(port).c_str());
    // Sends the release the acceptor is waiting for in Read, so it has to come before the join.
    // After a refusal there is no association to release.
    if (connected) requester.Close();
    acceptor.join();
    EXPECT_EQ(connected, round.Accepted);
    EXPECT_EQ(served, round.Accepted);
    if (!round.Accepted) {
      // The same result, source and reason as the last three bytes of CallingRefused, this time as
      // decoded by a requester from a real connection.
      EXPECT_EQ(requester.AAssociateRJ::Result, 1);
      EXPECT_EQ(requester.AAssociateRJ::Source, 1);
      EXPECT_EQ(requester.AAssociateRJ::Reason, 3) << "calling AE title not recognized";
    }
  }
}

}  // namespace

}  // namespace dimsekit
