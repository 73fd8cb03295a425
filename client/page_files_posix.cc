// The page's file reads and writes over POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "client/page_files.h"

namespace cv {

namespace {

// Owns one file descriptor and closes it at the end of the scope, which covers the early returns
// below. A negative value means there is none.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind so that the destructor does not close the number a second time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The process's umask, read without setting it (umask(2) would change it for
// every thread for a moment).
mode_t CurrentUmask() {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  // The fallback when the status file cannot be opened or has no Umask line.
  mode_t mask = 022;
  if (status == nullptr) return mask;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value & 0777);
      break;
    }
  }
  std::fclose(status);
  return mask;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take just part of the bytes; the rest is offered again in the next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

std::optional<std::string> ReadRegularFile(const std::string& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // fstat asks about the file already opened, so renaming something else to the path in between
  // cannot change the answer.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    // The file may grow while it is read.
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) return std::nullopt;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

bool WriteFileReplacing(const std::string& path, std::string_view bytes) {
  struct stat st {};
  // For a new file: a umask of 022 gives 0644.
  mode_t mode = 0666 & ~CurrentUmask();
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    // Keeps the set-ID and sticky bits along with the permission bits.
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }
  // Same folder, hence normally the same file system, which rename needs. mkostemp replaces the X
  // characters in place, so `temporary` then holds the real name.
  std::string temporary = path + ".XXXXXX";
  Descriptor fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  // mkostemp creates the file with mode 0600, so the mode must be set. fsync comes before the
  // rename so that the new name does not appear ahead of its data after a crash.
  const bool written = fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), bytes) && fsync(fd.get()) == 0;
  // Closed by hand because close can report a late write error, which must stop the rename.
  const bool closed = close(fd.release()) == 0;
  if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace cv
