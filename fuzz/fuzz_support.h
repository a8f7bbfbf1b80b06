// What the fuzzing harnesses share: a check that stops the run with its reason, a device
// link that serves the fuzzer's bytes, window services that record, and a platform bundle
// with its stores in a temporary folder.
//
// A harness is one libFuzzer target (LLVMFuzzerTestOneInput): it feeds one input through a
// reader of outside input and checks what must hold afterwards. libFuzzer keeps an input
// that makes it crash, leak, hang or take too much memory; FUZZ_CHECK turns a broken rule
// into such a crash, with the rule's text on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/device_link.h"
#include "platform/event_log.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/window_services.h"

namespace Fuzz {

// Stops the run (abort, which libFuzzer reports with the input) when `ok` is false, with
// the rule and what the harness adds to it on stderr. The addition is made only then.
[[noreturn]] void Fail(const char* rule, const char* file, int line, const std::string& detail = "");
#define FUZZ_CHECK(ok, ...)                                                           \
  do {                                                                                \
    if (!static_cast<bool>(ok)) ::Fuzz::Fail(#ok, __FILE__, __LINE__, ##__VA_ARGS__); \
  } while (false)

// Reads the leading choice bytes of an input; a missing byte reads as 0.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : bytes(reinterpret_cast<const char*>(data), size) {}
  uint8_t Byte() { return at < bytes.size() ? static_cast<uint8_t>(bytes[at++]) : 0; }
  // Everything not read yet.
  std::string_view Rest() const { return bytes.substr(at); }
  // The next field, up to a NUL (consumed) or the end.
  std::string_view Field();

 private:
  std::string_view bytes;
  size_t at = 0;
};

// A small generator of numbers for piece sizes and delays: the same seed, the same numbers.
class InputSequence {
 public:
  explicit InputSequence(uint32_t seed) : iState(seed * 2654435761u + 1) {}
  uint32_t Next(uint32_t bound);  // 0 .. bound-1 (0 for a bound of 0)

 private:
  uint32_t iState;
};

// What a scripted device sends: the input's device bytes cut into segments at each
// kSegmentMark. Segment 0 is there from the start (a banner), segment k comes once k lines
// have been sent to the device (its answer to the k-th line). The bytes arrive in pieces.
struct tDeviceScript {
  static constexpr char kSegmentMark = '\x1e';  // ASCII record separator: no device sends it

  std::vector<std::string_view> Segments;
  size_t iMaxPiece = 16;   // a piece holds 1 .. iMaxPiece bytes
  uint32_t iMaxGapMs = 0;  // time before each piece: 0 .. iMaxGapMs (on the manual clock)
  uint32_t iSeed = 1;
  bool bClosesAtEnd = false;  // after its last byte the device closes; else it goes quiet
  bool bOpenFails = false;    // OpenLink fails as a refused connection does

  // The script of an input: two choice bytes, then the device bytes:
  //   byte 0: bit 0 closes at the end; bits 1-3 the largest piece (1, 2, 5, 16, 64, 512,
  //           4096, 65536 bytes); bit 4 a small bound on a reply (see iMaxReplyBytes);
  //           bits 5-7 left to the harness (Flags);
  //   byte 1: the seed of the piece sizes and delays.
  static tDeviceScript FromInput(InputReader& in);
  uint8_t Flags = 0;  // bits 5-7 of byte 0, as 0 .. 7
  int64_t iMaxReplyBytes = Platform::kDefaultMaxReplyBytes;
};

// A DeviceLink on a tDeviceScript, with what the real link promises (platform/device_link.h):
// a wait returns everything received up to the end of the piece that completed its text;
// the answer to one line is bounded by MaxReplyBytes (ELinkOverflow); a wait that finds the
// device quiet raises ELinkTimeout, one that finds it closed ELinkClosed (and the link is
// closed). Nothing waits in real time: with a manual clock, a wait moves it on by the time
// it would have taken (the pieces' delays, or the whole wait when the device is quiet).
class ScriptedLink final : public Platform::DeviceLink {
 public:
  ScriptedLink(const tDeviceScript& script, int readTimeoutMs, Platform::ManualClock* clock = nullptr);

  const std::string& Host() const override { return sHost; }
  int Port() const override { return 23; }
  int ReadTimeoutMs() const override { return iReadTimeoutMs; }
  int64_t MaxReplyBytes() const override { return iMaxReplyBytes; }
  void SetMaxReplyBytes(int64_t bytes) override { iMaxReplyBytes = bytes < 1 ? 1 : bytes; }
  void OpenLink(int timeoutMs) override;
  bool IsConnected() const override { return bConnected; }
  void SendLine(const std::string& text) override;
  std::string WaitForText(const std::string& text, int waitMs) override;
  char ReadOneChar(int waitMs) override;
  std::string TakeReceived() noexcept override;
  void CloseLink() noexcept override { bConnected = false; }

  std::vector<std::string> Sent;  // every line a caller asked to send, in order (failed ones too)
  std::vector<LarkspanLib::TDateTime> SentAt;  // the manual clock's time of each (0 without one)
  std::vector<bool> SentOk;                    // whether each went out (the link was open)
  int64_t iMostBuffered = 0;                   // the most the link ever held received and not yet taken
  std::string sDelivered;                      // every byte of the device's that the link received
  int iFailures = 0;                           // operations that raised (refused, closed, timed out, full)

 private:
  // Reads one piece into the buffer, waiting at most msLeft (which it lowers by the time
  // taken); false when the wait ran out first. Raises ELinkClosed when the device closed.
  bool ReadPiece(int& msLeft);
  void Append(std::string_view piece, const std::string& what);
  // Counts the failure and raises it.
  template <typename E>
  [[noreturn]] void Raise(const std::string& message) {
    ++iFailures;
    throw E(message);
  }
  std::string Describe(const std::string& text) const;

  tDeviceScript script;
  InputSequence sequence;
  Platform::ManualClock* clock;
  std::string sHost = "sw-fuzz";
  int iReadTimeoutMs;
  int64_t iMaxReplyBytes;
  bool bConnected = false;
  size_t iReleased = 1;  // segments the device has sent or is sending
  size_t iSegment = 0;   // the segment being read, and where in it
  size_t iSegmentAt = 0;
  uint32_t iGapLeftMs = 0;  // what is left of the delay before the next piece
  bool bGapDrawn = false;
  std::string sBuffer;  // received; consumed up to iReadAt
  size_t iReadAt = 0;
  int64_t iReplyBytes = 0;
};

// Window services that record what a routine showed and opened.
class RecordingWindow : public Platform::WindowServices {
 public:
  std::vector<std::string> Messages;
  std::vector<std::string> Opened;
  std::vector<std::string> Cursor;  // "busy" / "arrow", in order
  void Clear() {
    Messages.clear();
    Opened.clear();
    Cursor.clear();
  }
  void ShowMessage(const std::string& text) override { Messages.push_back(text); }
  bool ConfirmYesNo(const std::string&) override { return true; }
  bool InputBox(const std::string&, const std::string&, std::string&) override { return false; }
  void SetBusyCursor() override { Cursor.push_back("busy"); }
  void SetArrowCursor() override { Cursor.push_back("arrow"); }
  void ProcessMessages() override {}
  void ShowError(const std::exception& error) override { Messages.push_back(error.what()); }
  void OpenDocument(const std::string& fileName) override { Opened.push_back(fileName); }
};

// A folder of the process's own below $TMPDIR (or /tmp), removed with its files at exit;
// ends in "/".
const std::string& ScratchFolder();

// A platform bundle for a harness, made once per process: the recording window, a manual
// clock, both hives as store files in ScratchFolder(), an event log that drops its entries,
// default bounds and regional settings. A harness that writes to a store runs inside
// RolledBack, so that every input starts from the same empty stores without reopening them.
class FuzzPlatform {
 public:
  static FuzzPlatform& Get();
  Platform::tPlatform& Bundle() { return p; }
  RecordingWindow window;
  Platform::ManualClock clock{43000.5};

 private:
  FuzzPlatform();
  std::unique_ptr<Platform::RegistryStore> machine;
  std::unique_ptr<Platform::RegistryStore> user;
  std::unique_ptr<Platform::EventLog> events;
  Platform::tPlatform p;
};

// An update of both hives that is undone at the end of the scope: the writes of one input
// (and the transactions the routine under test opens inside it) leave nothing behind.
class RolledBack {
 public:
  explicit RolledBack(Platform::tPlatform& p);
  ~RolledBack();
  RolledBack(const RolledBack&) = delete;
  RolledBack& operator=(const RolledBack&) = delete;

 private:
  Platform::tPlatform& p;
};

// The whole file, "" when it cannot be read.
std::string ReadWholeFile(const std::string& fileName);

}  // namespace Fuzz
