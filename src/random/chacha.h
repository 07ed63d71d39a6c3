// The ChaCha pseudo-random generator shared by every random user of the
// system: the query function rand(), the randomized principal component
// analysis and the optimization solvers.
//
// A generator is a ChaCha keystream (256-bit key, 64-bit block counter in
// state words 12 and 13, 64-bit stream number in words 14 and 15, both from
// 0) read as 32-bit words in keystream order through a buffer of 64 words,
// i.e. four blocks computed at once. A new generator starts with its buffer
// empty, so its first draw computes blocks 0 to 3.
//
//   next_u32   takes the next word.
//   next_u64   takes the next two words, the first as the low half.
//   unit       (next_u64 >> 11) * 2^-53: a double in [0, 1) with 53 random bits.
//
// Keying: from_seed expands a 64-bit seed with SplitMix64 (four outputs, each
// split low word first into two key words), so equal seeds give equal
// streams; from_entropy reads the key from 32 bytes of getrandom and reports
// a failure as a RandomError value, never by aborting.
//
// Ownership: a generator is a plain value owned by one thread at a time; it
// holds no lock and no pointer, and may be moved or copied (a copy replays the
// same words). ChaCha12 (12 rounds) is the generator everybody uses; the round
// count is a parameter only so that the block function can be checked against
// published 20-round vectors.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tavrisk::random {

// The error of the random library: only keying from the operating system can
// fail.
class RandomError {
 public:
  enum class Kind { EntropyUnavailable };

  static RandomError entropy_unavailable(std::string os_error) {
    return RandomError(Kind::EntropyUnavailable, std::move(os_error));
  }

  Kind kind() const { return kind_; }
  // The operating system's own words for the failure.
  const std::string& detail() const { return detail_; }
  // "Cannot obtain operating-system entropy: " followed by the detail.
  std::string to_string() const { return "Cannot obtain operating-system entropy: " + detail_; }

  friend bool operator==(const RandomError&, const RandomError&) = default;

 private:
  RandomError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// Fills `out` with operating-system entropy (getrandom, retried on EINTR and
// short reads).
std::expected<void, RandomError> os_entropy(std::span<std::uint8_t> out);

// Where from_entropy takes its bytes. Process-wide; os_entropy unless a test
// swaps in a failing source to exercise the error paths. Returns the previous
// source.
using EntropySource = std::expected<void, RandomError> (*)(std::span<std::uint8_t>);
EntropySource exchange_entropy_source(EntropySource source);
std::expected<void, RandomError> fill_entropy(std::span<std::uint8_t> out);

using ChaChaKey = std::array<std::uint32_t, 8>;
using ChaChaBlock = std::array<std::uint32_t, 16>;

// One block of the keystream: the ChaCha block function with `Rounds` rounds
// (two per double round) over the given key, block counter and stream number.
template <int Rounds>
ChaChaBlock chacha_block(const ChaChaKey& key, std::uint64_t counter, std::uint64_t stream);

// The key that from_seed derives from a 64-bit seed.
ChaChaKey key_from_seed(std::uint64_t seed);

template <int Rounds>
class ChaChaRng {
  static_assert(Rounds > 0 && Rounds % 2 == 0, "ChaCha runs whole double rounds");

 public:
  static constexpr std::size_t kBufferWords = 64;

  explicit ChaChaRng(const ChaChaKey& key, std::uint64_t stream = 0) : key_(key), stream_(stream) {}

  static ChaChaRng from_seed(std::uint64_t seed) { return ChaChaRng(key_from_seed(seed)); }
  static std::expected<ChaChaRng, RandomError> from_entropy();

  std::uint32_t next_u32() {
    if (pos_ >= kBufferWords) refill();
    return buffer_[pos_++];
  }

  std::uint64_t next_u64() {
    const std::uint64_t low = next_u32();
    const std::uint64_t high = next_u32();
    return (high << 32) | low;
  }

  double unit() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

  // How many 32-bit words have been handed out so far.
  std::uint64_t words_consumed() const { return counter_ * 16 - (kBufferWords - pos_); }

  const ChaChaKey& key() const { return key_; }
  std::uint64_t stream() const { return stream_; }

  friend bool operator==(const ChaChaRng& a, const ChaChaRng& b) {
    return a.key_ == b.key_ && a.stream_ == b.stream_ && a.words_consumed() == b.words_consumed();
  }

 private:
  // Computes the next four blocks into the buffer and advances the counter.
  void refill();

  ChaChaKey key_;
  std::uint64_t stream_ = 0;
  std::uint64_t counter_ = 0;  // the block the next refill starts at
  std::size_t pos_ = kBufferWords;
  std::array<std::uint32_t, kBufferWords> buffer_{};
};

using ChaCha12 = ChaChaRng<12>;

extern template class ChaChaRng<12>;
extern template class ChaChaRng<20>;
extern template ChaChaBlock chacha_block<12>(const ChaChaKey&, std::uint64_t, std::uint64_t);
extern template ChaChaBlock chacha_block<20>(const ChaChaKey&, std::uint64_t, std::uint64_t);

}  // namespace tavrisk::random
