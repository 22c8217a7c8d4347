// Runs the built uhfctl as a child process and collects its output.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "uhfctl_json.h"

// Starts the tool with its output on two pipes, then polls both until each reaches end of file, so
// neither can fill up and block the child. The same loop watches the clock and fires the
// interrupt, the probe and the time limit that RunOptions asks for. Only after the loop is the
// child reaped and its status stored in RunResult beside the collected text, which JsonLines can
// then split and parse.
extern char** environ;

namespace uhfctl_test {

// The status stays -1 when the pipes or the spawn fail, so a test for any real exit status also
// catches a tool that never ran.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;

  // stdout as JSON lines; a line that does not parse fails the test that
  // asked for it.
  std::vector<uhfctl::Json> JsonLines(std::string* error = nullptr) const {
    // A bad line discards the lines before it as well. An empty result can therefore mean no
    // output or broken output, and only error tells them apart.
    std::vector<uhfctl::Json> lines;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(start, end - start);
      start = end + 1;
      if (line.empty()) continue;
      uhfctl::Json j = uhfctl::Json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (j.is_discarded()) {
        if (error) *error = "line '" + line + "': not JSON";
        return {};
      }
      lines.push_back(std::move(j));
    }
    return lines;
  }
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to the environment
  // Sends SIGINT after this long (0: never).
  std::chrono::milliseconds interruptAfter{0};
  // Reaching the limit kills the child with SIGKILL, which shows as status 128 + 9 = 137.
  std::chrono::milliseconds limit{60000};
  // Called once with the child's pid after probeAfter (0: never).
  std::chrono::milliseconds probeAfter{0};
  // Runs on the thread that drains the pipes, so no output is collected until it returns.
  std::function<void(pid_t)> probe;
};

inline RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {}) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  for (const auto& kv : options.env) envStrings.push_back(kv.first + "=" + kv.second);
  // Pointers are taken only once envStrings is complete, because a later push_back could move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(&s[0]);
  envp.push_back(nullptr);

  std::vector<std::string> argStrings{UHFCTL_BIN};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(&s[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // No terminal on stdin: the tool never waits for an answer typed there.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write ends, or read would never report end of file and the loop
  // would run on to the limit.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return result;
  }

  const auto start = std::chrono::steady_clock::now();
  bool interrupted = false, probed = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    if (!interrupted && options.interruptAfter.count() > 0 && elapsed >= options.interruptAfter) {
      kill(pid, SIGINT);
      interrupted = true;
    }
    if (!probed && options.probe && options.probeAfter.count() > 0 &&
        elapsed >= options.probeAfter) {
      options.probe(pid);
      probed = true;
    }
    if (elapsed >= options.limit) {
      kill(pid, SIGKILL);
      break;
    }
    // The 20 ms timeout brings the loop back to the timers above even while the child prints
    // nothing.
    if (poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores a negative descriptor, so a finished pipe drops out while the other is
        // still read.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace uhfctl_test
