// Helpers of the fault tests of dimsekit archive, plain and over TLS: the
// archive started as a real process (optionally with its folder on a small
// file system of its own), what its index answers a C-FIND at the IMAGE
// level with, and the checks that every store answered Success is a whole
// file in the folder and found in the index, and that the index names no
// instance whose file is missing.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/stayup/dimsekit_faults.h"
#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/index_record.h>
#include <dimsekit/dimse/standard_query.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

namespace faults {

// Study Root C-FIND (the toolkit's own class of it shares a header with a
// name the test peers define too).
const char* const StudyRootFindUID = "1.2.840.10008.5.1.4.1.2.2.1";
class StudyRootFind : public StandardQuery {
 public:
  int GetClassUID(UID& uid) override {
    uid.Set(StudyRootFindUID);
    return 1;
  }
};

// The SOP Instance UIDs the archive on port answers a Study Root C-FIND at
// the IMAGE level with, waiting up to seconds for each answer; ok false
// when the query did not go through.
inline std::set<std::string> FoundInstances(int port, bool tls, bool& ok, int seconds = 20) {
  std::set<std::string> found;
  PDU_Service pdu;
  if (tls) pdu.Link.TLS = ClientTLS();
  pdu.SetApplicationContext(UID(ApplicationContextUID));
  pdu.SetLocalTitle("CHECKER");
  pdu.SetRemoteTitle("ARCHIVE");
  pdu.AddAbstractSyntax(UID(StudyRootFindUID));
  pdu.Link.SetReceiveTimeout(seconds);
  ok = pdu.Connect("127.0.0.1", std::to_string(port).c_str()) == 1;
  if (!ok) return found;
  StudyRootFind query;
  DICOMDataObject identifier;
  identifier.SetString(0x0008, 0x0052, "IMAGE", TypeCS, 1);
  identifier.SetString(0x0008, 0x0018, "", TypeUI, 0);
  Array<DICOMDataObject*> results;
  ok = query.Write(&pdu, &identifier, &results) == 1;
  for (uint32_t i = 0; i < results.GetSize(); ++i) {
    std::unique_ptr<DICOMDataObject> result(results.Get(i));
    VR* uid = result->GetVR(0x0008, 0x0018);
    if (uid && uid->Data) found.insert(TrimmedValue(static_cast<const char*>(uid->Data), uid->Length));
  }
  pdu.Close();
  return found;
}

// The archive of one fault case: dimsekit archive PORT -o FOLDER -q with
// the short limits, plain or over TLS. With a file system size ("256k"),
// the folder is a tmpfs of that size in a private mount namespace held by
// a process of its own (needs CAP_SYS_ADMIN; see Possible()): nothing
// outside sees it, and it outlives an archive killed and started again.
class ArchiveScene {
 public:
  explicit ArchiveScene(bool tls, const std::string& ledgerPrefix = "1.2.999.7.4112.2.58.6093.17.21",
                        const std::string& fileSystemSize = "")
      : tls_(tls), folder_(MakeTempDir("archive-faults")), ledger_(ledgerPrefix) {
    if (tls_ && !TestCertificates().Error.empty()) return;
    if (!fileSystemSize.empty() && !Mount(fileSystemSize)) return;
    Start();
  }
  // A private mount namespace can be made here.
  static bool Possible() {
    return HaveProgram("unshare") && HaveProgram("nsenter") &&
           RunProgram({"unshare", "--mount", "--propagation", "private", "true"}).ExitCode == 0;
  }
  bool Started() const { return started_; }
  bool TLS() const { return tls_; }
  std::string Name() const { return tls_ ? "archive over TLS" : "archive"; }
  int Port() { return archive_->Port(); }
  Program& Archive() { return *archive_; }
  Ledger& Stores() { return ledger_; }
  // The folder as the archive sees it (inside its mount namespace, if any).
  std::string Folder() const {
    return holder_.Pid() > 0 ? "/proc/" + std::to_string(holder_.Pid()) + "/root" + folder_ : folder_;
  }
  // The archive killed (SIGKILL) and started again on its folder, as after a crash.
  bool Restart() {
    archive_->Kill();
    return Start();
  }
  // The mounted file system made size ("1m") large; true when it was.
  bool Grow(const std::string& size) {
    return RunProgram({"nsenter", "-t", std::to_string(holder_.Pid()), "-m", "mount", "-o", "remount,size=" + size,
                       folder_})
               .ExitCode == 0;
  }

  // The next good peer: one store answered Success, then found by C-FIND.
  bool NextServed() {
    if (!NextPeerServed(Port(), ledger_, tls_)) return false;
    bool ok = false;
    const std::set<std::string> found = FoundInstances(Port(), tls_, ok);
    return ok && found.count(ledger_.All().back());
  }
  // Answered Success and not found by C-FIND (all of them when the query failed).
  std::vector<std::string> NotFound() {
    bool ok = false;
    const std::set<std::string> found = FoundInstances(Port(), tls_, ok);
    std::vector<std::string> missing;
    for (const std::string& uid : ledger_.All())
      if (!ok || !found.count(uid)) missing.push_back(uid);
    return missing;
  }
  // Found by C-FIND without a file in the folder.
  std::vector<std::string> FoundWithoutFile() {
    bool ok = false;
    const std::set<std::string> found = FoundInstances(Port(), tls_, ok);
    const std::vector<std::string> names = ArchiveFileNames(Folder());
    const std::set<std::string> files(names.begin(), names.end());
    std::vector<std::string> orphans;
    for (const std::string& uid : found)
      if (!files.count(uid)) orphans.push_back(uid);
    return orphans;
  }
  // Answered Success and both a whole file and found.
  size_t Kept() {
    const std::vector<std::string> missing = ledger_.Missing(Folder()), notFound = NotFound();
    std::set<std::string> lost(missing.begin(), missing.end());
    lost.insert(notFound.begin(), notFound.end());
    return ledger_.Count() - lost.size();
  }
  // The archive runs, everything answered Success is kept and found, and
  // the index names no instance without its file.
  void CheckAfterwards() {
    EXPECT_TRUE(archive_->Running()) << "archive ended";
    EXPECT_TRUE(ledger_.Missing(Folder()).empty()) << ledger_.Missing(Folder()).size() << " answered Success, not kept";
    EXPECT_TRUE(NotFound().empty()) << NotFound().size() << " answered Success, not found in the index";
    EXPECT_TRUE(FoundWithoutFile().empty()) << FoundWithoutFile().size() << " found in the index without a file";
  }

 private:
  // The namespace's holder: a shell that mounts the tmpfs on the folder,
  // then sleeps (bounded) until the scene ends.
  bool Mount(const std::string& size) {
    if (!holder_.Start({"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                        "mount -t tmpfs -o size=" + size + " archive-full \"$1\" && exec sleep 600", "sh", folder_}))
      return false;
    const std::string mounts = "/proc/" + std::to_string(holder_.Pid()) + "/mountinfo";
    for (int i = 0; i < 200; ++i) {
      if (ReadFile(mounts).find(" archive-full ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  bool Start() {
    const int port = FreePort();
    std::vector<std::string> command = {DIMSEKIT_CLI_BINARY, "archive", std::to_string(port), "-o", folder_, "-q"};
    if (tls_) {
      const std::vector<std::string> options = TLSServerOptions();
      command.insert(command.end(), options.begin(), options.end());
    }
    if (holder_.Pid() > 0) {
      const std::vector<std::string> enter = {"nsenter", "-t", std::to_string(holder_.Pid()), "-m", "--"};
      command.insert(command.begin(), enter.begin(), enter.end());
    }
    archive_ = std::make_unique<Program>();
    started_ = archive_->StartCommand(command, port, ShortLimits);
    return started_;
  }

  bool tls_;
  std::string folder_;
  Ledger ledger_;
  BackgroundProgram holder_;  // outlives the archive
  std::unique_ptr<Program> archive_ = std::make_unique<Program>();
  bool started_ = false;
};

}  // namespace faults

}  // namespace dimsekit
