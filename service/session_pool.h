// The sessions of one sampling cycle: each job is one session to one device (a login and
// the interfaces read in it). The pool runs the jobs at once within two bounds: sessions in
// all, and sessions at a time to one device, so that a switch is never asked for more
// sessions than the sampler may take of it (a switch allows only a few, and shares them with
// the people logged in). A job that waits on a slow device holds only its own session.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Service {

// The bounds of a cycle's sessions (sampler.max_sessions, sampler.sessions_per_device).
struct tSessionBounds {
  int iMaxSessions = 64;
  int iPerDevice = 1;
};

// One session's work: sDeviceKey names the device (jobs with the same key count against
// one device's bound).
struct tSessionJob {
  std::string sDeviceKey;
  std::function<void()> Run;
};

// Starts the jobs on threads of its own at construction; Join waits for all of them. Jobs
// start in the order given, each as soon as a session is free in all and for its device;
// after Stop, jobs not yet started are left alone (Started() tells which). A job's Run must
// not raise.
class SessionPool {
 public:
  SessionPool(std::vector<tSessionJob> jobs, tSessionBounds bounds);
  ~SessionPool();
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  // Starts no more jobs. Thread-safe.
  void Stop();
  // Waits for every job started; afterwards no job runs. Raises nothing.
  void Join();
  // The sessions open now (jobs running).
  int InUse() const { return iInUse.load(); }
  // Whether job i was started (after Join: false only for jobs a stop left alone).
  bool Started(size_t i) const;

 private:
  void Work();

  std::vector<tSessionJob> Jobs;
  std::vector<char> StartedJobs;
  tSessionBounds Bounds;
  bool bStopped = false;
  mutable std::mutex m;
  std::condition_variable freed;
  std::vector<std::pair<std::string, int>> Active;  // device key, sessions open to it
  size_t iNext = 0;                                 // the first job not started
  std::atomic<int> iInUse{0};
  std::vector<std::thread> Workers;
};

}  // namespace Service
