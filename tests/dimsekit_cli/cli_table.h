// Table tests of the dimsekit program, run as the real binary: each row is
// the arguments, the exit code, and what standard output and standard
// error must be (ECMAScript patterns matched against the whole text).
// "{PORT}", "{DIR}" and the like in a row are replaced by the values a test
// made at run time, in the arguments and the patterns alike.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

namespace clitable {

typedef std::map<std::string, std::string> Values;

struct Row {
  const char* Name;
  std::vector<std::string> Arguments;
  int ExitCode;
  std::string Out;  // pattern for the whole of standard output
  std::string Err;  // pattern for the whole of standard error
};

// Test names show the row's name, not its bytes.
inline void PrintTo(const Row& row, std::ostream* out) { *out << row.Name; }

inline std::string Substitute(std::string text, const Values& values) {
  for (const auto& value : values)
    for (size_t at = text.find(value.first); at != std::string::npos; at = text.find(value.first, at + value.second.size()))
      text.replace(at, value.first.size(), value.second);
  return text;
}

// A value as it stands inside a pattern: every special character escaped.
inline std::string Literal(const std::string& text) {
  static const std::string special = R"(\^$.|?*+()[]{}/)";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

inline CommandResult RunDimsekit(const std::vector<std::string>& arguments, int timeoutSeconds = 60,
                                 const std::string& workingDirectory = "") {
  std::vector<std::string> command = {DIMSEKIT_CLI_BINARY};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, timeoutSeconds, workingDirectory);
}

// Runs the row with values substituted (patterns get the values as literals).
inline CommandResult Check(const Row& row, const Values& values = {}, const std::string& workingDirectory = "") {
  std::vector<std::string> arguments;
  for (const std::string& argument : row.Arguments) arguments.push_back(Substitute(argument, values));
  Values literal;
  for (const auto& value : values) literal[value.first] = Literal(value.second);
  CommandResult result = RunDimsekit(arguments, 60, workingDirectory);
  EXPECT_EQ(result.ExitCode, row.ExitCode) << row.Name << "\nstdout: " << result.Out << "\nstderr: " << result.Err;
  EXPECT_TRUE(std::regex_match(result.Out, std::regex(Substitute(row.Out, literal))))
      << row.Name << ": standard output was\n" << result.Out;
  EXPECT_TRUE(std::regex_match(result.Err, std::regex(Substitute(row.Err, literal))))
      << row.Name << ": standard error was\n" << result.Err;
  return result;
}

// Patterns shared by the tables.
const std::string Anything = R"([\s\S]*)";
const std::string Nothing = "";
const std::string Milliseconds = R"([0-9]+\.[0-9]{3} ms)";

}  // namespace clitable

}  // namespace dimsekit
