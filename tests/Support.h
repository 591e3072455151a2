// Test helpers: running a program as a subprocess in a scratch directory.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
  std::string dir;  // the scratch directory it ran in (removed with the result)
  ~ProcessResult();
  ProcessResult() = default;
  ProcessResult(const ProcessResult&) = delete;
  ProcessResult& operator=(const ProcessResult&) = delete;
  ProcessResult(ProcessResult&& o) noexcept;

  std::vector<std::string> OutLines() const;
  bool HasOutLine(const std::string& line) const;
  std::string File(const std::string& name) const;
};

// Runs program with args in a fresh scratch directory; env entries are set (or, with an empty
// value, unset) in the child.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {});

// Runs the calmora program of this build.
ProcessResult RunCalmora(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {});

std::vector<std::string> SplitLines(const std::string& text);

// The set-up report of a run: the lines after the kernel line up to "# starting kernel...",
// without the lone "#" lines.
std::vector<std::string> SetupLines(const ProcessResult& r);

// args followed by more.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more);
