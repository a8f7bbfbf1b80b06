// One sampler per store file. Several samplers share a PostgreSQL history by dividing its
// slots between them; on a store file there is no such sharing, and a second sampler would
// sample every slot again. The first one holds a lock file beside the store, named after it
// with ".sampler" added, that says which sampler it is; a second one is refused with that.
#pragma once

#include <string>

namespace Service {

class SamplerLock {
 public:
  // For a store file (not a postgresql:// URI, for which nothing is done): creates
  // `storeLocation` + ".sampler" (mode 0600) when missing, locks it (flock, held while the
  // object lives; the system lets go of it when the process ends, however it ends) and
  // writes "host <name>, process <pid>, since <yyyy-mm-dd hh:nn:ss>" into it. Raises
  // LarkspanLib::EInOutError when another process holds it: "Another sampler (host H,
  // process P, since T) samples the store F; a second one would sample every slot twice", or
  // when the file cannot be made.
  explicit SamplerLock(const std::string& storeLocation);
  ~SamplerLock();
  SamplerLock(const SamplerLock&) = delete;
  SamplerLock& operator=(const SamplerLock&) = delete;

 private:
  int iFd = -1;
};

// Who holds the lock file of a store file: "host H, process P, since T" as the sampler
// wrote it, or "" when no sampler holds it (or the store is a postgresql:// URI). Raises
// nothing.
std::string SamplerLockHolder(const std::string& storeLocation);

}  // namespace Service
