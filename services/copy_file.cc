#include "services/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/unique_fd.h"

namespace cv {

namespace {

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool CopyAll(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked, so the rest is sent again from where it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

enum class Copy { kDone, kFailed, kUnsupported };

// Writes the content into an unnamed file in the target's folder and links it
// in only when complete; the link fails when the target exists.
Copy CopyViaUnnamedFile(int source, const std::string& target) {
  UniqueFd temp(open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (temp.get() < 0) {
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? Copy::kUnsupported : Copy::kFailed;
  }
  if (!CopyAll(source, temp.get()) || fsync(temp.get()) != 0) return Copy::kFailed;
  const std::string self = "/proc/self/fd/" + std::to_string(temp.get());
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? Copy::kDone
                                                                                          : Copy::kFailed;
}

// For file systems without unnamed files: a named temporary file instead.
bool CopyViaTempName(int source, const std::string& target) {
  std::string temp_name = target + ".XXXXXX";
  UniqueFd temp(mkostemp(temp_name.data(), O_CLOEXEC));
  if (temp.get() < 0) return false;
  const bool ok = CopyAll(source, temp.get()) && fsync(temp.get()) == 0 &&
                  link(temp_name.c_str(), target.c_str()) == 0;
  unlink(temp_name.c_str());
  return ok;
}

}  // namespace

bool CopyFileNoReplace(const std::string& source, const std::string& target) {
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0) return false;
  // O_NONBLOCK: a FIFO in the source's place must not hold the start-up.
  UniqueFd in(open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0 || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  switch (CopyViaUnnamedFile(in.get(), target)) {
    case Copy::kDone: return true;
    case Copy::kFailed: return false;
    case Copy::kUnsupported: break;
  }
  return CopyViaTempName(in.get(), target);
}

}  // namespace cv
