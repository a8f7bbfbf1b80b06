// The start of every program (the window, larkspanctl, the sampler): its configuration read
// and applied to the program-wide settings, and its platform bundle built from it.
#pragma once

#include <memory>
#include <string>

#include "platform/bundle.h"

namespace Settings {

// Reads the configuration (Platform::LoadConfig of `configFile`, the --config option: when
// empty $LARKSPAN_CONFIG, else the XDG default), applies it (ApplyConfig: slot 1's defaults,
// the enable password, the scrambler key, the program's folder) and builds the platform
// bundle from it (Platform::PlatformOwner: `window`, both hives opened with `access`,
// `stop` as the bundle's stop, one of its own when null), which the result owns together
// with a copy of the configuration. Raises LarkspanLib::EConfigError (nothing applied) and
// Platform::ERegistryError naming a store that cannot be opened (with srLater, a PostgreSQL
// server that cannot be reached yet is not such a failure: Platform::tStoreReach).
std::unique_ptr<Platform::PlatformOwner> StartProgram(
    const std::string& configFile, Platform::WindowServices& window,
    Platform::tStoreAccess access = Platform::tStoreAccess::saReadWrite, Platform::LinkCancel* stop = nullptr,
    Platform::tStoreReach reach = Platform::tStoreReach::srNow);

}  // namespace Settings
