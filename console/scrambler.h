// The byte-wise scrambler of the stored password ("Password Encrypted").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Console {

// The scrambler's key, passed by value: each call works on its own copy.
struct tScrambleKey {
  uint16_t wMultiplier = 0;
  uint16_t wAddend = 0;
  uint16_t wStartKey = 0;
};

// The program-wide key, from the configuration (never from the code); bScrambleKeySet tells
// whether one was configured.
extern tScrambleKey ScrambleKey;
extern bool bScrambleKeySet;

}  // namespace Console
