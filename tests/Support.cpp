/*
 * Runs programs for the tests as child processes and hands back what they printed, their exit
 * status and the files they left. RunProgram creates a scratch directory, starts the child in it,
 * drains both output pipes until they close and then collects the status. The result owns that
 * directory, so its files can be read only while the result lives. The text helpers split captured
 * output into lines for comparison.
 */
#include "tests/Support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

ProcessResult::~ProcessResult() {
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

ProcessResult::ProcessResult(ProcessResult&& o) noexcept
    : status(o.status), out(std::move(o.out)), err(std::move(o.err)), dir(std::move(o.dir)) {
  // Moving from a string need not empty it; a name left here would make this object's destructor
  // remove the directory that the new result owns.
  o.dir.clear();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> ProcessResult::OutLines() const { return SplitLines(out); }

bool ProcessResult::HasOutLine(const std::string& line) const {
  for (const auto& l : OutLines())
    if (l == line) return true;
  return false;
}

std::string ProcessResult::File(const std::string& name) const {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env) {
  ProcessResult r;
  char templ[] = "/tmp/calmora-test-XXXXXX";
  if (mkdtemp(templ) == nullptr) return r;
  r.dir = templ;

  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (chdir(templ) != 0) _exit(126);
    for (const auto& [k, v] : env) {
      if (v.empty())
        unsetenv(k.c_str());
      else
        setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // The parent must close its write ends, or its reads would never see end of file after the child
  // exits.
  close(outPipe[1]);
  close(errPipe[1]);
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  // Reads whichever pipe has data. Draining one after the other could block for good once the
  // child fills the second.
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, (size_t)n);
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by signal 9 gives 128 + 9 = 137. The codes 126 and 127 come from the child
  // branch above when chdir or execv fails.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

ProcessResult RunCalmora(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return RunProgram(CALMORA_BIN, args, env);
}

std::vector<std::string> SetupLines(const ProcessResult& r) {
  std::vector<std::string> lines;
  bool in = false;
  for (const auto& line : r.OutLines()) {
    if (line == "# starting kernel...") break;
    if (in && line != "#") lines.push_back(line);
    // Set after the push above, so the kernel line itself is left out.
    if (line.rfind("# - kernel:", 0) == 0) in = true;
  }
  return lines;
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}
