#include "tests/support/fork_child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace testsupport {
namespace {

// Set only in a child of RunInChild; while it is -1, ReportFromChild does nothing.
int ReportFd = -1;

// Reads until end of input, which comes only when no process holds the write end any more. The
// parent therefore closes its own copy before calling this.
std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(chunk, size_t(r));
  }
  return text;
}

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t r = ::write(fd, text.data() + done, text.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    done += size_t(r);
  }
}

// Returns 0 at end of input, which matches none of the letters used as messages.
char ReadByte(int fd) {
  char c = 0;
  while (::read(fd, &c, 1) < 0 && errno == EINTR) {
  }
  return c;
}

}  // namespace

ChildResult RunInChild(const std::function<void()>& body, const ChildOptions& options) {
  int out[2], report[2], in[2] = {-1, -1};
  if (::pipe(out) != 0 || ::pipe(report) != 0) return {};
  if (!options.Input.empty() && ::pipe(in) != 0) return {};
  // Typed before the fork: a child that ends at once must not leave the
  // test writing into a pipe nobody reads (SIGPIPE would end the test).
  if (in[1] >= 0) WriteAll(in[1], options.Input);  // small: the pipe holds it all
  // Closed before the fork, the read end is gone in both processes at once.
  if (options.OutputGone) ::close(out[0]);
  // Text still buffered here would be copied into the child and could turn up in its captured
  // output.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    if (!options.OutputGone) ::close(out[0]);
    ::close(out[1]);
    ::close(report[0]);
    if (in[0] >= 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::close(in[0]);
      ::close(in[1]);
    }
    ReportFd = report[1];
    body();
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(report[1]);
  if (in[0] >= 0) ::close(in[0]);
  ChildResult result;
  // The child's output is small; the report pipe is read after it closes.
  if (!options.OutputGone) {
    result.Output = ReadAll(out[0]);
    ::close(out[0]);
  }
  result.Report = ReadAll(report[0]);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (in[1] >= 0) ::close(in[1]);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!options.KeepCarriageReturns) std::erase(result.Output, '\r');
  return result;
}

void ReportFromChild(const std::string& text) {
  if (ReportFd >= 0) WriteAll(ReportFd, text);
}

LockHolder HoldLock(const std::string& nativePath, uint32_t offset, uint32_t length, LockKind kind) {
  int command[2], reply[2];
  LockHolder holder;
  if (::pipe(command) != 0 || ::pipe(reply) != 0) return holder;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(command[1]);
    ::close(reply[0]);
    int fd = ::open(nativePath.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = kind == LockKind::Shared ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(offset);
    lock.l_len = off_t(length);
    const int setLock = kind == LockKind::ClassicExclusive ? F_SETLK : F_OFD_SETLK;
    bool locked = fd >= 0 && ::fcntl(fd, setLock, &lock) == 0;
    WriteAll(reply[1], locked ? "L" : "F");
    for (;;) {
      char c = ReadByte(command[0]);
      if (c == 'u') {
        lock.l_type = F_UNLCK;
        ::fcntl(fd, setLock, &lock);
        WriteAll(reply[1], "U");
      } else {
        ::_exit(0);
      }
    }
  }
  ::close(command[0]);
  ::close(reply[1]);
  holder.Pid = pid;
  holder.Command = command[1];
  holder.Reply = reply[0];
  holder.Locked = ReadByte(holder.Reply) == 'L';
  return holder;
}

void ReleaseLock(LockHolder& holder) {
  if (holder.Pid < 0 || !holder.Locked) return;
  WriteAll(holder.Command, "u");
  ReadByte(holder.Reply);
  // Makes a second call return early instead of asking again.
  holder.Locked = false;
}

void EndHolder(LockHolder& holder) {
  if (holder.Pid < 0) return;
  WriteAll(holder.Command, "q");
  ::close(holder.Command);
  ::close(holder.Reply);
  int status = 0;
  while (::waitpid(holder.Pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Back to Pid -1, so ending the same holder twice does nothing.
  holder = LockHolder{};
}

}  // namespace testsupport
