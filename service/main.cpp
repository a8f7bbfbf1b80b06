// larkspan-srvc: the sampler that keeps the counter history of the monitored interfaces,
// and its fill-demo command. It only adapts: options in, one core routine, lines out.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "history/layout.h"
#include "larkspan_version.h"
#include "platform/clock.h"
#include "platform/config.h"
#include "platform/console_window_services.h"
#include "platform/registry.h"
#include "platform/stop_signals.h"
#include "platform/store_uri.h"
#include "service/demo_history.h"
#include "service/metrics.h"
#include "service/sample_store.h"
#include "service/sampler.h"
#include "service/sampler_lock.h"
#include "service/share.h"
#include "settings/startup.h"
#include "support/datetime.h"
#include "support/errors.h"
#include "support/exit_status.h"
#include "support/text.h"

namespace {

// The manual comes in two literals because the list of configuration keys between them is produced
// at run time by Platform::ConfigKeysHelp. Both are raw strings, so indentation, quotes and
// backslashes print exactly as typed here.
const char kManualHead[] = R"(NAME
    larkspan-srvc - keep the counter history of Larkspan's monitored interfaces

SYNOPSIS
    larkspan-srvc [--config FILE] [--interval SECONDS] [--once] [--quiet]
    larkspan-srvc [--config FILE] fill-demo --slot N --days D [--step SECONDS]
                  [--end yyyy-mm-dd] [--seed N]
    larkspan-srvc --help | --version

DESCRIPTION
    Larkspan's companion sampler. On every interval it reads the settings of every slot
    that the window's "Save" (or "larkspanctl save") stored under the slot's interface key
    in the HKEY_LOCAL_MACHINE store: "Device", "Interface", "User" and "Password
    Encrypted". For each slot with a device and an interface it logs into the device's
    command line, reads the interface's byte counters with "show int" and writes one
    sample into the slot's day key:

        \SOFTWARE\\LarkspanSrvc\Interface<N>\<yyyy-mm-dd>
            <nnnnn>-Time      the local time, hh:mm:ss
            <nnnnn>-InBytes   the input byte counter, decimal
            <nnnnn>-OutBytes  the output byte counter, decimal

    where nnnnn is the second of the day + 1, five digits (00001 to 86400). The window's
    "Rollup" and "General XLS" and larkspanctl read these samples.

    It also writes the daily totals that the report's year sheets read, into the slot's
    year key \SOFTWARE\\LarkspanSrvc\Interface<N>\<yyyy> (<ddd>-BytesIn, <ddd>-BytesOut,
    ddd the day of the year), with the same rollup as the window's "Rollup":
      - at start-up, for every day of the current year before today that has samples but
        no totals; totals already stored stay as they are;
      - after the first sample of a new day, for the slot's previous day, which has then
        ended; its totals are computed anew (a report stores a day's totals while the day
        is still running).
    A day that cannot be rolled up (a reading that is not a number, a store that cannot be
    written) gets no totals and one journal warning (LARKSPAN_EVENT_ID=201) naming the
    slot, the day and the reason; sampling goes on.

    The settings are read again on every cycle: a new "Save" takes effect on the next one,
    without a restart. A poll that fails (the device cannot be reached, the login is
    refused, the reply does not parse, the slot's settings cannot be read) writes no
    sample, so the day shows a gap rather than a 0 reading, and it writes one journal entry
    of priority warning (SYSLOG_IDENTIFIER=LarkspanSrvc, LARKSPAN_EVENT_ID=200) naming the
    slot, the device and the reason. A cycle that runs past the start of the next one
    (devices at their time-outs, a store kept busy by another program) skips it and writes
    one warning (LARKSPAN_EVENT_ID=202) with the cycle's length. Passwords are never printed
    or logged.

    The samples are stored by a writer of their own, beside the polls, one update per
    batch. While the store cannot be written (a PostgreSQL server that is down or cannot
    be reached, a store file kept locked), sampling goes on: the samples wait in the spool
    file (sampler.spool_file, at most sampler.spool_max_bytes) and are stored first, in
    order, when the store takes them again; the slots are polled with the settings read
    last. The journal gets one warning when the store cannot be written
    (LARKSPAN_EVENT_ID=203), one information entry when it can again (204), and one
    warning when the spool is full or cannot be written (205): samples that do not fit
    are lost. A run that ends during an outage leaves the spool to the next one.

    The sampler runs in the foreground until it gets SIGTERM or SIGINT; it then ends at
    once: a sample being read from a device is dropped (its link is closed, no sample is
    written for that slot), a sample being stored is stored first. As a systemd user
    service:
        systemctl --user enable --now larkspan-srvc
        loginctl enable-linger      # keep sampling without a login session
        journalctl --user -t LarkspanSrvc -p warning     # its failed samples

    Several samplers, on any hosts, may share one PostgreSQL store (store.machine =
    "postgresql://..."): they divide its devices between them through leases in the
    database, so that each slot is sampled by one of them in every cycle, a device's slots
    by one sampler. A sampler that stops or dies has its devices taken over by the others
    from the second cycle after; one that starts gets its share within two cycles; all of
    them begin their cycles on the interval's grid. sampler.group chooses the group of slots
    a sampler takes (the slots' "group" of larkspanctl slots import; without it, the slots
    without a group). "larkspanctl samplers" lists them. On a store file a second sampler
    refuses to start, naming the one that holds the file.

OPTIONS
    --config FILE
        The configuration file (TOML). Default: $LARKSPAN_CONFIG, else
        $XDG_CONFIG_HOME/larkspan/larkspan.toml (~/.config/larkspan/larkspan.toml).
    --interval SECONDS
        Seconds between cycles, 1 to 86400; wins over sampler.interval_seconds
        (default 60).
    --once
        Run one cycle and end. Exit status 1 when a configured slot got no sample.
    --quiet
        Print nothing for each sample (failures still go to the journal).
    -h, --help
        Print this text.
    --version
        Print the program's name and version.

METRICS
    Off unless configured. With sampler.metrics_listen = "HOST:PORT" the sampler serves
    its readings for Prometheus at http://HOST:PORT/metrics (port 0 takes a free port)
    and prints "metrics on http://HOST:PORT/metrics". With sampler.metrics_textfile = PATH
    it writes the same metrics into PATH after every cycle, for node_exporter's textfile
    collector (name it *.prom): in one step (a new file beside it, then renamed over it),
    mode 0644. The metrics, labelled slot, device and interface, once the slot's interface
    has been read:
        larkspan_interface_in_bytes_total, larkspan_interface_out_bytes_total
        larkspan_interface_in_rate_bytes_per_second, larkspan_interface_out_rate_bytes_per_second
        larkspan_interface_up                     1: "line protocol is up"
        larkspan_last_sample_timestamp_seconds
    and per slot larkspan_poll_duration_seconds (histogram) and
    larkspan_poll_failures_total{reason="connect|login|parse|store"}; larkspan_build_info;
    larkspan_samples_waiting (taken, not stored yet: queued, or spooled during an outage).
    The format is Prometheus's text format (not OpenMetrics). The endpoint has no login:
    listen on a loopback or management address. With it on, the program ends about 2 s
    after "stopped", when its web server has stopped.

COMMANDS
    fill-demo --slot N --days D [--step SECONDS] [--end yyyy-mm-dd] [--seed N]
        Writes a made-up but plausible history into slot N's day keys, for trying the
        program out: D days up to and including --end (default today), one sample every
        --step seconds (default 300, at most 3600), never later than now. The traffic
        follows a working day and a working week, the 32-bit counters wrap now and then,
        and some days have a gap. The same --seed (default 1) gives the same history.
        Samples already stored at the same numbers are overwritten; nothing else is
        touched. Each day is written in one update: a year of 5-minute samples takes a few
        seconds.

CONFIGURATION
    The keys it uses from the configuration file (TOML, "[table]" then "key = value"), each
    with the environment variable that wins over the file. A file that holds a secret must
    be readable by its owner only (chmod 600).
)";

// Printed right after the generated key list; the line break that opens the literal sets
// ENVIRONMENT apart from it. The EXIT STATUS section describes what main returns, so the two have
// to change together.
const char kManualTail[] = R"(
ENVIRONMENT
    LARKSPAN_CONFIG            the configuration file, when --config is not given
    The variable of each key above, which wins over the file.
    XDG_CONFIG_HOME, XDG_DATA_HOME
        where the configuration file and the store live by default
    SSH_AUTH_SOCK              the SSH agent whose keys log in to ssh:// devices

FILES
    ~/.config/larkspan/larkspan.toml       the configuration
    ~/.local/share/larkspan/machine.db     the HKEY_LOCAL_MACHINE store (SQLite)
    ~/.local/share/larkspan/machine.db.spool
                                           the spool of that store (with .lock and .slots);
                                           ~/.local/state/larkspan/sampler-HASH.spool for a
                                           PostgreSQL store (sampler.spool_file)
    <prefix>/lib/systemd/user/larkspan-srvc.service
                                           the systemd user unit

EXIT STATUS (the same in every Larkspan program)
    0  success: stopped by a signal, --once with a sample for every configured slot,
       fill-demo done
    1  the work failed: the configuration, the store, --once with a gap
    2  usage error: an unknown option, a missing or bad value
    3  refused for safety: a configuration file that holds a secret and others may
       read or write

EXAMPLES
    larkspan-srvc --once
    larkspan-srvc fill-demo --slot 1 --days 365
)";

// The time of a line of output, from the program's clock.
std::string Stamp(Platform::Clock& clock) {
  // In this format "mm" is the month and "nn" the minutes; writing "hh:mm" would not ask for the
  // minutes.
  return LarkspanLib::FormatDateTime("yyyy-mm-dd hh:nn:ss", clock.Now(), LarkspanLib::RegionalSettings{});
}

// Builds everything a sampling run needs, hands it to RunSampler as options and callbacks, and
// turns the outcome into an exit status. The callbacks capture locals of this function by
// reference, so those locals must stay alive until RunSampler has returned. Errors are not handled
// here: exceptions pass up to main, which picks the status for them.
int RunSamplerProgram(const std::string& configFile, int intervalSeconds, bool once, bool quiet) {
  // The stop first, so that a signal is never lost: it ends the wait between cycles, is
  // looked for between slots, and ends every wait on a device at once (a sample being read
  // is dropped; a sample being stored is finished first, since storing is no wait).
  Platform::LinkCancel& stop = Platform::StopOnSignals();
  // Declared before the program that is given it, so it is also destroyed after it.
  Platform::ConsoleWindowServices window;
  // A store on a server that is down at start does not keep the sampler from sampling: the
  // samples wait in the spool, with the slots' settings of the run before.
  const auto program = Settings::StartProgram(configFile, window, Platform::tStoreAccess::saReadWrite, &stop,
                                              Platform::tStoreReach::srLater);
  // A reference into program, not a copy. The lock, the share, the store and the callbacks below
  // all work on it, so program has to be declared before them and outlive them.
  Platform::tPlatform& p = program->Bundle();
  // One sampler per store file: a second one would sample every slot twice.
  const Service::SamplerLock lock(p.Machine->FileName());
  // 0 means that --interval was not given. With 60 configured, --interval 10 gives 10 and no
  // option gives 60. Code below must use this value rather than the configured one, or the option
  // would be ignored there.
  const int iIntervalSeconds =
      intervalSeconds > 0 ? intervalSeconds : program->Config().iSamplerIntervalSeconds;
  // On PostgreSQL any number of samplers share the devices.
  std::unique_ptr<Service::Share> share;
  // For any other store share stays null, and that null is what the tests further down use to tell
  // a lone sampler from a sharing one. The share gets the effective interval, so --interval counts
  // for it too.
  if (Platform::IsPostgresUri(program->Config().sMachineStore))
    share = std::make_unique<Service::Share>(
        p, Service::tShareOptions{program->Config().sMachineStore, program->Config().sSamplerGroup,
                                  iIntervalSeconds});
  // std::endl flushes, so the line shows at once even when the output goes to a pipe or a file,
  // where it would otherwise sit in the buffer of a program that runs for days.
  if (!quiet)
    std::cout << Stamp(*p.clock) << " larkspan-srvc: sampling every " << iIntervalSeconds << " s into "
              << p.Machine->FileName()
              << (share ? ", shared with other samplers" +
                              (program->Config().sSamplerGroup.empty()
                                   ? std::string(" (slots without a group)")
                                   : " (group " + program->Config().sSamplerGroup + ")")
                        : std::string())
              << std::endl;
  // With neither a listen address nor a textfile configured this object creates no metrics, and
  // its Observe, SetSamplesWaiting and EndCycle do nothing, so the callbacks below call them
  // without a test. A malformed address or a port that cannot be opened throws here, before the
  // first poll.
  Service::MetricsOutputs metrics(program->Config().sMetricsListen, program->Config().sMetricsTextfile);
  // Said even when quiet: with port 0 it is the only way to learn the port.
  if (!metrics.Url().empty())
    std::cout << Stamp(*p.clock) << " larkspan-srvc: metrics on " << metrics.Url() << std::endl;
  // Set by OnResult and never cleared: if the second of three slots gets no sample, it is still
  // true after the third. Only a --once run turns it into an exit status.
  bool gap = false;
  // Asked once, since standard output does not change during the run. When it is a pipe or a file,
  // lines go out unescaped.
  const bool bTerminal = isatty(STDOUT_FILENO) == 1;
  // A reason may quote what a device sent: on a terminal, escaped.
  auto print = [&](const std::string& line) {
    std::cout << Stamp(*p.clock) << " " << (bTerminal ? LarkspanLib::EscapeControls(line) : line)
              << std::endl;
  };
  // Totals reach the output by two routes, with a slot's result in OnResult and through OnTotals.
  // Both use this printer, so --quiet silences both.
  auto printTotals = [&](const std::vector<Service::tTotalsResult>& totals) {
    if (quiet) return;
    for (const std::string& line : Service::TotalsLines(totals)) print(line);
  };
  // The writer is given the store's location and the spool's limits, not the store already open in
  // p.
  Service::tSampleStoreSettings storing;
  storing.sLocation = program->Config().sMachineStore;
  storing.sSpoolFile = program->Config().sSpoolFile;
  storing.iSpoolMaxBytes = program->Config().iSpoolMaxBytes;
  // Declared ahead of options, which holds a plain pointer to it, and closed explicitly after the
  // run rather than left to its destructor.
  Service::SampleStore store(storing, *p.Events);
  // Read before RunSampler starts, while this run has taken no sample yet, so whatever is in the
  // spool comes from an earlier run.
  if (const int64_t waiting = store.State().iSpooled; waiting > 0 && !quiet)
    std::cout << Stamp(*p.clock) << " larkspan-srvc: " << waiting << " samples of an earlier run wait in "
              << store.SpoolFile() << " to be stored" << std::endl;
  Service::BundleStop stopSignal(p);
  Service::tSamplerOptions options;
  options.iIntervalSeconds = iIntervalSeconds;
  options.bOnce = once;
  // Filled by position: the limit for all sessions first, the limit per device second. Swapping
  // the two would still compile.
  options.Sessions = {program->Config().iSamplerMaxSessions, program->Config().iSamplerSessionsPerDevice};
  options.Gauges = metrics.Gauges();
  options.Store = &store;
  // The metrics see every result, including that of a slot that is not configured:
  // SamplerMetrics::Observe then erases the slot's reading. Returning before that call would leave
  // the series of a removed slot on show with its last values.
  options.OnResult = [&](const Service::tSampleResult& r) {
    metrics.Observe(r);
    if (!r.bConfigured) return;
    // Slots that are not configured have returned above, so an empty slot does not count as a gap.
    gap = gap || !r.bWritten;
    if (!quiet) print(Service::ResultLine(r));
    printTotals(r.Totals);
  };
  options.OnTotals = printTotals;
  if (share)
    options.ChooseDevices = [&](const std::vector<Service::tCycleDevice>& devices) {
      // This callback is installed only when share exists, so the pointer is not tested here.
      // Without a share the option keeps its default.
      return share->Choose(devices);
    };
  // The order matters: metrics.EndCycle comes last because it writes the textfile, and the slots
  // held and the samples waiting must be set by then to appear in this cycle's file.
  options.OnCycleEnd = [&](const Service::tCycleSummary& cycle) {
    // A copy, because the summary arrives const and the number of held slots is known only here.
    Service::tCycleSummary summary = cycle;
    if (share) {
      share->EndCycle(summary.dSeconds);
      // A value of 0 or more tells ObserveCycle that the store is shared. It then publishes the
      // held slots and drops the readings of slots missing from summary.Slots, so a device taken
      // over by another sampler disappears from this one's metrics.
      summary.iSlotsHeld = share->SlotsHeld();
    }
    metrics.SetSamplesWaiting(store.State().iWaiting);
    // EndCycle returns a message only when it differs from the last failure. A textfile that fails
    // for the same reason in 100 cycles gives one line; a successful write clears the memory, so a
    // later failure is reported again. The message goes to the error output even with --quiet.
    if (std::string problem = metrics.EndCycle(summary); !problem.empty())
      std::cerr << Stamp(*p.clock) << " larkspan-srvc: " << problem << std::endl;
  };
  // Blocks for the whole run: one cycle with --once, otherwise until a stop. The value of gap is
  // read only after it returns.
  Service::RunSampler(p, stopSignal, options);
  // What is taken is stored, or kept in the spool for the next run, before the program ends.
  store.Close();
  // Printed once the store is closed, but before the locals are destroyed; the metrics web server
  // ends only with them, which is why the process can outlive this line.
  if (!quiet && !once) std::cout << Stamp(*p.clock) << " larkspan-srvc: stopped" << std::endl;
  // A continuous run returns 0 even if polls failed, since those were reported as they happened.
  // With --once, a single configured slot without a sample is enough for 1.
  return once && gap ? 1 : 0;
}

// Completes the parsed options with the two dates that need the program's clock, lets
// FillDemoHistory write the days and prints its summary as one line. The options come by value
// because they are changed here. The samples go straight into p.Machine, without the sampler's
// writer or spool.
int FillDemo(const std::string& configFile, Service::tDemoOptions options, const std::string& endText) {
  Platform::ConsoleWindowServices window;
  const auto program = Settings::StartProgram(configFile, window);
  Platform::tPlatform& p = program->Bundle();
  // Any value above 0 makes FillDemoHistory stop at that moment, so today is filled only up to
  // now.
  options.dtNow = p.clock->Now();
  // The end day is counted in: --days 3 --end 2024-03-10 starts at 2024-03-08. The text has
  // already passed the check on --end in main, so it parses here.
  options.dtEnd =
      endText.empty() ? LarkspanLib::DateOf(options.dtNow) : LarkspanLib::ParseFixedDateTime(endText, false);
  // Taken after the program has started, so the time shown covers the writing alone and not the
  // opening of the store.
  const int64_t started = p.clock->TickCount();
  Service::tDemoSummary summary = Service::FillDemoHistory(*p.Machine, options);
  // The cast comes before the division: 1234 ticks give 1.234 and print as 1.23, where an integer
  // division would give 1.
  const double seconds = static_cast<double>(p.clock->TickCount() - started) / 1000;
  // The list is empty when the whole range lies in the future, and front() and back() must not be
  // called then.
  std::string first = summary.Days.empty() ? "-" : History::DayKeyName(summary.Days.front().dtDay);
  std::string last = summary.Days.empty() ? "-" : History::DayKeyName(summary.Days.back().dtDay);
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, "%.2f", seconds);
  // The number of days is taken from the summary, not from --days: with --days 5 and an end two
  // days ahead, writing stops after today and 3 days are reported.
  std::cout << "fill-demo: slot " << options.N << ", " << summary.Days.size() << " days " << first << " to "
            << last << ", " << summary.iSamples << " samples every " << options.iStepSeconds << " s, "
            << summary.iGaps << " gaps, " << summary.iWraps << " counter wraps, written in " << secondsText
            << " s into " << p.Machine->FileName() << std::endl;
  return 0;
}

}  // namespace

// Parses the command line into locals, then runs either fill-demo or the sampler. Two separate try
// blocks keep the statuses apart: whatever fails while parsing is a usage error, whatever fails
// later is a failure of the work or a refusal.
int main(int argc, char** argv) {
  CLI::App app{"larkspan-srvc: keeps the counter history of Larkspan's monitored interfaces",
               "larkspan-srvc"};
  // Removes CLI11's built-in help flag. Its names would otherwise clash with the -h,--help
  // registered below, which prints the full manual.
  app.set_help_flag();
  auto manual = [](std::int64_t) {
    std::cout << kManualHead << Platform::ConfigKeysHelp(Platform::ConfigKeyNames(Platform::kSampler), "    ")
              << kManualTail;
    // Throwing is how a flag's callback ends the parsing: control goes straight to the handler
    // that returns 0, and no sampler starts.
    throw CLI::Success();
  };
  // CLI11 keeps references to these variables and fills them during app.parse. What they hold
  // beforehand is the value used when an option is absent.
  std::string configFile;
  bool once = false, quiet = false;
  int intervalSeconds = 0;  // 0: the configured interval
  app.add_flag("-h,--help", manual, "Print the manual");
  app.add_flag(
      "--version",
      [](std::int64_t) {
        std::cout << "larkspan-srvc " << LARKSPAN_VERSION_TEXT << "\n";
        throw CLI::Success();
      },
      "Print the program's version");
  app.add_option("--config", configFile, "Configuration file (TOML)");
  // The range starts at 1, so a user cannot enter 0, which stands for "not given".
  app.add_option("--interval", intervalSeconds, "Seconds between cycles (sampler.interval_seconds)")
      ->check(CLI::Range(1, 86400));
  app.add_flag("--once", once, "Run one cycle and end");
  app.add_flag("--quiet", quiet, "Print nothing for each sample");
  // No subcommand is valid too: it means running the sampler.
  app.require_subcommand(0, 1);

  // The struct's initial values serve as defaults for --step and --seed. Slot and days are
  // required, so theirs are always replaced, and FillDemo sets both dates.
  Service::tDemoOptions demo;
  std::string endText;
  auto* fill = app.add_subcommand("fill-demo", "Write a made-up history for trying the program out");
  fill->fallthrough();  // --config after fill-demo too
  fill->set_help_flag();
  // The subcommand shares the manual callback, so help asked for after fill-demo prints the same
  // full text.
  fill->add_flag("-h,--help", manual, "Print the manual");
  // FillDemoHistory tests the slot, days and step again. Checking them here as well makes a bad
  // value a usage error with status 2; its exception would end in status 1.
  fill->add_option("--slot", demo.N, "Monitor slot, 1 to 999999")
      ->required()
      ->check(CLI::Range(1, Settings::kMaxSlot));
  // 36600 is 100 * 366, the value of kMaxDays in demo_history.cpp. That constant is local to its
  // file, so a change there has to be repeated here, and likewise for the 3600 of --step.
  fill->add_option("--days", demo.iDays, "Number of days up to --end")
      ->required()
      ->check(CLI::Range(1, 36600));
  fill->add_option("--step", demo.iStepSeconds, "Seconds between samples (300)")->check(CLI::Range(1, 3600));
  // A CLI11 check returns an empty string for a good value and the error text for a bad one, so
  // the parser's exception is turned into its message. The parsed date is dropped; FillDemo parses
  // the text again.
  fill->add_option("--end", endText, "The last day, yyyy-mm-dd (today)")
      ->check(
          [](const std::string& text) {
            try {
              LarkspanLib::ParseFixedDateTime(text, false);
              return std::string();
            } catch (const std::exception& e) {
              return std::string(e.what());
            }
          },
          "yyyy-mm-dd");
  // FillDemoHistory mixes the slot number into the seed, so the same seed gives two slots
  // different histories.
  fill->add_option("--seed", demo.iSeed, "Seed of the made-up traffic (1)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success&) {
    // CLI::Success derives from CLI::ParseError, so its handler has to come first; in the other
    // order --help and --version would end as usage errors.
    return 0;
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints. Its return value, a code of CLI11's own, is dropped so
    // that every usage error gives the status the manual promises.
    app.exit(e);
    std::cerr << "Try larkspan-srvc --help\n";
    return LarkspanLib::kExitUsage;
  }
  try {
    if (fill->parsed()) return FillDemo(configFile, demo, endText);
    return RunSamplerProgram(configFile, intervalSeconds, once, quiet);
  } catch (const Platform::EConfigNotPrivate& e) {
    // Handlers are tried in order, so this one must stand before the general one to give a
    // configuration file that others may access its own status, 3.
    std::cerr << "larkspan-srvc: " << e.what() << "\n";
    return LarkspanLib::kExitRefused;
  } catch (const std::exception& e) {
    std::cerr << "larkspan-srvc: " << e.what() << "\n";
    // Reached by the other errors of both commands, such as a malformed sampler.metrics_listen or
    // a day key that cannot be created.
    return LarkspanLib::kExitFailure;
  }
}
