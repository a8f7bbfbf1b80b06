/*
 * Checks that scrambling and unscrambling undo each other. A byte is XORed with the high half of a
 * running 16-bit key, and the key is then stepped with the plain byte, so unscrambling must
 * recover the bytes in order to follow the same keys.
 */
#include "console/scrambler.h"

#include <gtest/gtest.h>

#include <random>

using namespace Console;
using namespace Settings;

TEST(Scrambler, KnownBytes) {
  // Worked by hand: 0x41 + 0xFF wraps to 0x40 before the multiplication, and
  // 0x40 * 0x101 + 0xF000 wraps to 0x3040 after it.
  const tScrambleKey key{0x0101, 0xF000, 0xA5FF};
  // For the last byte, 0x42 + 0x40 is 0x82, and 0x82 * 0x101 + 0xF000 wraps to 0x7282; 'C' (0x43)
  // XOR 0x72 is 0x31.
  EXPECT_EQ(ScramblePassword("ABC", key), "\xE4\x72\x31");
  EXPECT_EQ(UnscramblePassword("\xE4\x72\x31", key), "ABC");
  EXPECT_EQ(ScramblePassword("", key), "");
  EXPECT_EQ(UnscramblePassword("", key), "");
}

TEST(Scrambler, RoundTripOverRandomTextsAndKeys) {
  // The fixed seed repeats the same texts and keys, so a failing run can be repeated.
  std::mt19937 random(20170918);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 40), word(0, 65535);
  for (int run = 0; run < 2000; ++run) {
    tScrambleKey key{static_cast<uint16_t>(word(random)), static_cast<uint16_t>(word(random)),
                     static_cast<uint16_t>(word(random))};
    std::string text(static_cast<size_t>(length(random)), '\0');
    for (char& c : text) c = static_cast<char>(byte(random));
    std::string stored = ScramblePassword(text, key);
    ASSERT_EQ(stored.size(), text.size()) << "run " << run;
    ASSERT_EQ(UnscramblePassword(stored, key), text) << "run " << run;
    if (!text.empty()) {
      ASSERT_EQ(static_cast<uint8_t>(stored[0]), static_cast<uint8_t>(text[0]) ^ (key.wStartKey >> 8))
          << "first byte = first character XOR hi(wStartKey), run " << run;
    }
    // In place, through the byte routine.
    std::string again = text;
    // With source and destination the same, a plain byte must be taken for the key step before its
    // place is overwritten.
    ScrambleBytes(reinterpret_cast<const uint8_t*>(again.data()), again.size(),
                  reinterpret_cast<uint8_t*>(again.data()), key);
    ASSERT_EQ(again, stored) << "run " << run;
  }
}

TEST(Scrambler, SamePasswordSameBytesAndSharedPrefixes) {
  const tScrambleKey key{31421, 6927, 48213};
  EXPECT_EQ(ScramblePassword("cisco123", key), ScramblePassword("cisco123", key));
  std::string a = ScramblePassword("secretA-long", key), b = ScramblePassword("secretB-long", key);
  EXPECT_EQ(a.substr(0, 6), b.substr(0, 6));
  EXPECT_NE(a[6], b[6]);
  EXPECT_NE(a.substr(7), b.substr(7)) << "the running key carries the difference on";
}

TEST(Scrambler, ZeroByteInsideKeepsTheLength) {
  const tScrambleKey key{7, 3, 0x4100};  // hi(wStartKey) = 'A'
  // 'A' XOR 0x41 is 0, so the stored text starts with a zero byte; handled as a C string it would
  // seem empty.
  std::string stored = ScramblePassword("AB", key);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], '\0');
  EXPECT_EQ(UnscramblePassword(stored, key), "AB");
}
