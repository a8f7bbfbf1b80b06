/*
 * XORs each byte with the high half of a running 16-bit key. Both directions step that key by the
 * clear byte, so they pass through the same keys, starting from wStartKey on each call.
 */
#include "console/scrambler.h"

namespace Console {

namespace {
// The running key is fed by the clear byte in both directions.
uint16_t NextKey(uint16_t k, uint8_t clear, const Settings::tScrambleKey& key) {
  return static_cast<uint16_t>(static_cast<uint8_t>(clear + (k & 0xff)) * key.wMultiplier + key.wAddend);
}
}  // namespace

void ScrambleBytes(const uint8_t* src, size_t len, uint8_t* dst, Settings::tScrambleKey key) {
  uint16_t k = key.wStartKey;
  for (size_t i = 0; i < len; ++i) {
    // Copied first, because writing dst[i] overwrites src[i] when the buffers are the same.
    uint8_t p = src[i];
    dst[i] = static_cast<uint8_t>(p ^ (k >> 8));
    k = NextKey(k, p, key);
  }
}

std::string ScramblePassword(const std::string& text, Settings::tScrambleKey key) {
  std::string out(text.size(), '\0');
  ScrambleBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                reinterpret_cast<uint8_t*>(out.data()), key);
  return out;
}

std::string UnscramblePassword(const std::string& stored, Settings::tScrambleKey key) {
  std::string out(stored.size(), '\0');
  uint16_t k = key.wStartKey;
  for (size_t i = 0; i < stored.size(); ++i) {
    // The clear byte must be recovered before the key can move on.
    uint8_t p = static_cast<uint8_t>(static_cast<uint8_t>(stored[i]) ^ (k >> 8));
    out[i] = static_cast<char>(p);
    k = NextKey(k, p, key);
  }
  return out;
}

}  // namespace Console
