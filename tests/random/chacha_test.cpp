/*
 * Checks the ChaCha generator against a slow byte-by-byte implementation, against fixed expected
 * words and against its own other draw methods. A byte key takes two routes: through
 * reference_words, which strings together the output of reference_block, and through key_words
 * into the generator; both streams must then agree word for word. The reference is itself held to
 * the twenty-round vector, which lends weight to its twelve-round output. The last tests cover
 * where keys come from, a seed or the operating system; the latter swaps the entropy source in use
 * and has to put it back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "random/chacha.h"

namespace tavrisk::random {
namespace {

// A byte-oriented ChaCha written straight from the published description
// (state built from key bytes, block serialised little-endian, keystream read
// back as words), independent of the generator's four-lane code.
std::vector<std::uint8_t> reference_block(const std::uint8_t key[32], std::uint64_t counter, std::uint64_t stream,
                                          int rounds) {
  // Each byte is widened to 32 bits before the shift; as a plain int, a top byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  auto le = [](const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  };
  std::uint32_t s[16];
  const char* sigma = "expand 32-byte k";
  for (int i = 0; i < 4; ++i) s[i] = le(reinterpret_cast<const std::uint8_t*>(sigma) + 4 * i);
  for (int i = 0; i < 8; ++i) s[4 + i] = le(key + 4 * i);
  s[12] = static_cast<std::uint32_t>(counter & 0xffffffffu);
  s[13] = static_cast<std::uint32_t>(counter >> 32);
  s[14] = static_cast<std::uint32_t>(stream & 0xffffffffu);
  s[15] = static_cast<std::uint32_t>(stream >> 32);
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = s[i];
  // The first four rows are the columns of the 4x4 state, the last four its diagonals, so a round
  // picks its half by an offset of 0 or 4.
  static const int order[8][4] = {{0, 4, 8, 12}, {1, 5, 9, 13},  {2, 6, 10, 14}, {3, 7, 11, 15},
                                  {0, 5, 10, 15}, {1, 6, 11, 12}, {2, 7, 8, 13},  {3, 4, 9, 14}};
  // Valid for n from 1 to 31 only, since n = 0 would shift by the full width; the rounds use 16,
  // 12, 8 and 7.
  auto rot = [](std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); };
  for (int r = 0; r < rounds; ++r) {
    const int base = (r % 2) * 4;  // odd rounds are the diagonal ones
    for (int q = base; q < base + 4; ++q) {
      // References, so the steps below update w in place and later quarter rounds see the new
      // words.
      std::uint32_t &a = w[order[q][0]], &b = w[order[q][1]], &c = w[order[q][2]], &d = w[order[q][3]];
      a += b; d = rot(d ^ a, 16);
      c += d; b = rot(b ^ c, 12);
      a += b; d = rot(d ^ a, 8);
      c += d; b = rot(b ^ c, 7);
    }
  }
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 16; ++i) {
    // The starting state is added back after the rounds, which is why they work on the copy w and
    // leave s untouched.
    const std::uint32_t v = w[i] + s[i];
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  return bytes;
}

std::vector<std::uint32_t> reference_words(const std::uint8_t key[32], std::size_t count, int rounds) {
  std::vector<std::uint32_t> words;
  // Counts blocks from 0 on stream 0 and cuts the last one short: 327 words take 20 whole blocks
  // and 7 words of the next.
  for (std::uint64_t block = 0; words.size() < count; ++block) {
    const auto bytes = reference_block(key, block, 0, rounds);
    for (std::size_t i = 0; i < bytes.size() && words.size() < count; i += 4) {
      words.push_back(std::uint32_t{bytes[i]} | std::uint32_t{bytes[i + 1]} << 8 | std::uint32_t{bytes[i + 2]} << 16 |
                      std::uint32_t{bytes[i + 3]} << 24);
    }
  }
  return words;
}

// Packs the key bytes least significant first, as the reference does, so both sides start from the
// same key: bytes 00 01 02 03 become 0x03020100.
ChaChaKey key_words(const std::uint8_t key[32]) {
  ChaChaKey k;
  for (int i = 0; i < 8; ++i) {
    k[i] = std::uint32_t{key[4 * i]} | std::uint32_t{key[4 * i + 1]} << 8 | std::uint32_t{key[4 * i + 2]} << 16 |
           std::uint32_t{key[4 * i + 3]} << 24;
  }
  return k;
}

// The block-function test vector of RFC 8439 (20 rounds; its 96-bit nonce and
// 32-bit counter laid over our 64-bit counter and stream words).
TEST(ChaChaTest, BlockFunctionMatchesThePublishedTwentyRoundVector) {
  std::uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  const std::uint64_t counter = 0x0900000000000001ULL;  // block count 1, nonce word 0x09000000
  const std::uint64_t stream = 0x000000004a000000ULL;   // nonce words 0x4a000000, 0
  const ChaChaBlock expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha_block<20>(key_words(key), counter, stream), expected);

  // The reference implementation agrees, so it can vouch for the 12-round keystream.
  const auto bytes = reference_block(key, counter, stream, 20);
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t w = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                            std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
    EXPECT_EQ(w, expected[i]) << i;
  }
}

TEST(ChaChaTest, GeneratorWordsAreTheKeystreamAcrossRefills) {
  std::uint8_t key[32];
  // The cast keeps the low eight bits. As 37 is odd, the 32 bytes all differ, so a swapped or
  // repeated key word would show.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
  constexpr std::size_t kWords = 64 * 5 + 7;  // five refills and part of a sixth
  const auto want12 = reference_words(key, kWords, 12);
  const auto want20 = reference_words(key, kWords, 20);

  ChaCha12 g12(key_words(key));
  ChaChaRng<20> g20(key_words(key));
  EXPECT_EQ(g12.words_consumed(), 0u);
  for (std::size_t i = 0; i < kWords; ++i) {
    ASSERT_EQ(g12.next_u32(), want12[i]) << "word " << i;
    ASSERT_EQ(g20.next_u32(), want20[i]) << "word " << i;
  }
  // Counts words handed out, not words generated: 327 here, although six refills produce 384.
  EXPECT_EQ(g12.words_consumed(), kWords);

  // Block 0 of the 12-round keystream is also what the block function gives.
  const auto block0 = chacha_block<12>(key_words(key), 0, 0);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(block0[i], want12[i]);
}

TEST(ChaChaTest, SixtyFourBitDrawsTakeTwoWordsLowFirstAlsoAcrossTheBufferEnd) {
  ChaCha12 words = ChaCha12::from_seed(7);
  ChaCha12 pairs = ChaCha12::from_seed(7);
  words.next_u32();
  pairs.next_u32();  // odd position: the 32nd pair straddles words 63 and 64
  for (int i = 0; i < 100; ++i) {
    // Two statements fix which word is drawn first; within one expression the order of the two
    // calls would be unspecified.
    const std::uint64_t low = words.next_u32();
    const std::uint64_t high = words.next_u32();
    ASSERT_EQ(pairs.next_u64(), (high << 32) | low) << i;
  }
  // One word up front plus 100 pairs: no word is dropped or reused where a pair crosses a refill.
  EXPECT_EQ(pairs.words_consumed(), 201u);
}

TEST(ChaChaTest, UnitIsTheTop53BitsOfOneSixtyFourBitDraw) {
  ChaCha12 a = ChaCha12::from_seed(99);
  ChaCha12 b = ChaCha12::from_seed(99);
  for (int i = 0; i < 200; ++i) {
    const double u = a.unit();
    // The divisor is 2^53. A 53-bit integer converts to double exactly and dividing by a power of
    // two only changes the exponent, so exact equality holds, and the largest result, (2^53 - 1) /
    // 2^53, stays below 1.
    ASSERT_EQ(u, static_cast<double>(b.next_u64() >> 11) / 9007199254740992.0);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(ChaChaTest, SeedsExpandThroughSplitMix64) {
  // SplitMix64 of seed 0 starts 0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4.
  const ChaChaKey key = key_from_seed(0);
  // Each 64-bit output fills two key words, low half first.
  EXPECT_EQ(key[0], 0x7B1DCDAFu);
  EXPECT_EQ(key[1], 0xE220A839u);
  EXPECT_EQ(key[2], 0xA1B965F4u);
  EXPECT_EQ(key[3], 0x6E789E6Au);
  EXPECT_NE(key_from_seed(1), key_from_seed(0));
}

std::expected<void, RandomError> failing_source(std::span<std::uint8_t>) {
  return std::unexpected(RandomError::entropy_unavailable("Function not implemented"));
}

TEST(ChaChaTest, EntropyKeysDifferAndAFailureIsAValue) {
  auto a = ChaCha12::from_entropy();
  auto b = ChaCha12::from_entropy();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(a->key(), b->key());

  const EntropySource previous = exchange_entropy_source(&failing_source);
  auto failed = ChaCha12::from_entropy();
  // Restored before the first assertion on the result, because a failing ASSERT leaves the test at
  // once and later tests would inherit the failing source.
  exchange_entropy_source(previous);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "Cannot obtain operating-system entropy: Function not implemented");
  EXPECT_TRUE(ChaCha12::from_entropy().has_value());
}

}  // namespace
}  // namespace tavrisk::random
