// The command table of the simulated switch: the commands it knows, and finding the one a
// typed line means (each keyword may be shortened to a unique prefix).
#include <algorithm>

#include "simdevice/sim_internal.h"
#include "simdevice/simdevice.h"
#include "support/text.h"

namespace SimDevice {

namespace {

// Leaves the conversation privileged once the password matches. One that is privileged already
// gets no question and no answer.
void RunEnable(Session& session, const std::vector<std::string>&, size_t) {
  Conversation& s = ConversationOf(session);
  if (s.bPrivileged) return;
  s.Step("enable");
  // Without a configured enable password the empty line is the password, so that a client
  // configured without one still reaches "#".
  const std::string& secret = s.Device().Config().sEnablePassword;
  // Three tries. The "enable-password" step comes after the line is read and before it is
  // compared, so a fault there strikes whether the password was right or wrong.
  for (int tries = 0; tries < 3; ++tries) {
    s.Send("Password: ");
    std::string typed = s.ReadLine(false);
    s.Step("enable-password");
    if (typed == secret) {
      s.bPrivileged = true;
      return;
    }
  }
  s.Send("% Bad secrets\r\n\r\n");
}

// "terminal length N" / "terminal width N": N from 0 to 512.
void RunTerminalNumber(Session& s, const std::vector<std::string>& args, size_t argsAt, int& setting,
                       const char* step) {
  // args holds the words after the matched keywords, and argsAt is where an error about them
  // points.
  if (args.empty()) {
    s.Send("% Incomplete command.\r\n\r\n");
    return;
  }
  if (!LarkspanLib::IsInt64Text(args[0]) || args.size() > 1) {
    s.InvalidInputAt(argsAt);
    return;
  }
  int64_t n = LarkspanLib::StrToInt64(args[0]);
  if (n < 0 || n > 512) {
    s.InvalidInputAt(argsAt);
    return;
  }
  // Reached only with a valid number, so a refused command neither triggers the step's fault nor
  // changes the setting.
  s.Step(step);
  setting = static_cast<int>(n);
}

// Builds the whole answer before sending it, so an unknown interface gets the error alone, without
// the configured header.
void RunShowInterfaces(Session& s, const std::vector<std::string>& args, size_t argsAt) {
  Server& d = s.Device();
  s.Step("show");
  std::string output;
  if (!d.Config().sShowHeader.empty()) output += WithCrLf(d.Config().sShowHeader) + "\r\n";
  if (args.empty()) {
    for (size_t i = 0; i < d.Config().Interfaces.size(); ++i) output += d.ShowInterface(static_cast<int>(i));
  } else {
    // The words are joined without spaces, so "GigabitEthernet 5/34" is looked up as
    // "GigabitEthernet5/34".
    std::string typed;
    for (const auto& a : args) typed += a;
    int i = d.FindInterface(typed);
    if (i < 0) {
      s.InvalidInputAt(argsAt);
      return;
    }
    output += d.ShowInterface(i);
  }
  const tFaults& f = d.Config().Faults;
  // With a fault set for this step, half of the text goes out first so that the fault strikes in
  // mid-output: of 1001 bytes, 500 are sent before it.
  if (f.StrikesAt("show-output")) {
    s.Send(output.substr(0, output.size() / 2));
    s.Step("show-output");
  }
  s.SendOutput(output);
}

// "terminal monitor", "terminal no monitor".
void RunMonitor(Session& s, const std::vector<std::string>&, size_t) { ConversationOf(s).bMonitor = true; }
// Only silences the line: debugging and its ticker stay on, and "terminal monitor" brings the
// lines back.
void RunNoMonitor(Session& s, const std::vector<std::string>&, size_t) { ConversationOf(s).bMonitor = false; }

// One tick of packet debugging: a line when the line monitors; the "debug-output" fault
// strikes after the configured number of them.
void DebugTick(Conversation& s) {
  if (!s.bMonitor) return;
  s.Send(s.Device().PacketDebugLine(s.iDebugLines) + "\r\n");
  // The count covers lines sent, not ticks, and the test for equality makes the fault strike once:
  // with 3 configured, the lines numbered 0, 1 and 2 go out and then the step is taken.
  if (++s.iDebugLines == s.Device().Config().Faults.iDebugLinesBeforeFault) s.Step("debug-output");
}

void RunDebugIPPacket(Session& session, const std::vector<std::string>&, size_t) {
  Conversation& s = ConversationOf(session);
  s.Step("debug");
  s.Send("IP packet debugging is on\r\n");
  // A repeated command is answered again but leaves the running ticker as it is.
  if (s.bDebugIPPacket) return;
  s.bDebugIPPacket = true;
  // The period is kept at 1 or more because StopDebugging uses 0 to turn the ticker off. The
  // callback refers to the conversation itself, which therefore has to outlive the ticker.
  s.SetTicker(std::max(1, s.Device().Config().iDebugPeriodMs), [&s] { DebugTick(s); });
}

// Shared by the two commands that end debugging, which differ only in their answer. It answers
// even when debugging was off, and leaves bMonitor alone.
void StopDebugging(Session& session, const char* answer) {
  Conversation& s = ConversationOf(session);
  s.bDebugIPPacket = false;
  s.SetTicker(0, nullptr);
  s.Send(answer);
}

}  // namespace

// An entry holds the keywords, whether the command needs the privileged mode, and the handler. The
// handler gets the words left over after the keywords.
void Switch::AddStandardCommands() {
  AddCommand({{"enable"}, false, RunEnable});
  AddCommand({{"disable"}, false, [](Session& s, const std::vector<std::string>&, size_t) {
                ConversationOf(s).bPrivileged = false;
              }});
  AddCommand({{"terminal", "length"}, false, [](Session& s, const std::vector<std::string>& a, size_t at) {
                RunTerminalNumber(s, a, at, ConversationOf(s).iTerminalLength, "terminal-length");
              }});
  AddCommand({{"terminal", "width"}, false, [](Session& s, const std::vector<std::string>& a, size_t at) {
                RunTerminalNumber(s, a, at, ConversationOf(s).iTerminalWidth, "terminal-width");
              }});
  AddCommand({{"show", "interfaces"}, false, RunShowInterfaces});
  AddCommand({{"terminal", "monitor"}, false, RunMonitor});
  AddCommand({{"terminal", "no", "monitor"}, false, RunNoMonitor});
  AddCommand({{"debug", "ip", "packet"}, true, RunDebugIPPacket});
  AddCommand({{"no", "debug", "ip", "packet"}, true, [](Session& s, const std::vector<std::string>&, size_t) {
                StopDebugging(s, "IP packet debugging is off\r\n");
              }});
  AddCommand({{"undebug", "all"}, true, [](Session& s, const std::vector<std::string>&, size_t) {
                StopDebugging(s, "All possible debugging has been turned off\r\n");
              }});
  for (const char* leave : {"exit", "logout", "quit"})
    AddCommand({{leave}, false, [](Session& s, const std::vector<std::string>&, size_t) { s.Close(); }});
}

// Keeps one entry per keyword sequence: a command with the same words replaces the earlier one in
// its place. The sizes are compared first because this form of std::equal reads as many words from
// the second list as the first one has.
void Switch::AddCommand(tCommand command) {
  for (auto& existing : commands) {
    if (existing.Words.size() == command.Words.size() &&
        std::equal(existing.Words.begin(), existing.Words.end(), command.Words.begin(),
                   [](const std::string& a, const std::string& b) { return LarkspanLib::SameText(a, b); })) {
      existing = std::move(command);
      return;
    }
  }
  commands.push_back(std::move(command));
}

// Narrows the candidates one typed word at a time. "sh int Gi5/34" keeps the commands under
// "show", then "show interfaces"; "Gi5/34" continues no command, so that one is returned with used
// at 2 and the rest becomes its argument.
const tCommand* Switch::MatchCommand(const std::vector<std::string>& words, bool privileged, size_t& used,
                                     bool& ambiguous) const {
  std::vector<const tCommand*> candidates;
  // Commands out of reach do not count as ambiguous either: with the standard table "d" means
  // "disable" until the conversation is privileged, when "debug" competes with it.
  for (const auto& c : commands)
    if (privileged || !c.bPrivileged) candidates.push_back(&c);
  ambiguous = false;
  used = 0;
  for (size_t level = 0;; ++level) {
    used = level;
    const tCommand* complete = nullptr;
    for (const auto* c : candidates)
      if (c->Words.size() == level) complete = c;
    // The words have run out. "terminal" alone ends here with null and ambiguous false, since no
    // command consists of that word only.
    if (level >= words.size()) return complete;
    // The keywords at this level that the typed word can stand for; an exact word wins.
    std::vector<std::string> keywords;
    // Collects distinct keywords, not commands: "terminal length" and "terminal width" both give
    // "terminal", which must not look ambiguous.
    for (const auto* c : candidates) {
      if (c->Words.size() <= level) continue;
      const std::string& k = c->Words[level];
      if (IsPrefixOf(words[level], k) &&
          std::none_of(keywords.begin(), keywords.end(),
                       [&](const std::string& x) { return LarkspanLib::SameText(x, k); }))
        keywords.push_back(k);
    }
    for (const auto& k : keywords)
      if (LarkspanLib::SameText(k, words[level])) keywords = {k};
    // The word continues no candidate, so it starts the arguments of the command completed so far;
    // without one the result is null.
    if (keywords.empty()) return complete;
    if (keywords.size() > 1) {
      ambiguous = true;
      return nullptr;
    }
    std::vector<const tCommand*> narrowed;
    for (const auto* c : candidates)
      if (c->Words.size() > level && LarkspanLib::SameText(c->Words[level], keywords[0]))
        narrowed.push_back(c);
    candidates = std::move(narrowed);
  }
}

}  // namespace SimDevice
