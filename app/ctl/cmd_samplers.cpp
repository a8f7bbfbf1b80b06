/*
 * Prints who is sampling the machine store, taking the answer from one of two places by the form
 * of the store's name. A PostgreSQL URI leads to the sampler rows, which are counted and then
 * tabulated; any other name is taken as a file, and its lock holder is reported in one sentence.
 * The callback opens the stores read-only, and both paths end with the success status, even when
 * no sampler is found.
 */
#include <ctime>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "app/ctl/ctl.h"
#include "platform/config.h"
#include "platform/registry.h"
#include "platform/store_uri.h"
#include "service/sampler_lock.h"
#include "service/share.h"
#include "support/exit_status.h"
#include "support/text.h"

namespace Ctl {

namespace {

// A Unix time as local "yyyy-mm-dd hh:nn:ss"; "-" for none.
std::string LocalTime(double unixTime) {
  if (unixTime <= 0) return "-";
  // The cast drops the fraction, so 10.9 is shown as second 10.
  const auto t = static_cast<std::time_t>(unixTime);
  std::tm local{};
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", localtime_r(&t, &local));
  return text;
}

}  // namespace

// larkspanctl samplers: the samplers of the machine store. On PostgreSQL, one line per
// sampler that shares it (Service::ListSamplers); a store file has one sampler at most,
// named by its lock file.
void AddSamplersCommand(CLI::App& app, CtlContext& ctx) {
  auto* samplers = app.add_subcommand(
      "samplers", "List the samplers of the machine store: host, process, group, slots held, last cycle");
  samplers->callback([&ctx] {
    const Platform::tPlatform& p = ctx.Bundle(Platform::tStoreAccess::saReadOnly);
    const std::string shown = p.Machine->FileName();
    if (!Platform::IsPostgresUri(shown)) {
      const std::string holder = Service::SamplerLockHolder(shown);
      std::cout << "The store " << shown << " is a file: one sampler at most samples it; "
                << (holder.empty() ? std::string("none is running") : "it is the one of " + holder) << ".\n";
      ctx.iExitCode = LarkspanLib::kExitSuccess;
      return;
    }
    // The rows are looked up by the store text of the configuration file; `shown` serves only the
    // test above and the output.
    const std::vector<Service::tSamplerRow> rows =
        Service::ListSamplers(Platform::LoadConfig(ctx.sConfigFile).sMachineStore);
    int running = 0;
    for (const Service::tSamplerRow& r : rows) running += r.bLost ? 0 : 1;
    // `running` counts a subset of the rows, so the unsigned subtraction cannot wrap: 5 rows with
    // 2 lost print "3 running, 2 lost".
    std::cout << "Samplers of " << shown << ": " << running << " running, " << rows.size() - running
              << " lost\n";
    if (!rows.empty()) {
      std::cout << std::left << std::setw(20) << "HOST" << std::setw(9) << "PROCESS" << std::setw(12)
                << "GROUP" << std::setw(7) << "SLOTS" << std::setw(12) << "LAST CYCLE" << std::setw(21)
                << "ENDED"
                << "STATE\n";
      for (const Service::tSamplerRow& r : rows) {
        std::ostringstream cycle;
        // A negative length prints "-", while 0 prints "0.0 s". The separate stream keeps the
        // fixed format off std::cout and lets setw pad number and unit as one text.
        if (r.dCycleSeconds >= 0)
          cycle << std::fixed << std::setprecision(1) << r.dCycleSeconds << " s";
        else
          cycle << "-";
        // setw holds for one output only, so each column repeats its header's width; a longer text
        // is not cut but pushes the rest of its row to the right.
        std::cout << std::left << std::setw(20) << LarkspanLib::EscapeControls(r.sHost) << std::setw(9)
                  << r.iPid << std::setw(12)
                  << (r.sGroup.empty() ? "-" : LarkspanLib::EscapeControls(r.sGroup)) << std::setw(7)
                  << r.iSlotsHeld << std::setw(12) << cycle.str() << std::setw(21) << LocalTime(r.dCycleEnd)
                  << (r.bLost ? "lost, last seen " + LocalTime(r.dHeartbeat) : std::string("running"))
                  << "\n";
      }
    }
    ctx.iExitCode = LarkspanLib::kExitSuccess;
  });
}

}  // namespace Ctl
