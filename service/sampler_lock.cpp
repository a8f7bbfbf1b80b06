/*
 * Keeps a second sampler off a store file with an flock on a file beside it. The constructor takes
 * the exclusive lock first and only then writes the text naming the holder; its refusal and
 * SamplerLockHolder both read that text back through HolderOf. The kernel's lock decides who holds
 * the store, not the file's existence or its text, so a file left behind by an ended process
 * blocks nobody.
 */
#include "service/sampler_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/store_uri.h"
#include "support/errors.h"

namespace Service {

namespace {

// What the holder of a lock file wrote into it, without its line end.
std::string HolderOf(int fd) {
  char holder[512] = {};
  const ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
  // An empty file, as between a new holder's flock and its write, gives n = 0 and so "unknown".
  std::string who = n > 0 ? std::string(holder, static_cast<size_t>(n)) : std::string("unknown");
  while (!who.empty() && (who.back() == '\n' || who.back() == '\r')) who.pop_back();
  return who;
}

}  // namespace

SamplerLock::SamplerLock(const std::string& storeLocation) {
  if (Platform::IsPostgresUri(storeLocation)) return;
  const std::string file = storeLocation + ".sampler";
  iFd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (iFd < 0)
    throw LarkspanLib::EInOutError("Cannot make the sampler's lock file " + file + ": " +
                                   std::strerror(errno));
  if (::flock(iFd, LOCK_EX | LOCK_NB) != 0) {
    // Read before the descriptor goes; the close has to happen here because a constructor that
    // throws gets no destructor call.
    const std::string who = HolderOf(iFd);
    ::close(iFd);
    iFd = -1;
    throw LarkspanLib::EInOutError("Another sampler (" + who + ") samples the store " + storeLocation +
                                   "; a second one would sample every slot twice");
  }
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const std::time_t now = std::time(nullptr);
  char since[32] = {};
  std::tm local{};
  std::strftime(since, sizeof since, "%Y-%m-%d %H:%M:%S", localtime_r(&now, &local));
  const std::string text =
      "host " + std::string(host) + ", process " + std::to_string(::getpid()) + ", since " + since + "\n";
  // Emptied only under the lock, so a refused sampler never wipes the holder's text; without this
  // a shorter text would keep the tail of a longer old one.
  if (::ftruncate(iFd, 0) != 0 ||
      ::pwrite(iFd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    // The lock holds all the same; only the name for a second sampler's message is missing.
  }
}

std::string SamplerLockHolder(const std::string& storeLocation) {
  if (Platform::IsPostgresUri(storeLocation)) return "";
  const int fd = ::open((storeLocation + ".sampler").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  std::string who;
  // A shared lock is refused while a sampler has its exclusive one; getting it means nobody holds
  // the file, and old text in it is ignored.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
    who = HolderOf(fd);
  }
  ::close(fd);  // lets go of the shared lock, when it was had
  return who;
}

SamplerLock::~SamplerLock() {
  if (iFd >= 0) ::close(iFd);
}

}  // namespace Service
