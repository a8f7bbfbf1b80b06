// The configuration loader on any file: the TOML text is written into a file of the
// harness's own folder (private or readable by others, by a choice byte) and loaded as
// --config names it, so that the real loader runs, its file checks included.
//
// Input: one choice byte (bit 0: the file readable by group and others), then the file's
// text. Checks: the file loads or is refused with EConfigError naming it, nothing else; a
// loaded configuration holds every number within its key's range, and a secret only when
// the file is private. No LARKSPAN_* variable is set while the harness runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "fuzz_support.h"
#include "platform/config.h"
#include "support/errors.h"

namespace {

const std::string& ConfigFile() {
  static const std::string file = Fuzz::ScratchFolder() + "larkspan.toml";
  return file;
}

void WriteConfig(std::string_view text, mode_t mode) {
  const int fd = ::open(ConfigFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(::fchmod(fd, mode) == 0);
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The range of a whole-number key of the table.
void CheckRange(const char* name, int64_t value) {
  for (const Platform::tConfigKey& k : Platform::ConfigKeys())
    if (std::string_view(k.sName) == name)
      FUZZ_CHECK(value >= k.iMin && value <= k.iMax, std::string(name) + " = " + std::to_string(value));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Only the file counts: no variable of the environment may win over it.
  for (const Platform::tConfigKey& k : Platform::ConfigKeys()) unsetenv(k.sEnv);
  unsetenv("LARKSPAN_CONFIG");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::InputReader in(data, size);
  const bool bOpenToOthers = (in.Byte() & 1) != 0;
  WriteConfig(in.Rest(), bOpenToOthers ? 0644 : 0600);

  Platform::tConfig c;
  try {
    c = Platform::LoadConfig(ConfigFile());
  } catch (const LarkspanLib::EConfigError& e) {
    FUZZ_CHECK(std::string(e.what()).starts_with(ConfigFile()), e.what());
    return 0;
  }
  FUZZ_CHECK(c.bConfigFileFound && c.sConfigFile == ConfigFile());
  CheckRange("device.read_timeout_ms", c.iReadTimeoutMs);
  CheckRange("device.max_reply_bytes", c.iMaxReplyBytes);
  CheckRange("capture.max_bytes", c.iMaxCaptureBytes);
  CheckRange("sampler.interval_seconds", c.iSamplerIntervalSeconds);
  FUZZ_CHECK(!c.sMachineStore.empty() && !c.sUserStore.empty());
  if (bOpenToOthers)
    FUZZ_CHECK(c.sDefaultPassword.empty() && c.sEnablePassword.empty() && !c.ScrambleKey,
               "a secret was taken from a file that others can read");
  return 0;
}
