// Helpers for tests that run real programs on loopback: run a command and
// collect its output, start a server in the background, find a free port,
// wait until a port accepts connections. Every wait has a deadline.
#pragma once

#include <string>
#include <vector>

namespace dimsekit {

struct CommandResult {
  int ExitCode = -1;   // exit status, or -1 when the program did not exit normally
  std::string Out;     // standard output
  std::string Err;     // standard error
};

// Runs program with arguments (no shell), waits at most timeoutSeconds
// (then kills it and reports ExitCode -1).
CommandResult RunProgram(const std::vector<std::string>& command, int timeoutSeconds = 60,
                         const std::string& workingDirectory = "");

// A program running in the background; its output goes to files. Stopped
// (SIGTERM, then SIGKILL) when the object is destroyed.
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  ~BackgroundProgram();

  bool Start(const std::vector<std::string>& command, const std::string& workingDirectory = "",
             const std::vector<std::string>& environment = {});
  // Waits at most timeoutSeconds for the program to end by itself; true when it did.
  bool Wait(int timeoutSeconds);
  void Stop();
  bool Running();
  int ExitCode() const { return exitCode_; }
  std::string Out() const;
  std::string Err() const;
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
  int exitCode_ = -1;
  std::string outPath_, errPath_;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();
// True once a socket listens on port (within timeoutSeconds); nothing connects to it.
bool WaitForPort(int port, double timeoutSeconds = 10);
// A program started in the background on a free port, which "{PORT}" in
// its command line stands for; Start returns once it listens there.
struct ListeningProgram {
  int Port = FreePort();
  BackgroundProgram Program;
  bool Start(std::vector<std::string> command, const std::string& workingDirectory = "") {
    for (std::string& argument : command)
      if (argument == "{PORT}") argument = std::to_string(Port);
    return Program.Start(command, workingDirectory) && WaitForPort(Port, 10);
  }
  std::string PortText() const { return std::to_string(Port); }
};

// True when program is found on PATH.
bool HaveProgram(const std::string& program);
// A fresh empty directory under the system temporary directory.
std::string MakeTempDir(const std::string& prefix = "dimsekit");
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& contents);

// Holds an exclusive lock shared by every test process on this machine for
// as long as it lives, so tests that need a fixed resource (the gateway's
// fixed return ports, say) never run at the same time under parallel ctest.
class MachineLock {
 public:
  explicit MachineLock(const std::string& name);
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;
  ~MachineLock();

 private:
  int handle_ = -1;
};

}  // namespace dimsekit
