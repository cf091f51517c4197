// CheckedPDU_Service: configuration lines and a request in, the acceptor's
// answer out. The request is placed in the service as if it had just been
// read, and the answer's bytes are captured where they would go on the wire.
#include "toolkit/net/checked_pdu_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "toolkit/model/error_report.h"

namespace {

std::mutex ReportsLock;
std::vector<std::string>* CapturedReports = nullptr;

void CaptureReport(int level, const char* format, int value) {
  char text[1024];
  std::snprintf(text, sizeof text, format, value);
  std::lock_guard<std::mutex> hold(ReportsLock);
  if (CapturedReports) CapturedReports->push_back(std::to_string(level) + ": " + text);
}

// The service under test, with its sending side captured instead of a socket.
class CapturingService : public CheckedPDU_Service {
 public:
  std::string Sent;
  explicit CapturingService(const char* fileName) : CheckedPDU_Service(fileName) {}
  int SendRaw(const unsigned char* data, uint32_t count) override {
    Sent.append(reinterpret_cast<const char*>(data), count);
    return 1;
  }
};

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

const char* const Verification = "1.2.840.10008.1.1";
const char* const CTImage = "1.2.840.10008.5.1.4.1.1.2";
const char* const MRImage = "1.2.840.10008.5.1.4.1.1.4";
const char* const ImplicitLE = "1.2.840.10008.1.2";
const char* const ExplicitLE = "1.2.840.10008.1.2.1";
const char* const ExplicitBE = "1.2.840.10008.1.2.2";
const char* const StandardContext = "1.2.840.10008.3.1.1.1";

Request Echo(const char* calling = "MYSCU", const char* called = "STORESCP") {
  return Request{calling, called, StandardContext, {{Verification, {ImplicitLE}}}};
}

// One context's answer: result and accepted transfer syntax (empty when none).
struct Answer {
  int Result;
  std::string TransferSyntax;
  bool operator==(const Answer& other) const { return Result == other.Result && TransferSyntax == other.TransferSyntax; }
};
std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << "{" << answer.Result << ", '" << answer.TransferSyntax << "'}";
}

struct Outcome {
  int Accepted = 0;
  std::string Sent;              // the answer PDU's bytes
  std::vector<Answer> Answers;   // per proposed context, for an A-ASSOCIATE-AC
  std::vector<std::string> Reports;
};

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[4];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, out.empty() ? "%02x" : " %02x", c);
    out += two;
  }
  return out;
}

class CheckedServiceTest : public ::testing::Test {
 protected:
  std::string directory_ = MakeTempDir("checked");
  std::vector<std::string> reports_;
  ErrorHandler previous_ = nullptr;

  void SetUp() override {
    CapturedReports = &reports_;
    previous_ = SetErrorHandler(CaptureReport);
  }
  void TearDown() override {
    SetErrorHandler(previous_);
    std::lock_guard<std::mutex> hold(ReportsLock);
    CapturedReports = nullptr;
  }

  std::string Configuration(const std::string& lines) {
    std::string path = directory_ + "/checked.cfg";
    WriteFile(path, lines);
    return path;
  }

  static void Place(CheckedPDU_Service& service, const Request& request) {
    service.AAssociateRQ::SetCallingAETitle(request.Calling);
    service.AAssociateRQ::SetCalledAETitle(request.Called);
    service.AAssociateRQ::ApplicationContext.Set(UID(request.ApplicationContextName));
    service.AAssociateRQ::ClearPresentationContexts();
    for (const ProposedContext& proposed : request.Contexts) {
      PresentationContext context{::AbstractSyntax(UID(proposed.AbstractSyntax))};
      for (const char* uid : proposed.TransferSyntaxes) {
        TransferSyntax syntax{UID(uid)};
        context.AddTransferSyntax(syntax);
      }
      service.AAssociateRQ::AddPresentationContext(context);
    }
  }

  Outcome Negotiate(CapturingService& service, const Request& request) {
    reports_.clear();
    Place(service, request);
    Outcome outcome;
    outcome.Accepted = service.InterogateAAssociateRQ();
    outcome.Sent = service.Sent;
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
    CapturingService service(Configuration(lines).c_str());
    return Negotiate(service, request);
  }
};

const char* const CallingRefused = "03 00 00 00 00 04 00 01 01 03";
const char* const CalledRefused = "03 00 00 00 00 04 00 01 01 07";
const char* const ContextRefused = "03 00 00 00 00 04 00 01 01 02";

// Configuration lines and a request, and whether the association is taken:
// rejected ones name the exact A-ASSOCIATE-RJ, accepted ones every answer.
struct Case {
  const char* Name;
  std::string Lines;
  Request Proposal;
  const char* Rejection;        // exact RJ bytes, or null when an AC is expected
  std::vector<Answer> Answers;  // for an AC
};

TEST_F(CheckedServiceTest, ConfigurationDecidesEveryRequest) {
  const std::vector<Case> cases = {
      {"without transfer lines the first long-enough syntax is taken",
       "CT 1.2.840.10008.5.1.4.1.1.2 abstract\n",
       Request{"A", "B", StandardContext, {{CTImage, {"1.2.3", ExplicitBE, ImplicitLE}}}},
       nullptr,
       {{0, ExplicitBE}}},
      {"called title matches its space-padded field", "me STORESCP LocalAE\n", Echo("MYSCU", "STORESCP"), nullptr,
       {{0, ImplicitLE}}},
      {"called title compares with case", "me storescp LocalAE\n", Echo("MYSCU", "STORESCP"), CalledRefused, {}},
      {"calling title is cut at its first space", "peer MY RemoteAE\n", Echo("MY AE", "X"), nullptr,
       {{0, ImplicitLE}}},
      {"calling title not listed", "peer MY RemoteAE\n", Echo("OTHER", "X"), CallingRefused, {}},
      {"abstract in mixed case and sop both fill the list",
       "CT 1.2.840.10008.5.1.4.1.1.2 AbStRaCt\necho 1.2.840.10008.1.1 sop\n",
       Request{"A", "B", StandardContext, {{Verification, {ImplicitLE}}, {CTImage, {ImplicitLE}}, {MRImage, {ImplicitLE}}}},
       nullptr,
       {{0, ImplicitLE}, {0, ImplicitLE}, {3, ImplicitLE}}},
      {"last line without a line end adds nothing", "me STORESCP LocalAE", Echo("MYSCU", "ANYONE"), nullptr,
       {{0, ImplicitLE}}},
      {"the same line with its line end restricts", "me STORESCP LocalAE\n", Echo("MYSCU", "ANYONE"), CalledRefused,
       {}},
      {"a line ending in CR LF is read", "me STORESCP LocalAE\r\n", Echo("MYSCU", "STORESCP"), nullptr,
       {{0, ImplicitLE}}},
      {"a comment line adds nothing", "#me ANYONE LocalAE\nme STORESCP LocalAE\n", Echo("MYSCU", "ANYONE"),
       CalledRefused, {}},
      {"a blank before # makes an entry", " #me ANYONE LocalAE\nme STORESCP LocalAE\n", Echo("MYSCU", "ANYONE"),
       nullptr, {{0, ImplicitLE}}},
      {"two fields are not an entry", "STORESCP LocalAE\nme OTHER LocalAE\n", Echo("MYSCU", "STORESCP"),
       CalledRefused, {}},
      {"unknown keyword is ignored", "me OTHER CalledAE\n", Echo("MYSCU", "STORESCP"), nullptr, {{0, ImplicitLE}}},
      {"application context refused", "ctx 1.2.840.10008.3.1.1.1 Application\n",
       Request{"A", "B", "1.2.3.4", {{Verification, {ImplicitLE}}}}, ContextRefused, {}},
      {"transfer list restricts the syntaxes", "ele 1.2.840.10008.1.2.1 transfer\n",
       Request{"A", "B", StandardContext, {{CTImage, {ImplicitLE, ExplicitLE}}, {MRImage, {ImplicitLE}}}}, nullptr,
       {{0, ExplicitLE}, {4, ""}}},
      {"a value over 63 characters skips its line",
       "me STORESCP LocalAE\nlong " + std::string(64, 'A') + " LocalAE\n", Echo("MYSCU", "STORESCP"), nullptr,
       {{0, ImplicitLE}}},
      {"a name over 63 characters skips its line", std::string(64, 'n') + " OTHER LocalAE\nme STORESCP LocalAE\n",
       Echo("MYSCU", "OTHER"), CalledRefused, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Outcome outcome = Run(c.Lines, c.Proposal);
    if (c.Rejection) {
      EXPECT_EQ(outcome.Accepted, 0);
      EXPECT_EQ(Hex(outcome.Sent), c.Rejection);
    } else {
      EXPECT_EQ(outcome.Accepted, 1);
      ASSERT_FALSE(outcome.Sent.empty());
      EXPECT_EQ(outcome.Sent[0], 0x02);
      EXPECT_EQ(outcome.Answers, c.Answers);
    }
  }
}

TEST_F(CheckedServiceTest, ListsHoldValuesAndNamesInFileOrder) {
  CapturingService service(Configuration("CT 1.2.840.10008.5.1.4.1.1.2 abstract\n"
                                         "echo 1.2.840.10008.1.1 SOP\n"
                                         "#x 1.2.3 abstract\n"
                                         "ile 1.2.840.10008.1.2 TRANSFER\n"
                                         "me STORESCP LocalAE extra words are ignored\n"
                                         "peer MYSCU remoteae\n"
                                         "ctx 1.2.840.10008.3.1.1.1 Application\n"
                                         "1.2.840.10008.1.1 sop\n")
                               .c_str());
  EXPECT_EQ(service.ConfigurationRead, 1);
  ASSERT_EQ(service.AbstractSyntaxList.Count, 2);
  EXPECT_STREQ(service.AbstractSyntaxList.Values[0], CTImage);
  EXPECT_STREQ(service.AbstractSyntaxList.Names[0], "CT");
  EXPECT_STREQ(service.AbstractSyntaxList.Values[1], Verification);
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
  EXPECT_EQ(service.ReleaseLists(), 1);
  EXPECT_EQ(service.LocalAEList.Count, 0);
  EXPECT_EQ(service.LocalAEList.Values, nullptr);
}

TEST_F(CheckedServiceTest, TransferTestsAreReportedUpToTheMatchingEntry) {
  Outcome outcome = Run("ile 1.2.840.10008.1.2 transfer\nele 1.2.840.10008.1.2.1 transfer\n"
                        "ebe 1.2.840.10008.1.2.2 transfer\n",
                        Request{"A", "B", StandardContext, {{CTImage, {ExplicitLE}}}});
  EXPECT_EQ(outcome.Accepted, 1);
  EXPECT_EQ(outcome.Answers, (std::vector<Answer>{{0, ExplicitLE}}));
  EXPECT_EQ(outcome.Reports,
            (std::vector<std::string>{
                "3: Testing transfer: '1.2.840.10008.1.2.1' against list #0 = '1.2.840.10008.1.2'",
                "3: Testing transfer: '1.2.840.10008.1.2.1' against list #1 = '1.2.840.10008.1.2.1'"}));
}

TEST_F(CheckedServiceTest, PercentInAProposedSyntaxIsReportedAsText) {
  Outcome outcome = Run("ile 1.2.840.10008.1.2 transfer\n",
                        Request{"A", "B", StandardContext, {{CTImage, {"1.2.840.10008.%s%n%d"}}}});
  EXPECT_EQ(outcome.Accepted, 0);
  ASSERT_GE(outcome.Reports.size(), 1u);
  EXPECT_EQ(outcome.Reports[0], "3: Testing transfer: '1.2.840.10008.%s%n%d' against list #0 = '1.2.840.10008.1.2'");
  // No context fits: the refusal counts the configured transfer syntaxes.
  EXPECT_EQ(outcome.Reports.back(), "4: #Possible transfer syntaxes: 1");
}

TEST_F(CheckedServiceTest, UnreadableConfigurationRefusesEveryone) {
  std::string missing = directory_ + "/no-such-100%-file.cfg";
  for (const char* name : {missing.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name ? name : "null name");
    reports_.clear();
    CapturingService service(name);
    EXPECT_EQ(service.ConfigurationRead, 0);
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].substr(0, 3), "3: ");
    EXPECT_NE(reports_[0].find(name ? missing : std::string("(null)")), std::string::npos) << reports_[0];

    Outcome outcome = Negotiate(service, Echo());
    EXPECT_EQ(outcome.Accepted, 0);
    EXPECT_EQ(Hex(outcome.Sent), CallingRefused);
  }
}

}  // namespace
