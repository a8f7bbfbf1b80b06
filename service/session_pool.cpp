#include "service/session_pool.h"

#include <algorithm>

namespace Service {

SessionPool::SessionPool(std::vector<tSessionJob> jobs, tSessionBounds bounds)
    : Jobs(std::move(jobs)), StartedJobs(Jobs.size(), 0), Bounds(bounds) {
  Bounds.iMaxSessions = std::max(1, Bounds.iMaxSessions);
  Bounds.iPerDevice = std::max(1, Bounds.iPerDevice);
  const size_t threads = std::min(Jobs.size(), static_cast<size_t>(Bounds.iMaxSessions));
  Workers.reserve(threads);
  for (size_t i = 0; i < threads; ++i) Workers.emplace_back([this] { Work(); });
}

SessionPool::~SessionPool() { Join(); }

void SessionPool::Stop() {
  std::lock_guard<std::mutex> lock(m);
  bStopped = true;
  freed.notify_all();
}

void SessionPool::Join() {
  for (std::thread& t : Workers)
    if (t.joinable()) t.join();
}

bool SessionPool::Started(size_t i) const {
  std::lock_guard<std::mutex> lock(m);
  return i < StartedJobs.size() && StartedJobs[i];
}

void SessionPool::Work() {
  std::unique_lock<std::mutex> lock(m);
  for (;;) {
    // The first job not started whose device has a session to spare. Jobs are few per
    // device and the scan starts at the first one not started, so it stays short.
    size_t pick = Jobs.size();
    bool bWaiting = false;
    for (size_t i = iNext; i < Jobs.size(); ++i) {
      if (StartedJobs[i]) continue;
      bWaiting = true;
      const auto active = std::find_if(Active.begin(), Active.end(),
                                       [&](const auto& a) { return a.first == Jobs[i].sDeviceKey; });
      if (active == Active.end() || active->second < Bounds.iPerDevice) {
        pick = i;
        break;
      }
    }
    if (!bWaiting || bStopped) return;
    if (pick == Jobs.size()) {
      // Every job left waits for a session of its device that another worker holds.
      freed.wait(lock);
      continue;
    }
    StartedJobs[pick] = 1;
    while (iNext < Jobs.size() && StartedJobs[iNext]) ++iNext;
    const auto active = std::find_if(Active.begin(), Active.end(),
                                     [&](const auto& a) { return a.first == Jobs[pick].sDeviceKey; });
    if (active == Active.end())
      Active.emplace_back(Jobs[pick].sDeviceKey, 1);
    else
      ++active->second;
    ++iInUse;
    lock.unlock();
    Jobs[pick].Run();
    lock.lock();
    --iInUse;
    const auto done = std::find_if(Active.begin(), Active.end(),
                                   [&](const auto& a) { return a.first == Jobs[pick].sDeviceKey; });
    if (--done->second == 0) Active.erase(done);
    freed.notify_all();
  }
}

}  // namespace Service
