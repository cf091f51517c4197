// The exit-code table of dimsekit --help stands, line for line, in the
// manual page and in the README, so the three cannot drift apart.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/dimsekit_cli/cli_table.h"
#include "tests/tool/output_text.h"

namespace dimsekit {

namespace {

// (code, text) of every "  N  text" line of --help's exit-code table.
std::vector<std::pair<std::string, std::string>> HelpTable() {
  CommandResult help = clitable::RunDimsekit({"--help"});
  std::vector<std::pair<std::string, std::string>> rows;
  std::regex row("  ([0-9])  (.+)");
  std::smatch match;
  bool inTable = false;
  for (const std::string& line : outputtext::Lines(help.Out)) {
    if (line == "Exit codes:") inTable = true;
    if (inTable && std::regex_match(line, match, row)) rows.emplace_back(match[1], match[2]);
  }
  return rows;
}

TEST(ExitCodeTable, HelpManualPageAndReadmeSayTheSame) {
  const auto rows = HelpTable();
  ASSERT_EQ(rows.size(), 5u);
  const std::string manual = ReadFile(DIMSEKIT_SOURCE_DIR "/doc/dimsekit.1");
  const std::string readme = ReadFile(DIMSEKIT_SOURCE_DIR "/README.md");
  for (const auto& row : rows) {
    EXPECT_NE(manual.find(".B " + row.first + "\n" + row.second + "\n"), std::string::npos) << row.second;
    EXPECT_NE(readme.find("| " + row.first + " | " + row.second + " |"), std::string::npos) << row.second;
  }
  const std::string larger = "When several apply, the larger code is returned.";
  EXPECT_NE(manual.find(larger), std::string::npos);
  EXPECT_NE(readme.find(larger), std::string::npos);
}

}  // namespace

}  // namespace dimsekit
