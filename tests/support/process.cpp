/*
 * Starts programs with fork and exec, sends their output to files in a fresh temporary directory
 * and polls for their end against a steady clock. RunProgram and BackgroundProgram share Spawn and
 * WaitPid: the first blocks and then removes its files, the second keeps the pid between calls and
 * leaves the files for Out and Err. A pid_ of zero or less means there is no child to wait for or
 * signal. The remaining helpers find a port, watch for its listener through /proc/net, search PATH
 * and hold a lock across processes.
 */
#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace dimsekit {

namespace {

// The pointers refer to the strings in command, which must stay alive and unchanged until exec.
// The null entry is how execvp finds the end.
std::vector<char*> ArgumentVector(const std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Returns the child's pid, or -1 when fork fails. The child never returns from here: it becomes
// the program or leaves with 126 (directory not entered) or 127 (program not run), which the
// parent sees as ordinary exit codes.
int Spawn(const std::vector<std::string>& command, const std::string& directory, const std::string& outPath,
          const std::string& errPath, const std::vector<std::string>& environment) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = open("/dev/null", O_RDONLY);
  if (out >= 0) dup2(out, 1);
  if (err >= 0) dup2(err, 2);
  if (in >= 0) dup2(in, 0);
  // Comes after the opens, so a relative output path still counts from the parent's directory.
  // _exit skips exit handlers and buffered output copied from the parent.
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
  // putenv keeps the pointer, which is enough because the strings live until exec. A PATH set here
  // also steers execvp's search.
  for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
  std::vector<char*> argv = ArgumentVector(command);
  execvp(argv[0], argv.data());
  _exit(127);
}

// An exit with status 3 gives 3; death by a signal gives -1.
int DecodeStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// True means the child is gone and its pid reaped, so the caller must not signal that pid again.
bool WaitPid(int pid, int timeoutMilliseconds, int& exitCode) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      exitCode = DecodeStatus(status);
      return true;
    }
    // There is no such child to wait for, perhaps because it was reaped before; exitCode keeps its
    // old value.
    if (done < 0) return true;
    // Tested after the poll, so a timeout of 0 still looks once, as Running needs.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

bool WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary);
  file << contents;
  return static_cast<bool>(file);
}

// Returns an empty string on failure. mkdtemp overwrites the six X characters in place, hence the
// writable, null-terminated copy of the pattern.
std::string MakeTempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  char* made = mkdtemp(buffer.data());
  return made ? std::string(made) : std::string();
}

CommandResult RunProgram(const std::vector<std::string>& command, int timeoutSeconds,
                         const std::string& workingDirectory) {
  CommandResult result;
  std::string directory = MakeTempDir("run");
  std::string outPath = directory + "/out", errPath = directory + "/err";
  int pid = Spawn(command, workingDirectory, outPath, errPath, {});
  if (pid < 0) return result;
  if (!WaitPid(pid, timeoutSeconds * 1000, result.ExitCode)) {
    kill(pid, SIGKILL);
    int ignored;
    // SIGKILL only ends the program; this second wait reaps it, so that no zombie stays behind.
    WaitPid(pid, 5000, ignored);
    result.ExitCode = -1;
  }
  result.Out = ReadFile(outPath);
  result.Err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(directory.c_str());
  return result;
}

BackgroundProgram::~BackgroundProgram() { Stop(); }

// True says only that the fork worked. A command that cannot be run shows up later as exit code
// 127.
bool BackgroundProgram::Start(const std::vector<std::string>& command, const std::string& workingDirectory,
                              const std::vector<std::string>& environment) {
  std::string directory = MakeTempDir("bg");
  outPath_ = directory + "/out";
  errPath_ = directory + "/err";
  pid_ = Spawn(command, workingDirectory, outPath_, errPath_, environment);
  return pid_ > 0;
}

bool BackgroundProgram::Wait(int timeoutSeconds) {
  if (pid_ <= 0) return true;
  if (!WaitPid(pid_, timeoutSeconds * 1000, exitCode_)) return false;
  // Forgetting the pid keeps a later Stop from signalling an unrelated process that was given the
  // same number.
  pid_ = -1;
  return true;
}

bool BackgroundProgram::Running() {
  if (pid_ <= 0) return false;
  if (WaitPid(pid_, 0, exitCode_)) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Allows three seconds after each signal. A program that handles SIGTERM and exits leaves its own
// status in exitCode_, one killed by the signal leaves -1.
void BackgroundProgram::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!WaitPid(pid_, 3000, exitCode_)) {
    kill(pid_, SIGKILL);
    WaitPid(pid_, 3000, exitCode_);
  }
  pid_ = -1;
}

std::string BackgroundProgram::Out() const { return ReadFile(outPath_); }
std::string BackgroundProgram::Err() const { return ReadFile(errPath_); }

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again so that the caller's server can bind the port; 0 means that bind failed.
int FreePort() {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = 0;
  if (bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    socklen_t size = sizeof address;
    getsockname(handle, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  close(handle);
  return port;
}

namespace {
// True when /proc/net/tcp lists a socket listening on port. Looking there
// instead of connecting leaves a single-shot server's one association alone.
// A listener on IPv4 or IPv6 (the tables have the same columns).
bool PortListening(int port) {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream table(path);
    std::string line;
    // The first line holds the column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // The port follows the colon in hexadecimal: 8080 is listed as 1F90.
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && state == "0A") return true;
    }
  }
  return false;
}
}  // namespace

// Looks every 10 ms; a timeout of zero or less returns false without looking.
bool WaitForPort(int port, double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (PortListening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool HaveProgram(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream directories(path);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    std::string candidate = directory + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Blocks until the present holder lets go. The lock file stays in place afterwards, since deleting
// it could leave two processes holding locks on different files.
MachineLock::MachineLock(const std::string& name) {
  std::string path = "/tmp/dimsekit-" + name + ".lock";
  // Close-on-exec: a program started under the lock (a gateway that
  // outlives its test) must not inherit it and hold it for ever.
  handle_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (handle_ >= 0) flock(handle_, LOCK_EX);
}

// Closing the descriptor drops the lock; the kernel does the same when a process dies, so a
// crashed test leaves nothing locked.
MachineLock::~MachineLock() {
  if (handle_ >= 0) close(handle_);
}

}  // namespace dimsekit
