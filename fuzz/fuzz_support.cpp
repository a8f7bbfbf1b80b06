/*
 * Turns one fuzz input into repeatable device traffic and gives the harnesses process-wide stores
 * to run against. An input is cut into a script, and a link plays that script: sending a line
 * releases the next segment, and the waits pull pieces from the released ones into a receive
 * buffer until their text, their time or the device ends. Piece sizes and delays come from one
 * seeded sequence, so the order of draws is part of what makes a run repeatable. The scratch
 * folder is made on first use, before the stores opened in it, and is removed at exit.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "support/tempfile.h"

namespace Fuzz {

void Fail(const char* rule, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "\n%s:%d: check failed: %s\n", file, line, rule);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::abort();
}

// "a\0b" gives "a", then "b", then "" on each further call, so missing trailing fields read as
// empty.
std::string_view InputReader::Field() {
  std::string_view rest = Rest();
  const size_t end = rest.find('\0');
  if (end == std::string_view::npos) {
    at = bytes.size();
    return rest;
  }
  at += end + 1;
  return rest.substr(0, end);
}

// The state moves even for a bound of 0 or 1, so such a draw still shifts the later ones. Seed 0
// starts at state 1 and first yields 270369, which is 1 for a bound of 16.
uint32_t InputSequence::Next(uint32_t bound) {
  // xorshift32: cheap and spreads every seed over the whole range.
  iState ^= iState << 13;
  iState ^= iState >> 17;
  iState ^= iState << 5;
  return bound == 0 ? 0 : iState % bound;
}

tDeviceScript tDeviceScript::FromInput(InputReader& in) {
  static const size_t kPieces[8] = {1, 2, 5, 16, 64, 512, 4096, 65536};
  tDeviceScript s;
  const uint8_t flags = in.Byte();
  s.iSeed = in.Byte();
  s.bClosesAtEnd = (flags & 1) != 0;
  // Flags 0x15 closes at the end, picks index 2 (pieces up to 5 bytes) and sets the small bound;
  // with seed 10 that bound is 64 + 160 = 224 bytes.
  s.iMaxPiece = kPieces[(flags >> 1) & 7];
  // A small bound makes the overflow paths reachable with short inputs.
  if (flags & 0x10) s.iMaxReplyBytes = 64 + 16 * static_cast<int64_t>(s.iSeed);
  s.Flags = static_cast<uint8_t>(flags >> 5);
  std::string_view rest = in.Rest();
  for (;;) {
    const size_t mark = rest.find(kSegmentMark);
    // The segments are views into the input, which must outlive the script and any link made from
    // it. Empty device bytes still give one empty segment.
    s.Segments.push_back(rest.substr(0, mark));
    if (mark == std::string_view::npos) break;
    rest.remove_prefix(mark + 1);
  }
  return s;
}

ScriptedLink::ScriptedLink(const tDeviceScript& s, int readTimeoutMs, Platform::ManualClock* c)
    : script(s),
      sequence(s.iSeed),
      clock(c),
      iReadTimeoutMs(std::max(1, readTimeoutMs)),
      iMaxReplyBytes(std::max<int64_t>(1, s.iMaxReplyBytes)) {
  // Room for every byte the device can send, taken at once: the buffers then never grow
  // piece by piece (most of a run's time went into that).
  size_t total = 0;
  for (std::string_view segment : script.Segments) total += segment.size();
  sBuffer.reserve(total);
  sDelivered.reserve(total);
}

std::string ScriptedLink::Describe(const std::string& text) const { return text + " from " + Where(); }

// The script position is kept: a link opened again goes on where the device's bytes stopped.
void ScriptedLink::OpenLink(int) {
  bConnected = false;
  sBuffer.clear();
  iReadAt = 0;
  iReplyBytes = 0;
  if (script.bOpenFails) Raise<Platform::ELinkError>("Cannot connect to " + Where() + ": Connection refused");
  bConnected = true;
}

void ScriptedLink::SendLine(const std::string& text) {
  // Recorded before the connection check, so the three lists stay the same length when a send
  // fails. A failed send releases no segment.
  Sent.push_back(text);
  SentAt.push_back(clock ? clock->tNow : 0);
  SentOk.push_back(bConnected);
  if (!bConnected) Raise<Platform::ELinkClosed>("Not connected to " + Where());
  iReplyBytes = 0;
  // The device answers the line: its next segment follows whatever it sent before.
  ++iReleased;
}

bool ScriptedLink::ReadPiece(int& msLeft) {
  if (!bConnected) Raise<Platform::ELinkClosed>("Not connected to " + Where());
  if (iReadAt >= sBuffer.size()) {
    sBuffer.clear();
    iReadAt = 0;
  }
  // The next segment with bytes left, among those the device has sent.
  while (iSegment < script.Segments.size() && iSegmentAt >= script.Segments[iSegment].size() &&
         iSegment + 1 < std::min(iReleased, script.Segments.size())) {
    ++iSegment;
    iSegmentAt = 0;
  }
  // The index check also covers a script without segments.
  const bool bHasBytes = iSegment < script.Segments.size() && iSegmentAt < script.Segments[iSegment].size();
  if (!bHasBytes) {
    // The device closes only once its last segment is released; before that it is waiting for a
    // line and counts as quiet.
    if (script.bClosesAtEnd && iReleased >= script.Segments.size()) {
      bConnected = false;
      Raise<Platform::ELinkClosed>("Connection closed by " + Where());
    }
    // A quiet device: the wait runs out.
    if (clock) clock->tNow += std::max(0, msLeft) / 86400000.0;
    msLeft = 0;
    return false;
  }
  if (!bGapDrawn) {
    // Drawn once per piece and kept across waits: with a gap of 300 ms, a wait of 200 ms runs out
    // and leaves 100 ms for the next. Without a clock the gap is drawn but costs nothing.
    iGapLeftMs = sequence.Next(script.iMaxGapMs + 1);
    bGapDrawn = true;
  }
  if (clock && static_cast<int64_t>(iGapLeftMs) > msLeft) {
    // The piece comes later than the wait lasts; it is still on its way for the next one.
    iGapLeftMs -= static_cast<uint32_t>(std::max(0, msLeft));
    clock->tNow += std::max(0, msLeft) / 86400000.0;
    msLeft = 0;
    return false;
  }
  if (clock) {
    clock->tNow += iGapLeftMs / 86400000.0;
    msLeft -= static_cast<int>(iGapLeftMs);
  }
  bGapDrawn = false;
  const std::string_view segment = script.Segments[iSegment];
  const size_t n = std::min<size_t>(1 + sequence.Next(static_cast<uint32_t>(script.iMaxPiece)),
                                    segment.size() - iSegmentAt);
  const std::string_view piece = segment.substr(iSegmentAt, n);
  iSegmentAt += n;
  Append(piece, "A read");
  return true;
}

void ScriptedLink::Append(std::string_view piece, const std::string& what) {
  sBuffer.append(piece);
  sDelivered.append(piece);
  iMostBuffered = std::max<int64_t>(iMostBuffered, static_cast<int64_t>(sBuffer.size() - iReadAt));
  iReplyBytes += static_cast<int64_t>(piece.size());
  // Counted since the last line sent, not per wait. The piece that crosses the bound is already in
  // the buffer when this raises.
  if (iReplyBytes > iMaxReplyBytes)
    Raise<Platform::ELinkOverflow>(Describe(what) + " gave up: the device sent more than " +
                                   std::to_string(iMaxReplyBytes) + " bytes in answer to one line");
}

std::string ScriptedLink::WaitForText(const std::string& text, int waitMs) {
  int msLeft = std::clamp(waitMs, 0, iReadTimeoutMs);
  const int boundMs = msLeft;
  // Drops consumed bytes so that the search cannot match text a caller has already read.
  if (iReadAt > 0) {
    sBuffer.erase(0, iReadAt);
    iReadAt = 0;
  }
  size_t from = 0;
  for (bool inTime = true;;) {
    // The buffer is searched before the link is read, so text already received is found even after
    // the link has closed.
    if (sBuffer.find(text, from) != std::string::npos) return TakeReceived();
    if (!inTime)
      Raise<Platform::ELinkTimeout>(Describe("Wait for \"" + text + "\"") + " timed out after " +
                                    std::to_string(boundMs) + " ms");
    // Only the tail can begin a match that the next piece completes: with 20 bytes held and an
    // 8-byte text, the search resumes at 13.
    from = sBuffer.size() >= text.size() ? sBuffer.size() - text.size() + 1 : 0;
    // As the real link: once the time is up, one more look at a piece already there.
    const bool bTimeLeft = msLeft > 0;
    inTime = ReadPiece(msLeft) && bTimeLeft;
  }
}

char ScriptedLink::ReadOneChar(int waitMs) {
  int msLeft = std::clamp(waitMs, 0, iReadTimeoutMs);
  const int boundMs = msLeft;
  // An unread character is returned at once, without moving the clock or needing an open link.
  for (bool inTime = true; iReadAt >= sBuffer.size();) {
    if (!inTime)
      Raise<Platform::ELinkTimeout>(Describe("Wait for a character") + " timed out after " +
                                    std::to_string(boundMs) + " ms");
    const bool bTimeLeft = msLeft > 0;
    inTime = ReadPiece(msLeft) && bTimeLeft;
  }
  return sBuffer[iReadAt++];
}

std::string ScriptedLink::TakeReceived() noexcept {
  // A copy, since moving the buffer out would give away the room reserved for it.
  std::string taken = sBuffer.substr(iReadAt);
  sBuffer.clear();
  iReadAt = 0;
  return taken;
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Depth first, so a folder is empty when its turn comes; links are removed themselves, not
// followed.
void RemoveScratch() { ::nftw(ScratchFolder().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

class DroppingEventLog : public Platform::EventLog {
 public:
  void ReportEvent(uint16_t, uint16_t, uint32_t, const std::string&, const std::string&) override {}
};

}  // namespace

const std::string& ScratchFolder() {
  // Never destroyed: the removal at exit reads the name, and a static string would be
  // destroyed before it (its destructor is registered after the removal).
  static const std::string& folder = *[] {
    std::string pattern = LarkspanLib::TempFolderPath() + "larkspan-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit(RemoveScratch);
    return new std::string(pattern + "/");
  }();
  return folder;
}

FuzzPlatform& FuzzPlatform::Get() {
  // The constructor calls ScratchFolder(), which registers the removal before this object's
  // destructor is registered. Exit runs them in reverse, so the stores go before their folder
  // does.
  static FuzzPlatform instance;
  return instance;
}

FuzzPlatform::FuzzPlatform()
    : machine(Platform::RegistryStore::Open(ScratchFolder() + "machine.db")),
      user(Platform::RegistryStore::Open(ScratchFolder() + "user.db")),
      events(std::make_unique<DroppingEventLog>()) {
  // The bundle holds plain pointers to this object's members, which therefore have to live as long
  // as it is used.
  p.Window = &window;
  p.clock = &clock;
  p.Machine = machine.get();
  p.User = user.get();
  p.Events = events.get();
}

RolledBack::RolledBack(Platform::tPlatform& platform) : p(platform) {
  p.Machine->BeginUpdate();
  p.User->BeginUpdate();
}

// Runs on every way out of the scope, including a harness's early return, and ends the updates in
// the reverse of the order they began.
RolledBack::~RolledBack() {
  p.User->EndUpdate(false);
  p.Machine->EndUpdate(false);
}

std::string ReadWholeFile(const std::string& fileName) {
  std::string text;
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char piece[65536];
  // Each read appends just the bytes it returned, so short reads and NUL bytes come through
  // intact.
  for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) text.append(piece, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

}  // namespace Fuzz
