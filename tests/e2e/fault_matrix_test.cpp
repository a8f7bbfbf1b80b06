// Every conversation with a device against every fault at every step, as one table: the
// programs (larkspanctl show-int, poll and capture, and one cycle of larkspan-srvc) run
// against the simulated switch on loopback with a short read time-out and a small reply
// bound, many cells side by side. Each cell must give the documented result and exit
// status, return within the read time-outs of the waits it made plus a second (and the time
// the program takes without a fault: its start-up, slow under a sanitizer), keep its
// memory bounded (a 16 MB flood must not be taken in whole), and a capture that switched
// packet debugging on must switch it off again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/slot_settings.h"
#include "history/layout.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "program_runner.h"
#include "settings/slots.h"
#include "sim_switch.h"
#include "simdevice/simdevice.h"
#include "testsupport.h"

namespace {

using TestSupport::tProgramEnd;

constexpr int kReadTimeoutMs = 500;
constexpr int kTrickleMs = 100;              // "one byte every 100 ms"
constexpr int64_t kReplyBound = 256 * 1024;  // the bundle's bound of one answer (and a capture's)
constexpr int64_t kFloodBytes = int64_t{16} << 20;
constexpr int kCaptureSeconds = 1;
// A cell's peak memory may pass the same conversation's without a fault by this much: the
// replies are bounded at kReplyBound, a few copies of which fit; a client that took in the
// flood whole would need more than twice this.
constexpr long kMemoryMarginKiB = 8 * 1024;
constexpr int kWorkers = 8;
// What a cell may take beside its waits. The bound catches a wait that the configured
// time-out does not end (one that takes the default time-out, a fresh time-out for each
// piece of a trickle, or forever); it does not measure speed (the benchmarks do). So the
// margin is many read time-outs, which the load of many cells on two cores cannot eat (a
// second was eaten), and the largest bound stays well below the default time-out that a
// wait ignoring the configured one would take. More under AddressSanitizer, whose programs
// start slowly and, many side by side, slower still.
#ifdef __SANITIZE_ADDRESS__
constexpr double kMarginSeconds = 16 * kReadTimeoutMs / 1000.0;
#else
constexpr double kMarginSeconds = 10 * kReadTimeoutMs / 1000.0;
#endif
// The slowest cell (a capture's waits, its collection and the margin) against the default.
static_assert(9 * kReadTimeoutMs + kCaptureSeconds * 1000 + kMarginSeconds * 1000 <
              Platform::kDefaultReadTimeoutMs);

const char* const kUser = "monitor";
const char* const kPassword = "secret";
const char* const kEnablePassword = "letmein";
const char* const kIntf = "GigabitEthernet5/34";
const int64_t kBytesIn = 1000000, kBytesOut = 2000000;

enum tConversation { cvShowInt, cvPoll, cvCapture, cvSampler, kConversations };
const char* const kConversationNames[] = {"show-int", "poll", "capture", "sampler cycle"};

enum tFault { fClose, fReset, fStall, fFlood, fGarbage, fTrickle, kFaults };
const char* const kFaultNames[] = {
    "close", "reset", "stall", "16 MB without a line end", "garbage", "one byte every 100 ms"};
// What each fault makes a wait that it ends raise.
const char* const kFaultClass[] = {"ELinkClosed",   "ELinkError", "ELinkTimeout",
                                   "ELinkOverflow", "",           "ELinkTimeout"};

enum tStep {
  kConnect,
  kBanner,
  kUsername,
  kPasswordStep,
  kEnable,
  kEnablePw,
  kTermLength,
  kEcho,
  kReply,
  kPrompt,
  kSteps
};
const char* const kStepNames[] = {"connect",         "banner",          "username", "password", "enable",
                                  "enable password", "terminal length", "echo",     "reply",    "prompt"};

// The switch's step for each: the echo, the reply and the prompt are those of "show int"
// (of "debug ip packet" for the capture).
std::string SwitchStep(tStep step, bool capture) {
  const char* const kSwitchSteps[] = {"connect", "banner",          "username",       "password",
                                      "enable",  "enable-password", "terminal-length"};
  if (step < kEcho) return kSwitchSteps[step];
  const std::string command = capture ? "debug" : "show";
  return command + (step == kEcho ? "-echo" : step == kReply ? "-output" : "-prompt");
}

// What the described behaviour gives, for show-int, poll and the sampler (one path through
// Cisco::ReadInterfaceStatus or PollSlot). Rows: faults; columns: steps.
//   "ok"      the interface is read (counters 1000000 and 2000000);
//   "L:step"  the link failed before the reply to the password was complete: login result
//             0, the login's trace names the step of the wait;
//   "S:step"  the login reached the prompt (result 4), then the link failed in the set-up
//             at that wait and closed: the parse finds it closed and takes the login's trace;
//   "R"       the wait for the reply to "show int" failed (iTrace 1215): a link that stays
//             open after a wait that timed out or overflowed is asked for the reply still;
//   "C"       the link could not be opened: a reset that comes at once can reach the client
//             before its connect is complete ("|" separates outcomes that may both come).
// The class of the failure is the fault's (kFaultClass).
// clang-format off
const char* const kShowOutcomes[kFaults][kSteps] = {
    /* close   */ {"L:Username", "L:Username", "L:Password", "L:prompt", "S:en", "S:enable password",
                   "S:terminal length", "R", "R", "R"},
    /* reset   */ {"L:Username|C", "L:Username|C", "L:Password", "L:prompt", "S:en", "S:enable password",
                   "S:terminal length", "R", "R", "R"},
    /* stall   */ {"L:Username", "L:Username", "L:Password", "L:prompt", "R", "R", "R", "R", "R", "R"},
    /* flood   */ {"L:Username", "L:Username", "L:Password", "L:prompt", "R", "R", "R", "R", "R", "R"},
    /* garbage */ {"ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok", "ok"},
    // The prompt "sw>" or "sw#" (3 bytes) comes within the read time-out; anything longer
    // does not: after the password the login gets its prompt and times out at "en".
    /* trickle */ {"L:Username", "L:Username", "L:Password", "R", "R", "R", "R", "R", "R", "ok"},
};
// clang-format on

// What the described behaviour gives for the capture (larkspanctl capture):
//   "refused"    the login gave 0: no file, "the login was refused";
//   "raise:TEXT" the link failed after the login: the error is raised, its message holds
//                TEXT, no file (a link that closed in the set-up fails at the next line sent;
//                a flood there overflows the bound, or times out where the machine is too
//                slow to take the bound within the read time-out);
//   "file"       a capture file: a quiet, slow or noisy device is no failure while collecting;
//   "cut"        a capture file cut at the capture's bound, with the note that says so;
//   "C"          the link could not be opened (see kShowOutcomes): "Failed to connect to", no file.
// clang-format off
const char* const kCaptureOutcomes[kFaults][kSteps] = {
    /* close   */ {"refused", "refused", "refused", "refused", "raise:Not connected to", "raise:Not connected to",
                   "raise:Not connected to", "raise:Connection closed by", "raise:Connection closed by",
                   "raise:Connection closed by"},
    /* reset   */ {"refused|C", "refused|C", "refused", "refused", "raise:Not connected to", "raise:Not connected to",
                   "raise:Not connected to", "raise:reset by peer", "raise:reset by peer", "raise:reset by peer"},
    /* stall   */ {"refused", "refused", "refused", "refused", "raise:timed out after", "raise:timed out after",
                   "raise:timed out after", "file", "file", "file"},
    /* flood   */ {"refused", "refused", "refused", "refused", "raise:more than 262144 bytes|raise:timed out after",
                   "raise:more than 262144 bytes|raise:timed out after",
                   "raise:more than 262144 bytes|raise:timed out after", "cut", "cut", "cut"},
    /* garbage */ {"file", "file", "file", "file", "file", "file", "file", "file", "file", "file"},
    /* trickle */ {"refused", "refused", "refused", "raise:timed out after", "raise:timed out after",
                   "raise:timed out after", "raise:timed out after", "file", "file", "file"},
};
// clang-format on

// The waits of a poll's conversation, in order, as a trace names them ("reply": 1215).
const std::vector<std::string> kShowWaits = {"Username",        "Password",        "prompt", "en",
                                             "enable password", "terminal length", "reply"};

// A switch "sw" (prompts "sw>" and "sw#") with a banner, user monitor/secret, enable
// password letmein and one interface whose counters stand still; debug lines every 200 ms.
SimDevice::tConfig MatrixSwitch() {
  SimDevice::tConfig c = TestSupport::SwitchConfig({.sHostname = "sw",
                                                    .sUser = kUser,
                                                    .sPassword = kPassword,
                                                    .sEnablePassword = kEnablePassword,
                                                    .Interfaces = {kIntf},
                                                    .iBytesIn = kBytesIn,
                                                    .iBytesOut = kBytesOut});
  c.sBanner = "Authorised access only";
  return c;
}

void SetFault(SimDevice::tConfig& c, tFault fault, const std::string& step) {
  SimDevice::tFaults& f = c.Faults;
  switch (fault) {
    case fClose:
      f.sCloseAt = step;
      break;
    case fReset:
      f.sResetAt = step;
      break;
    case fStall:
      f.sStallAt = step;
      break;
    case fFlood:
      f.sFloodAt = step;
      f.iFloodBytes = kFloodBytes;  // the default text holds no line end
      break;
    case fGarbage:
      f.sGarbageAt = step;
      break;
    case fTrickle:
      f.sTrickleAt = step;
      f.iByteDelayMs = kTrickleMs;
      break;
    case kFaults:
      break;
  }
}

struct tCell {
  tConversation Conversation;
  int iFault = -1;  // -1: no fault (the baseline of the conversation)
  int iStep = -1;
  std::string Name() const {
    return std::string(kConversationNames[Conversation]) + " / " +
           (iFault < 0 ? std::string("no fault")
                       : std::string(kFaultNames[iFault]) + " at " + kStepNames[iStep]);
  }
  std::string Outcome() const {
    if (iFault < 0) return Conversation == cvCapture ? "file" : "ok";
    return Conversation == cvCapture ? kCaptureOutcomes[iFault][iStep] : kShowOutcomes[iFault][iStep];
  }
};

// What a cell's run gave: the program's end, what the switch received, what is stored.
struct tCellRun {
  tProgramEnd end;
  bool bSwitchDone = false;           // every conversation of the switch had ended
  std::vector<std::string> Received;  // the lines the switch received
  std::string sAddress;               // the switch's "host:port"
  std::vector<std::string> Samples;   // the sampler's: slot 1's stored values
  std::vector<std::string> Files;     // the capture's: files in its temporary folder
  std::vector<std::string> FileTexts;
};

struct tCellResult {
  std::vector<std::string> Problems;
  double dSeconds = 0;
  double dBoundSeconds = 0;
  long iRssKiB = 0;
};

// Slot 1 saved as the window's Save does it, into the cell's store; Save works on the
// program-wide slots, so one at a time.
std::mutex saveMutex;
void SaveSlot1(const std::string& folder, const std::string& device) {
  std::lock_guard<std::mutex> lock(saveMutex);
  TestSupport::TestPlatform tp(0, folder);
  Console::tEditBoxes boxes;
  boxes.sDevice = device;
  boxes.sInterface = "gi5/34";
  boxes.sUser = kUser;
  boxes.sPassword = kPassword;
  boxes.sOutputPath = folder;
  Console::cmdSaveClick(tp.p, 1, boxes);
}

// The samples stored for slot 1: "-Time" values in its day keys, with their readings.
std::vector<std::string> StoredSamples(const std::string& storeFile) {
  std::vector<std::string> samples;
  auto store = Platform::RegistryStore::Open(storeFile, Platform::tStoreAccess::saReadOnly);
  Platform::TRegistry reg(*store);
  if (!reg.OpenKey(History::InterfaceKey(1), false)) return samples;
  for (const auto& day : reg.GetSubkeys()) {
    reg.OpenSubkey(day);
    for (const Platform::tRegValue& v : reg.ReadAllValues())
      samples.push_back(day.sName + "\\" + v.sName + "=" + v.sData);
  }
  return samples;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The problems of a cell's run against one outcome of the table.
tCellResult CheckCell(const tCell& cell, const std::string& outcome, const tCellRun& run, long baselineRssKiB,
                      double baselineSeconds) {
  tCellResult result;
  const tProgramEnd& end = run.end;
  result.dSeconds = end.dSeconds;
  result.iRssKiB = end.iMaxRssKiB;
  auto problem = [&](const std::string& what, const tProgramEnd& e) {
    result.Problems.push_back(what + "\n  exit " + std::to_string(e.iExit) + ", signal " +
                              std::to_string(e.iSignal) + "\n  stdout: " + e.sOut.substr(0, 1500) +
                              "\n  stderr: " + e.sErr.substr(0, 1500));
  };
  if (!run.bSwitchDone) problem("the switch's conversation did not end after the program", end);
  const std::vector<std::string>& received = run.Received;
  const bool capture = cell.Conversation == cvCapture;
  std::string cls = cell.iFault >= 0 ? kFaultClass[cell.iFault] : "";
  const std::string all = end.sOut + end.sErr;
  // A flood ends a wait at the reply bound, or at the read time-out on a machine too slow
  // to take the bound in that time (a sanitizer build, a busy machine); the memory bound
  // below holds either way.
  if (cell.iFault == fFlood && Holds(all, "(ELinkTimeout)")) cls = "ELinkTimeout";
  const double T = kReadTimeoutMs / 1000.0;

  if (end.iSignal != 0) problem("ended by signal " + std::to_string(end.iSignal), end);
  if (all.size() > 64 * 1024) problem("printed " + std::to_string(all.size()) + " bytes", end);
  if (baselineRssKiB > 0 && end.iMaxRssKiB > baselineRssKiB + kMemoryMarginKiB)
    problem("peak memory " + std::to_string(end.iMaxRssKiB) + " KiB, more than " +
                std::to_string(baselineRssKiB) + " KiB without a fault + " + std::to_string(kMemoryMarginKiB),
            end);

  if (outcome == "C") {
    // A reset before the connect was complete: the link is not opened; no wait was made.
    result.dBoundSeconds = T + kMarginSeconds;
    const std::string says =
        cell.Conversation == cvShowInt   ? "Cannot connect to "
        : cell.Conversation == cvPoll    ? "The interface status was not read: Cannot connect to "
        : cell.Conversation == cvSampler ? "gi5/34: no sample: Cannot connect to "
                                         : "Failed to connect to 127.0.0.1\nNo capture file was written";
    if (end.iExit != 1 || !Holds(all, says) || (!capture && !Holds(all, "reset by peer")) ||
        !run.Files.empty() || !run.Samples.empty())
      problem("expected the link not to open: \"" + says + "\"", end);
  } else if (!capture) {
    // show-int, poll and the sampler: the same conversation, told each in its own way.
    const std::string where = outcome.size() > 2 ? outcome.substr(2) : "";
    const size_t waits = outcome[0] == 'L' || outcome[0] == 'S'
                             ? static_cast<size_t>(std::find(kShowWaits.begin(), kShowWaits.end(), where) -
                                                   kShowWaits.begin()) +
                                   1
                             : kShowWaits.size();
    result.dBoundSeconds = static_cast<double>(waits) * T + kMarginSeconds;
    const std::string loginTrace = "(" + cls + ") [Cisco.LoginToDevice] [Step=" + where + "]";
    const std::string replyTrace = "(" + cls + ") [Cisco.GetInterfaceAttributes] [Intf=gi5/34] [iTrace=1215]";
    const std::string refused = "Failed to authenticate to '127.0.0.1' as 'monitor' [iRC=0]";
    const std::string failTrace = outcome[0] == 'S' ? loginTrace : replyTrace;
    switch (cell.Conversation) {
      case cvShowInt:
        if (outcome == "ok") {
          if (end.iExit != 0 || !Holds(end.sOut, "\"iBytesIn\":1000000,\"iBytesOut\":2000000,") ||
              !Holds(end.sOut, "\"bValid\":true"))
            problem("expected exit 0 with the interface's counters", end);
        } else if (outcome[0] == 'L') {
          if (end.iExit != 1 || !Holds(end.sErr, refused + "\n") || !Holds(end.sErr, loginTrace))
            problem("expected exit 1, the refusal and the login's trace " + loginTrace, end);
        } else if (end.iExit != 1 || !Holds(end.sOut, "\"bValid\":false") || !Holds(end.sOut, failTrace)) {
          problem("expected exit 1 and a record whose trace holds " + failTrace, end);
        }
        break;
      case cvPoll:
        if (outcome == "ok") {
          if (end.iExit != 0 ||
              !Holds(end.sOut, "\"iBytesIn\":1000000,\"iBytesInPrev\":0,\"iBytesOut\":2000000,"))
            problem("expected exit 0 with the interface's counters moved in", end);
        } else if (outcome[0] == 'L') {
          if (end.iExit != 1 || !Holds(end.sErr, refused))
            problem("expected exit 1 and the refusal's message", end);
        } else if (end.iExit != 1 || !Holds(end.sErr, "The interface status was not read: ") ||
                   !Holds(end.sErr, failTrace)) {
          problem("expected exit 1 and the trace " + failTrace + " on stderr", end);
        }
        break;
      case cvSampler: {
        const std::vector<std::string>& samples = run.Samples;
        const std::string line = "slot 1 " + run.sAddress + " gi5/34: ";
        if (outcome == "ok") {
          if (end.iExit != 0 || !Holds(end.sOut, line + "sample ") ||
              !Holds(end.sOut, " in 1000000 out 2000000"))
            problem("expected exit 0 and a sample", end);
          std::string values;
          for (const auto& v : samples) values += v + " ";
          if (samples.size() != 3 || !Holds(values, "-InBytes=1000000 ") ||
              !Holds(values, "-OutBytes=2000000 ") || !Holds(values, "-Time="))
            problem(
                "expected one whole sample in the store, found " + std::to_string(samples.size()) + " values",
                end);
        } else {
          const std::string reason =
              outcome[0] == 'L' ? refused + ": Cisco.LoginToDevice. " : "the interface status was not read: ";
          if (end.iExit != 1 || !Holds(end.sOut, line + "no sample: " + reason) ||
              !Holds(end.sOut, outcome[0] == 'L' ? loginTrace : failTrace))
            problem("expected exit 1 and no sample: " + reason + "... " +
                        (outcome[0] == 'L' ? loginTrace : failTrace),
                    end);
          if (!samples.empty())
            problem("a failed poll stored " + std::to_string(samples.size()) + " values", end);
        }
        break;
      }
      default:
        break;
    }
  } else {
    // The capture: the login's 6 waits, the empty line's and "term mon"'s, the collection
    // and the wait for the answer to the lines that switch debugging off.
    const bool collected = outcome == "file" || outcome == "cut" || cell.iStep >= kEcho;
    if (outcome == "refused") {
      const size_t waits = cell.iStep <= kBanner ? 1 : cell.iStep == kUsername ? 2 : 3;
      result.dBoundSeconds = static_cast<double>(waits) * T + kMarginSeconds;
    } else {
      result.dBoundSeconds = 8 * T + (collected ? kCaptureSeconds + T : 0) + kMarginSeconds;
    }
    const std::vector<std::string>& files = run.Files;
    if (outcome == "file" || outcome == "cut") {
      const std::string name = files.empty() ? "" : files[0];
      const std::string text = files.empty() ? "" : run.FileTexts[0];
      const std::string note = "--- the capture was cut here: it reached its limit of 262144 bytes ---\r\n";
      if (end.iExit != 0 || files.size() != 1 || end.sOut != name + "\n")
        problem("expected exit 0 and the name of the one capture file", end);
      else if (text.rfind("term mon\r\nsw#debug i", 0) != 0 || !std::string_view(text).ends_with("\r\n"))
        problem("the capture file does not begin with the echo of term mon or end with CR LF: " +
                    text.substr(0, 200),
                end);
      else if (text.size() > static_cast<size_t>(kReplyBound) + 4096)
        problem("the capture file holds " + std::to_string(text.size()) + " bytes", end);
      else if ((outcome == "cut") != std::string_view(text).ends_with(note))
        problem(outcome == "cut" ? "the capture file lacks the note where it was cut" : "the capture was cut",
                end);
    } else {
      const std::string says =
          outcome == "refused" ? "No capture file was written: the login was refused" : outcome.substr(6);
      if (end.iExit != 1 || !Holds(end.sErr, says) || !files.empty())
        problem("expected exit 1, no file and \"" + says + "\"", end);
    }
    // Debugging switched on by the client is switched off by it, unless the switch ended
    // the link itself.
    auto on = std::find(received.begin(), received.end(), "debug ip packet");
    const bool linkEndedBySwitch = (cell.iFault == fClose || cell.iFault == fReset) && cell.iStep >= kEcho;
    if (on != received.end() && !linkEndedBySwitch) {
      auto off = std::find(on, received.end(), "no debug ip packet");
      if (off == received.end() || std::find(off, received.end(), "terminal no monitor") == received.end()) {
        std::string lines;
        for (const auto& l : received) lines += "[" + l + "] ";
        problem("debugging was left on: the switch received " + lines, end);
      }
    }
  }
  // Beside the waits, the program's own time: as long as it ran without a fault (its
  // start-up and the store, slow under a sanitizer).
  result.dBoundSeconds += baselineSeconds;
  if (result.dSeconds > result.dBoundSeconds) {
    char text[160];
    std::snprintf(text, sizeof text, "took %.2f s, more than the bound of %.2f s", result.dSeconds,
                  result.dBoundSeconds);
    problem(text, end);
  }
  return result;
}

// Runs one cell: the switch with the cell's fault, the conversation's program; checks it
// against the outcomes the table allows (see CheckCell).
tCellResult RunCell(const tCell& cell, long baselineRssKiB, double baselineSeconds) {
  tCellRun run;
  TestSupport::TempFolder dir;
  std::filesystem::create_directory(dir / "tmp");
  const bool capture = cell.Conversation == cvCapture;
  SimDevice::tConfig config = MatrixSwitch();
  if (cell.iFault >= 0)
    SetFault(config, static_cast<tFault>(cell.iFault), SwitchStep(static_cast<tStep>(cell.iStep), capture));
  SimDevice::Server device(config);
  device.Start();
  const std::vector<std::string> env = {
      "LARKSPAN_CONFIG=" + dir / "none.toml",
      "XDG_CONFIG_HOME=" + dir.Path(),
      "XDG_DATA_HOME=" + dir.Path(),
      "LARKSPAN_MACHINE_STORE=" + dir / "machine.db",
      "LARKSPAN_USER_STORE=" + dir / "user.db",
      "LARKSPAN_PROGRAM_FOLDER=" + dir.Path(),
      "LARKSPAN_ENABLE_PASSWORD=" + std::string(kEnablePassword),
      "LARKSPAN_SCRAMBLE_KEY=52845,22719,4660",
      "LARKSPAN_READ_TIMEOUT_MS=" + std::to_string(kReadTimeoutMs),
      "LARKSPAN_MAX_REPLY_BYTES=" + std::to_string(kReplyBound),
      "LARKSPAN_CAPTURE_MAX_BYTES=" + std::to_string(kReplyBound),
      "TMPDIR=" + dir / "tmp",
  };
  const std::string password = std::string(kPassword) + "\n";
  if (cell.Conversation == cvPoll || cell.Conversation == cvSampler) SaveSlot1(dir.Path(), device.Address());

  tProgramEnd end;
  switch (cell.Conversation) {
    case cvShowInt:
      end = TestSupport::RunProgram("app/larkspanctl",
                                    {"show-int", "--device", device.Address(), "--interface", "gi5/34",
                                     "--user", kUser, "--password-stdin", "--json"},
                                    env, dir.Path(), "run", password, true);
      break;
    case cvPoll:
      end = TestSupport::RunProgram("app/larkspanctl", {"poll", "--slot", "1", "--json"}, env, dir.Path(),
                                    "run", "", true);
      break;
    case cvCapture:
      end = TestSupport::RunProgram(
          "app/larkspanctl",
          {"capture", "--device", device.Address(), "--user", kUser, "--password-stdin", "--seconds",
           std::to_string(kCaptureSeconds), "--no-open"},
          env, dir.Path(), "run", password, true);
      break;
    case cvSampler:
      end = TestSupport::RunProgram("service/larkspan-srvc", {"--once"}, env, dir.Path(), "run", "", true);
      break;
    case kConversations:
      break;
  }
  // The switch has seen everything the client sent once its conversations have ended.
  run.bSwitchDone =
      TestSupport::WaitUntil([&] { return device.SessionsEnded() == device.Connections(); }, 10000);
  run.Received = device.Received();
  run.sAddress = device.Address();
  device.Stop();
  run.end = end;
  if (cell.Conversation == cvSampler) run.Samples = StoredSamples(dir / "machine.db");
  for (const auto& e : std::filesystem::directory_iterator(dir / "tmp"))
    run.Files.push_back(e.path().string());
  for (const auto& f : run.Files) run.FileTexts.push_back(TestSupport::ReadFile(f));

  // The first outcome the table allows that the cell gave; else the problems of the first.
  const std::string outcomes = cell.Outcome();
  tCellResult result;
  for (size_t from = 0;;) {
    const size_t bar = outcomes.find('|', from);
    tCellResult r = CheckCell(cell, outcomes.substr(from, bar - from), run, baselineRssKiB, baselineSeconds);
    if (from == 0 || r.Problems.empty()) result = r;
    if (r.Problems.empty() || bar == std::string::npos) break;
    from = bar + 1;
  }
  return result;
}

class FaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings::ResetGlobals();
    Settings::ScrambleKey = {52845, 22719, 4660};
    Settings::bScrambleKeySet = true;
  }
  void TearDown() override { Settings::ResetGlobals(); }
};

TEST_F(FaultMatrix, EveryConversationAgainstEveryFaultAtEveryStep) {
  // The conversations without a fault first: they must succeed, and their peak memory is
  // what the faults are measured against.
  long baseline[kConversations] = {};
  double baselineSeconds[kConversations] = {};
  for (int c = 0; c < kConversations; ++c) {
    const tCell cell{static_cast<tConversation>(c)};
    tCellResult r = RunCell(cell, 0, 0);
    for (const auto& p : r.Problems) ADD_FAILURE() << cell.Name() << ": " << p;
    baseline[c] = r.iRssKiB;
    baselineSeconds[c] = r.dSeconds;
  }
  ASSERT_FALSE(HasFailure()) << "the conversations fail without a fault";

  std::vector<tCell> cells;
  for (int c = 0; c < kConversations; ++c)
    for (int f = 0; f < kFaults; ++f)
      for (int s = 0; s < kSteps; ++s) cells.push_back({static_cast<tConversation>(c), f, s});
  std::vector<tCellResult> results(cells.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < cells.size();) {
        const int c = cells[i].Conversation;
        results[i] = RunCell(cells[i], baseline[c], baselineSeconds[c]);
      }
    });
  for (auto& t : workers) t.join();

  // The table as it came out, for people: the outcome of each cell and the time it took.
  std::ostringstream table;
  for (int c = 0; c < kConversations; ++c) {
    table << kConversationNames[c] << " (peak memory without a fault " << baseline[c] << " KiB)\n";
    for (int f = 0; f < kFaults; ++f) {
      double slowest = 0, bound = 0;
      long rss = 0;
      int failed = 0;
      for (size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].Conversation != c || cells[i].iFault != f) continue;
        slowest = std::max(slowest, results[i].dSeconds);
        bound = std::max(bound, results[i].dBoundSeconds);
        rss = std::max(rss, results[i].iRssKiB);
        failed += results[i].Problems.empty() ? 0 : 1;
      }
      char line[200];
      std::snprintf(
          line, sizeof line,
          "  %-24s slowest %.2f s (bound up to %.2f s), peak memory %ld KiB, %d of %d cells failed\n",
          kFaultNames[f], slowest, bound, rss, failed, static_cast<int>(kSteps));
      table << line;
    }
  }
  std::cout << table.str();
  for (size_t i = 0; i < cells.size(); ++i)
    for (const auto& p : results[i].Problems)
      ADD_FAILURE() << cells[i].Name() << " (" << cells[i].Outcome() << "): " << p;
}

}  // namespace
