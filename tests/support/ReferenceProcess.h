#pragma once
// A reference program kept running for many checks: starting python3 with
// its crypto package costs more than most checks, so one process answers
// them all. It takes one request a line on its standard input and answers
// each with lines up to one holding only ".". Every read is bounded.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "PeerProcess.h"

namespace testsupport {

class ReferenceProcess {
 public:
  explicit ReferenceProcess(std::vector<std::string> argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // Spawned, not forked, as the peers are: a fork copies the page tables
    // of the sanitized test program.
    posix_spawn_file_actions_t files;
    int spawned = posix_spawn_file_actions_init(&files);
    if (spawned == 0) {
      if (posix_spawn_file_actions_adddup2(&files, in[0], STDIN_FILENO) != 0 ||
          posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO) != 0 ||
          posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0) {
        spawned = -1;
      } else {
        spawned = posix_spawn(&pid_, args[0], &files, nullptr, args.data(), environ);
      }
      posix_spawn_file_actions_destroy(&files);
    }
    close(in[0]);
    close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      close(in[1]);
      close(out[0]);
      return;
    }
    // A reference that died must fail the check, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    to_ = in[1];
    from_ = out[0];
  }

  ReferenceProcess(const ReferenceProcess&) = delete;
  ReferenceProcess& operator=(const ReferenceProcess&) = delete;

  // End of input ends the program; one that lingers is killed.
  ~ReferenceProcess() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) static_cast<void>(ReapWithin(pid_, 5));
  }

  // The answer's lines; nothing, and every later request unanswered, when
  // the program died, garbled its answer or took longer than `seconds`.
  std::vector<std::string> Ask(const std::string& request, int seconds = 120) {
    std::vector<std::string> lines;
    if (!Send(request + "\n")) return Fail();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line == ".") return lines;
        lines.push_back(std::move(line));
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Fail();
      pollfd wait{from_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(from_, chunk, sizeof chunk);
      if (got <= 0) return Fail();
      pending_.append(chunk, static_cast<size_t>(got));
    }
  }

 private:
  bool Send(const std::string& text) {
    size_t sent = 0;
    while (to_ >= 0 && sent < text.size()) {
      const ssize_t n = write(to_, text.data() + sent, text.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return to_ >= 0;
  }

  std::vector<std::string> Fail() {
    if (to_ >= 0) close(to_);
    to_ = -1;
    return {};
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

}  // namespace testsupport
