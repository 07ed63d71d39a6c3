/*
 * Produces ChaCha keystream words and the keys they start from. A key comes from a seed or from
 * the current entropy source; refill then turns key, counter and stream into 64 buffered words,
 * four blocks at a time. chacha_block computes a single block with scalar words through the same
 * round templates, so both paths share one definition of the rounds. The entropy source is a
 * process-wide atomic pointer.
 */
#include "random/chacha.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tavrisk::random {

namespace {

constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"

// Four 32-bit lanes: one word position of four consecutive blocks. GCC and
// Clang lower this to SSE2/NEON, which computes four blocks for about the cost
// of one scalar block.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

// Bits must lie between 1 and 31, because a shift by 32 is undefined for 32-bit lanes.
template <int Bits>
inline Lanes rotl(Lanes x) {
  return (x << Bits) | (x >> (32 - Bits));
}

template <int Bits>
inline std::uint32_t rotl(std::uint32_t x) {
  return (x << Bits) | (x >> (32 - Bits));
}

// W is a plain word or Lanes. Each step uses the result of the one before, so the order is fixed;
// additions wrap modulo 2^32.
template <class W>
inline void quarter_round(W& a, W& b, W& c, W& d) {
  a += b; d ^= a; d = rotl<16>(d);
  c += d; b ^= c; b = rotl<12>(b);
  a += b; d ^= a; d = rotl<8>(d);
  c += d; b ^= c; b = rotl<7>(b);
}

template <int Rounds, class W>
inline void rounds(W (&x)[16]) {
  // One pass is two rounds, four columns and then four diagonals, so 12 rounds take six passes.
  for (int i = 0; i < Rounds; i += 2) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
}

// Never null, since the exchange below replaces null with os_entropy; fill_entropy therefore calls
// it unchecked.
std::atomic<EntropySource> g_entropy_source{&os_entropy};

}  // namespace

std::expected<void, RandomError> os_entropy(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // A call may deliver fewer bytes than asked, so the next one continues after those already
    // received.
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(RandomError::entropy_unavailable(std::strerror(errno)));
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

EntropySource exchange_entropy_source(EntropySource source) {
  return g_entropy_source.exchange(source ? source : &os_entropy);
}

std::expected<void, RandomError> fill_entropy(std::span<std::uint8_t> out) {
  return g_entropy_source.load(std::memory_order_relaxed)(out);
}

ChaChaKey key_from_seed(std::uint64_t seed) {
  ChaChaKey key{};
  std::uint64_t state = seed;
  for (std::size_t i = 0; i < 4; ++i) {
    // The state advances before mixing, so even seed 0 does not start from a zero state.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    key[2 * i] = static_cast<std::uint32_t>(z);
    key[2 * i + 1] = static_cast<std::uint32_t>(z >> 32);
  }
  return key;
}

template <int Rounds>
ChaChaBlock chacha_block(const ChaChaKey& key, std::uint64_t counter, std::uint64_t stream) {
  const std::uint32_t input[16] = {
      kSigma[0], kSigma[1], kSigma[2], kSigma[3], key[0], key[1], key[2], key[3],
      key[4],    key[5],    key[6],    key[7],    static_cast<std::uint32_t>(counter),
      static_cast<std::uint32_t>(counter >> 32),  static_cast<std::uint32_t>(stream),
      static_cast<std::uint32_t>(stream >> 32)};
  std::uint32_t x[16];
  std::memcpy(x, input, sizeof x);
  rounds<Rounds>(x);
  ChaChaBlock out;
  // Adding the input back keeps the block from being undone: the rounds alone can be run backwards
  // to the key.
  for (std::size_t i = 0; i < 16; ++i) out[i] = x[i] + input[i];
  return out;
}

template <int Rounds>
std::expected<ChaChaRng<Rounds>, RandomError> ChaChaRng<Rounds>::from_entropy() {
  std::array<std::uint8_t, 32> bytes;
  if (auto filled = fill_entropy(bytes); !filled) return std::unexpected(std::move(filled.error()));
  ChaChaKey key;
  for (std::size_t i = 0; i < 8; ++i) {
    // Assembled by shifts, low byte first, so the key does not depend on the machine's byte order:
    // bytes 1, 2, 0, 0 give 513.
    key[i] = static_cast<std::uint32_t>(bytes[4 * i]) | static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8 |
             static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
  }
  return ChaChaRng(key);
}

template <int Rounds>
void ChaChaRng<Rounds>::refill() {
  Lanes input[16];
  for (std::size_t w = 0; w < 4; ++w) input[w] = Lanes{kSigma[w], kSigma[w], kSigma[w], kSigma[w]};
  for (std::size_t w = 0; w < 8; ++w) input[4 + w] = Lanes{key_[w], key_[w], key_[w], key_[w]};
  for (std::size_t lane = 0; lane < 4; ++lane) {
    // The sum is taken in 64 bits before the split so that a carry reaches word 13: from counter
    // 0xFFFFFFFF, lane 1 gets low 0 and high 1.
    const std::uint64_t block = counter_ + lane;
    input[12][lane] = static_cast<std::uint32_t>(block);
    input[13][lane] = static_cast<std::uint32_t>(block >> 32);
  }
  const auto s_low = static_cast<std::uint32_t>(stream_);
  const auto s_high = static_cast<std::uint32_t>(stream_ >> 32);
  input[14] = Lanes{s_low, s_low, s_low, s_low};
  input[15] = Lanes{s_high, s_high, s_high, s_high};

  Lanes x[16];
  for (std::size_t w = 0; w < 16; ++w) x[w] = input[w];
  rounds<Rounds>(x);
  // Lane l holds block counter_ + l: keystream order is block by block.
  for (std::size_t w = 0; w < 16; ++w) {
    const Lanes out = x[w] + input[w];
    // Word 5 of lane 2 lands at index 37.
    for (std::size_t lane = 0; lane < 4; ++lane) buffer_[lane * 16 + w] = out[lane];
  }
  // Counter and position move together because words_consumed derives from both: after the first
  // refill, 4 * 16 - 64 is still 0.
  counter_ += 4;
  pos_ = 0;
}

template class ChaChaRng<12>;
template class ChaChaRng<20>;
template ChaChaBlock chacha_block<12>(const ChaChaKey&, std::uint64_t, std::uint64_t);
template ChaChaBlock chacha_block<20>(const ChaChaKey&, std::uint64_t, std::uint64_t);

}  // namespace tavrisk::random
