#include "platform/stop_signals.h"

#include <signal.h>

namespace Platform {

namespace {

LinkCancel* gStop = nullptr;  // made once by StopOnSignals, never freed (see there)

extern "C" void OnStopSignal(int) {
  if (gStop) gStop->Set();
}

}  // namespace

LinkCancel& StopOnSignals() {
  if (!gStop) {
    gStop = new LinkCancel;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
  }
  return *gStop;
}

}  // namespace Platform
