// Data dictionary load times and the dicom program's start-up.
//   LoadTextDictionary    data/dictionary.txt (written in key order): parse every line
//   LoadUnorderedText     the same lines in a scrambled order: parse, then sort through the heap
//   LoadBinaryDictionary  build/dd.txt ("#!BinRTC"): block reads, no parsing or sorting
//   DicomStartup          fork, exec build/dicom with no arguments in the build
//                         directory (it loads dd.txt, prints the usage, exits 2), wait
// Each runs in repetitions and reports mean, median and spread; the start-up
// target is a median under 10 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <dimsekit/model/rtc.h>

using namespace dimsekit;

namespace {

const std::string TextDictionary = std::string(DIMSEKIT_SOURCE_DIR) + "/data/dictionary.txt";
const std::string BinaryDictionary = std::string(DIMSEKIT_BUILD_DIR) + "/dd.txt";

void LoadDictionary(benchmark::State& state, const std::string& path) {
  uint32_t entries = 0;
  for (auto _ : state) {
    RTC rtc(1, nullptr);
    if (!rtc.LoadFile(path.c_str())) {
      state.SkipWithError(("cannot load " + path).c_str());
      return;
    }
    entries = rtc.Table->Count;
    benchmark::DoNotOptimize(rtc.Table);
  }
  state.counters["entries"] = entries;
}

// The text dictionary's lines in a fixed scrambled order (line i * 7919 mod
// n), written once into the system temporary directory.
std::string UnorderedCopy() {
  static std::string path;
  if (!path.empty()) return path;
  std::ifstream in(TextDictionary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  char name[] = "/tmp/dictionary-unordered-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0 || lines.empty()) return path;
  close(fd);
  std::ofstream out(name);
  if (lines.size() % 7919 == 0) lines.push_back("# keeps the stride coprime to the line count");
  size_t n = lines.size();
  for (size_t i = 0; i < n; ++i) out << lines[(i * 7919) % n] << '\n';
  path = name;
  return path;
}

void LoadTextDictionary(benchmark::State& state) { LoadDictionary(state, TextDictionary); }
void LoadUnorderedText(benchmark::State& state) { LoadDictionary(state, UnorderedCopy()); }
void LoadBinaryDictionary(benchmark::State& state) { LoadDictionary(state, BinaryDictionary); }

// One whole process: fork, exec, wait. The program's output goes to /dev/null.
bool RunDicomOnce() {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    if (chdir(DIMSEKIT_BUILD_DIR) != 0) _exit(127);
    execl(DICOM_BINARY, DICOM_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) != 127;
}

void DicomStartup(benchmark::State& state) {
  if (access(DICOM_BINARY, X_OK) != 0) {
    state.SkipWithError("build/dicom is not built");
    return;
  }
  for (auto _ : state) {
    if (!RunDicomOnce()) {
      state.SkipWithError("build/dicom did not run");
      return;
    }
  }
}

}  // namespace

BENCHMARK(LoadTextDictionary)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(LoadUnorderedText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(LoadBinaryDictionary)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(DicomStartup)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!UnorderedCopy().empty()) remove(UnorderedCopy().c_str());
  return 0;
}
