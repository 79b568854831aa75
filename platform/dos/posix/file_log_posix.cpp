#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos/posix/file_log_posix.h"

#include "platform/dos/dospath.h"
#include "platform/dos/file_log.h"
#include "platform/dos/posix/path_walk_posix.h"
#include "platform/system/syscalls.h"

// The walks look at the disk as it stands, past the system-call seam, as
// the log's writes do: they tell the sysop how the disk is, whatever fault a
// test injected into the program's own calls.
namespace platform {
namespace {

constexpr const char* ReadOnlyCause =
    "the file is read-only, and host files are opened read-write, as other nodes do";
constexpr const char* ReadOnlyFileSystemCause =
    "the file system is read-only, and host files are opened read-write, as other nodes do";

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Relative paths are named from the current directory, so that the log reads
// the same wherever it is read.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return path.empty() ? std::string(".") : path;
  std::string rest = path;
  while (rest.starts_with("./")) rest.erase(0, 2);
  if (rest.empty() || rest == ".") return cwd;
  return Join(cwd, rest);
}

// /etc/passwd is read here rather than through the C library's name
// service, which a static program cannot load; users that only a network
// directory knows are named by their uid alone. Read once per report, for
// the two users a cause names.
std::string ReadPasswd() {
  std::string passwd;
  int fd = ::open("/etc/passwd", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return passwd;
  char chunk[8192];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    passwd.append(chunk, size_t(got));
  }
  ::close(fd);
  return passwd;
}

std::string UserText(uid_t uid, std::string_view passwd) {
  std::string text = "uid " + std::to_string(uid);
  std::string name = PasswdName(passwd, uint32_t(uid));
  if (!name.empty()) text += " " + name;
  return text;
}

std::string PermissionText(mode_t mode) {
  const char* letters = "rwxrwxrwx";
  std::string text;
  for (int i = 0; i < 9; ++i) text += (mode & (0400 >> i)) ? letters[i] : '-';
  return text;
}

const char* TypeText(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "neither a file nor a directory";
}

std::string OwnerText(const struct stat& info, std::string_view passwd) {
  return "owned by " + UserText(info.st_uid, passwd) + ", mode " + PermissionText(info.st_mode);
}

// What the log makes of a path: where its walk led, and why not further.
struct Explained {
  bool Exists = false;  // the final entry is there: Info describes it
  std::string Native;   // the absolute native path, when every directory was found
  std::string Cause;    // why the walk stopped, when it did
  struct stat Info = {};
};

// Why the entry `entry` (component `name` in directory `dir`) could not be
// taken: its stat failed with `error`, or (0) it is no directory.
std::string StopCause(const std::string& dir, const std::string& entry, std::string_view name,
                      int error, const struct stat& info, bool last) {
  std::string where = Absolute(dir);
  if (error == ENOENT)
    return last ? "no such file in " + where : "no directory \"" + std::string(name) + "\" in " + where;
  struct stat searched;
  if (error == EACCES && ::stat(dir.empty() ? "." : dir.c_str(), &searched) == 0) {
    const std::string passwd = ReadPasswd();
    return "the directory " + where + " (" + OwnerText(searched, passwd) +
           ") cannot be searched by " + UserText(::geteuid(), passwd);
  }
  if (error != 0) return Absolute(entry) + ": " + std::strerror(error);
  return Absolute(entry) + " is " + TypeText(info.st_mode) + ", not a directory";
}

// Walks `dosPath` as the disk stands, as the program resolves it, and says
// where and why it stops.
Explained ExplainPath(std::string_view dosPath) {
  Explained out;
  DosPathView parts;
  const int split = SplitDosPathView(dosPath, parts);
  // Appended, not joined with +: GCC 12 warns falsely (-Wrestrict) on a
  // one-character string joined with a literal.
  const std::string drive{parts.Drive, ':'};
  std::string variable = "QUORVEX_DRIVE_";
  variable += parts.Drive;
  if (split != DosOk) {
    out.Cause = "drive " + drive + " is not mapped: set " + variable;
    return out;
  }
  PathWalk walk;
  WalkDosPath(parts, WalkLook::AsItStands, walk);
  if (parts.Drive) {
    const std::string root = "drive " + drive + " is mapped by " + variable + " to " +
                             Absolute(std::string(parts.Base));
    if (walk.BaseError) {
      out.Cause = root + ": " + std::strerror(walk.BaseError);
      return out;
    }
    if (!S_ISDIR(walk.Base.st_mode)) {
      out.Cause = root + ", which is " + TypeText(walk.Base.st_mode) + ", not a directory";
      return out;
    }
  }
  const std::string dir(walk.Path.Text, walk.DirLength);
  std::string entry(walk.Path.Text, walk.Path.Length);
  if (walk.TooLong) entry = Join(dir, std::string(walk.Name));
  if (walk.Code != DosOk) {
    out.Cause = StopCause(dir, entry, walk.Name, walk.Error, walk.Entry, false);
    return out;
  }
  // Every directory on the way is there: the entry itself, as it stands.
  const int error = ::stat(entry.c_str(), &out.Info) == 0 ? 0 : errno;
  if (error == 0 || error == ENOENT || walk.Name.empty()) out.Native = Absolute(entry);
  out.Exists = error == 0;
  if (error != 0 && !walk.Name.empty())
    out.Cause = StopCause(dir, entry, walk.Name, error, out.Info, true);
  return out;
}

std::string PermissionCause(const struct stat& info, uint8_t mode) {
  uid_t me = ::geteuid();
  std::string how = std::string("open it ") + OpenModeText(mode);
  const std::string passwd = ReadPasswd();
  if (info.st_uid != me)
    return "the file is owned by another user (" + UserText(info.st_uid, passwd) + ", mode " +
           PermissionText(info.st_mode) + "), and " + UserText(me, passwd) + " may not " + how;
  return "its mode " + PermissionText(info.st_mode) + " does not let its owner, " +
         UserText(me, passwd) + ", " + how;
}

}  // namespace

PathReport DiagnoseOpen(std::string_view dosPath, uint8_t mode, int code) {
  Explained walk = ExplainPath(dosPath);
  PathReport report{walk.Native, walk.Cause};
  if (!walk.Exists) return report;
  const struct stat& info = walk.Info;
  if (!S_ISREG(info.st_mode)) {
    report.Cause = std::string("it is ") + TypeText(info.st_mode) + ", not a file";
    return report;
  }
  int flags = (mode & 0x07) == 0 ? O_RDONLY : (mode & 0x07) == 1 ? O_WRONLY : O_RDWR;
  if (flags != O_RDONLY && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    report.Cause = ReadOnlyCause;
    return report;
  }
  // The open itself, tried again, tells what the bits alone cannot (owner,
  // file system); a regular file opened and closed at once changes nothing.
  int fd = ::open(walk.Native.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  int error = errno;
  if (fd >= 0) {
    ::close(fd);
    std::string failed = "the open failed";
    if (code != 0) failed += std::string(" (") + DosErrorText(code) + ")";
    report.Cause = failed + " but works when tried again: the file changed meanwhile, or the "
                            "failure has passed";
  } else if (error == EACCES) {
    report.Cause = PermissionCause(info, mode);
  } else if (error == EROFS) {
    report.Cause = ReadOnlyFileSystemCause;
  } else {
    report.Cause = std::strerror(error);
  }
  return report;
}

PathReport DiagnoseFind(std::string_view dosPath) {
  Explained walk = ExplainPath(dosPath);
  PathReport report{walk.Native, walk.Cause};
  if (!walk.Exists) return report;
  if (!S_ISREG(walk.Info.st_mode))
    report.Cause = std::string("it is ") + TypeText(walk.Info.st_mode) +
                   ", and only a file is looked for";
  else
    report.Cause = "it is there when looked for again: it appeared meanwhile";
  return report;
}

std::string NativePathOfFile(const DosFile& file) {
  if (file.IsOpen && file.Handle >= 0) {
    char target[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(file.Handle);
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && target[0] == '/') return std::string(target, size_t(n));
  }
  return ExplainPath(FileNameOf(file)).Native;
}

std::string SystemErrorFor(int code) {
  int error = LastSystemError();
  // These codes also arise with no system call failing; an old errno would mislead.
  if (error == 0 || code == DosShortRead || code == DosLockViolation) return {};
  if (code == DosShortWrite && error != ENOSPC && error != EFBIG && error != EDQUOT) return {};
  return std::strerror(error);
}

std::string PasswdName(std::string_view passwd, uint32_t uid) {
  while (!passwd.empty()) {
    size_t end = passwd.find('\n');
    std::string_view line = passwd.substr(0, end);
    passwd = end == std::string_view::npos ? std::string_view() : passwd.substr(end + 1);
    // name:password:uid:gid:gecos:home:shell; NIS markers (+, -), comments
    // and lines short of their seven fields name nobody.
    size_t first = line.find(':');
    if (first == 0 || first == std::string_view::npos || line[0] == '+' || line[0] == '-' ||
        line[0] == '#' || std::count(line.begin(), line.end(), ':') < 6)
      continue;
    size_t second = line.find(':', first + 1);
    std::string_view field = line.substr(second + 1, line.find(':', second + 1) - second - 1);
    if (field.empty() || field.size() > 10) continue;
    uint64_t value = 0;
    bool digits = true;
    for (char c : field) {
      if (c < '0' || c > '9') digits = false;
      value = value * 10 + uint64_t(c - '0');
    }
    if (digits && value == uid) return std::string(line.substr(0, first));
  }
  return "";
}

}  // namespace platform
