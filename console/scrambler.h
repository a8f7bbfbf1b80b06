// The byte-wise scrambler of the stored password ("Password Encrypted"). Its program-wide
// key, ScrambleKey, is one of the settings (settings/slots.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/slots.h"

namespace Console {

// Scrambles `len` bytes of `src` into `dst` (same length; src and dst may be the same
// buffer). The running key K starts at key.wStartKey; for each clear byte p the output is
// p XOR hi(K), then K := ((p + lo(K)) mod 256) * wMultiplier + wAddend (mod 65536).
void ScrambleBytes(const uint8_t* src, size_t len, uint8_t* dst, Settings::tScrambleKey key);

// The scrambled bytes of a password, one per character, as "Password Encrypted" stores
// them (any byte 0..255, zero included; empty for an empty password).
std::string ScramblePassword(const std::string& text, Settings::tScrambleKey key);

// The reverse direction: the password from its stored bytes and the same key.
std::string UnscramblePassword(const std::string& stored, Settings::tScrambleKey key);

}  // namespace Console
