// The parsing-expression-grammar engine the query grammar runs on: the match
// state of one parse and the combinators that rule bodies are written in.
//
// Ownership: each thread keeps one `State` as scratch for its parses (reset
// at the start of every call, never shared between threads, so no locks);
// nothing of a call survives in it but buffer capacity. Rule bodies are
// `constexpr` combinator values, built at compile time.
//
// Matching follows ordered-choice PEG semantics: an expression either succeeds
// and advances, or fails and leaves position, node records and layout exactly
// as they were. Between the items of a sequence and before every further
// repetition the implicit skip of white space and comments runs, except in
// atomic mode. `e+` is `e ~ e*`, so the skip between the first and the second
// match stays consumed even when there is no second match.
//
// Failure bookkeeping (the farthest rule start and the rules expected and
// unexpected there) is kept exactly as the grammar error needs it. `term`,
// `expression` and `value` results are memoised per position: a memo entry
// stores the nodes of a success and a summary of the bookkeeping that the run
// produced, and replaying it leaves the tree and the error text identical to
// running the rule again (see `memo_invoke`).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/stack_guard.h"
#include "query/parser/grammar.h"
#include "query/parser/rule.h"

#define TAVRISK_PEG_INLINE [[gnu::always_inline]] inline

namespace tavrisk::query::parser::peg {

enum class Lookahead : std::uint8_t { None, Positive, Negative };
enum class Abort : std::uint8_t { None, TooDeep, TooComplex };

// One node record. Records are laid out in post-order (a node's record follows
// those of its subtree, so a rule that fails leaves nothing to undo); `size`
// counts the record and all records of its subtree. A record with `link` != 0
// stands for a memoised subtree kept in the memo arena (entry `link - 1`); it
// occupies one slot in its parent's range.
struct Tok {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t size;
  std::uint32_t link;
  Rule rule;
};

// A stack of rules with cheap truncation (the attempt lists).
class RuleStack {
 public:
  std::uint32_t size() const { return n_; }
  void truncate(std::uint32_t n) { n_ = n; }
  void push(Rule r) {
    if (n_ == buf_.size()) buf_.resize(buf_.size() * 2 + 16);
    buf_[n_++] = r;
  }
  void append(const Rule* r, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) push(r[i]);
  }
  Rule* data() { return buf_.data(); }
  const Rule* data() const { return buf_.data(); }
  // Sorts and deduplicates the entries from `from` on.
  void sort_unique_from(std::uint32_t from) {
    Rule* b = buf_.data() + from;
    Rule* e = buf_.data() + n_;
    std::sort(b, e);
    n_ = static_cast<std::uint32_t>(std::unique(b, e) - buf_.data());
  }
  std::vector<Rule> to_vector() const { return std::vector<Rule>(buf_.begin(), buf_.begin() + n_); }
  void release_if_large() {
    if (buf_.size() > 64 * 1024) {
      std::vector<Rule>().swap(buf_);
      n_ = 0;
    }
  }

 private:
  std::vector<Rule> buf_;
  std::uint32_t n_ = 0;
};

struct MemoEntry {
  std::uint32_t end = 0;        // position after a success
  std::uint32_t arena_off = 0;  // the subtree's records in `State::arena`
  std::uint32_t arena_cnt = 0;
  std::uint32_t rel_depth = 0;  // deepest nesting reached, relative to entry
  std::int64_t fail_pos = -1;   // farthest failure of the run, -1 for none
  std::uint32_t e_off = 0, e_cnt = 0, u_off = 0, u_cnt = 0;  // in `memo_rules`
  bool ok = false;
};

struct State {
  const unsigned char* src = nullptr;
  std::uint32_t len = 0;
  std::uint32_t pos = 0;
  bool atomic = false;
  Lookahead la = Lookahead::None;

  std::vector<Tok> queue;

  // Failure bookkeeping. Entries of the current run start at the bases; a
  // memoised run moves the bases up and starts from "no failure yet".
  std::int64_t attempt_pos = 0;
  RuleStack pos_attempts;
  RuleStack neg_attempts;
  std::uint32_t e_base = 0;
  std::uint32_t u_base = 0;

  // Limits.
  std::uint32_t depth = 0;
  std::uint32_t max_depth = 0;
  std::uint32_t depth_limit = 0;
  std::uint64_t steps = 0;
  std::uint64_t step_budget = 0;
  Abort abort = Abort::None;
  std::uint32_t abort_pos = 0;

  // Lists of plain numbers matched by one loop (NumberList), and whether
  // this run matched one so.
  bool fast_lists = true;
  bool fast_list_used = false;

  // Memo: slot per (memoised rule, position) holding entry index + 1.
  bool memoise = true;
  std::vector<std::uint32_t> memo_slot;
  std::vector<MemoEntry> memo;
  std::vector<Tok> arena;
  std::vector<Rule> memo_rules;

  // Back to the start state for a new text, keeping buffer capacity.
  void reset(std::string_view text) {
    src = reinterpret_cast<const unsigned char*>(text.data());
    len = static_cast<std::uint32_t>(text.size());
    pos = 0;
    atomic = false;
    la = Lookahead::None;
    queue.clear();
    attempt_pos = 0;
    pos_attempts.truncate(0);
    neg_attempts.truncate(0);
    e_base = u_base = 0;
    depth = max_depth = 0;
    steps = 0;
    abort = Abort::None;
    abort_pos = 0;
    fast_list_used = false;
    memo_slot.clear();
    memo.clear();
    arena.clear();
    memo_rules.clear();
  }

  // Gives back buffers that a large text made big, so a thread keeps at
  // most a few hundred kilobytes between parses.
  void trim() {
    release_if_large(queue);
    release_if_large(arena);
    release_if_large(memo);
    release_if_large(memo_slot);
    release_if_large(memo_rules);
    pos_attempts.release_if_large();
    neg_attempts.release_if_large();
  }

 private:
  template <class T>
  static void release_if_large(std::vector<T>& v) {
    constexpr std::size_t kKeepBytes = 64 * 1024;
    if (v.capacity() * sizeof(T) > kKeepBytes) std::vector<T>().swap(v);
  }
};

// ---------------------------------------------------------------------------
// Character helpers

TAVRISK_PEG_INLINE constexpr bool is_letter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
TAVRISK_PEG_INLINE constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
TAVRISK_PEG_INLINE constexpr bool is_ident_char(unsigned char c) {
  return is_letter(c) || is_digit(c) || c == '_';
}
TAVRISK_PEG_INLINE constexpr unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Length in bytes of the code point at `p` (at least 1). A malformed sequence
// ends at the first byte that is not a continuation byte, so ASCII is never
// swallowed into a character.
TAVRISK_PEG_INLINE std::uint32_t code_point_len(const State& s, std::uint32_t p) {
  unsigned char c = s.src[p];
  if (c < 0x80) return 1;
  std::uint32_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  std::uint32_t n = 1;
  while (n < want && p + n < s.len && (s.src[p + n] & 0xC0) == 0x80) ++n;
  return n;
}

// Decodes the code point at `p` (for character ranges); malformed input
// yields the lead byte's value, which lies outside every ASCII range.
TAVRISK_PEG_INLINE char32_t code_point_at(const State& s, std::uint32_t p, std::uint32_t n) {
  unsigned char c = s.src[p];
  if (n == 1) return c;
  char32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::uint32_t i = 1; i < n; ++i) cp = (cp << 6) | (s.src[p + i] & 0x3F);
  return cp;
}

// The implicit skip: WHITESPACE* ~ (COMMENT ~ WHITESPACE*)*, in atomic mode.
// Layout rules are silent and never take part in the failure bookkeeping, so
// matching them directly is exact.
TAVRISK_PEG_INLINE void skip(State& s) {
  if (s.atomic) return;
  std::uint32_t p = s.pos;
  const std::uint32_t n = s.len;
  const unsigned char* t = s.src;
  for (;;) {
    while (p < n && (t[p] == ' ' || t[p] == '\t' || t[p] == '\r' || t[p] == '\n')) ++p;
    if (p + 1 < n && t[p] == '/') {
      if (t[p + 1] == '*') {
        std::uint32_t q = p + 2;
        while (q + 1 < n && !(t[q] == '*' && t[q + 1] == '/')) ++q;
        if (q + 1 < n) {
          p = q + 2;
          continue;
        }
        break;  // unterminated: not a comment
      }
      if (t[p + 1] == '/') {
        std::uint32_t q = p + 2;
        while (q < n && t[q] != '\n') ++q;
        p = q;
        continue;
      }
    }
    break;
  }
  s.pos = p;
}

TAVRISK_PEG_INLINE void truncate_queue(State& s, std::size_t q) { s.queue.resize(q); }

// ---------------------------------------------------------------------------
// Combinators. Each is a literal type with a `match(State&) const`.

struct Lit {  // exact literal
  std::string_view text;
  TAVRISK_PEG_INLINE bool match(State& s) const {
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    if (s.len - s.pos < n) return false;
    for (std::uint32_t i = 0; i < n; ++i)
      if (s.src[s.pos + i] != static_cast<unsigned char>(text[i])) return false;
    s.pos += n;
    return true;
  }
};

struct ILit {  // literal compared without regard to ASCII letter case
  std::string_view text;
  TAVRISK_PEG_INLINE bool match(State& s) const {
    const std::uint32_t n = static_cast<std::uint32_t>(text.size());
    if (s.len - s.pos < n) return false;
    for (std::uint32_t i = 0; i < n; ++i)
      if (fold(s.src[s.pos + i]) != fold(static_cast<unsigned char>(text[i]))) return false;
    s.pos += n;
    return true;
  }
};

struct Range {  // one code point in an inclusive range
  char32_t lo, hi;
  TAVRISK_PEG_INLINE bool match(State& s) const {
    if (s.pos >= s.len) return false;
    std::uint32_t n = code_point_len(s, s.pos);
    char32_t c = code_point_at(s, s.pos, n);
    if (c < lo || c > hi) return false;
    s.pos += n;
    return true;
  }
};

struct AnyChar {
  TAVRISK_PEG_INLINE bool match(State& s) const {
    if (s.pos >= s.len) return false;
    s.pos += code_point_len(s, s.pos);
    return true;
  }
};

struct Soi {
  TAVRISK_PEG_INLINE bool match(State& s) const { return s.pos == 0; }
};

struct EndOfInput {
  TAVRISK_PEG_INLINE bool match(State& s) const { return s.pos == s.len; }
};

// One of a fixed set of ASCII bytes (a choice of one-character literals or
// ASCII ranges written as one table).
struct ByteSet {
  std::uint64_t lo = 0, hi = 0;
  TAVRISK_PEG_INLINE constexpr bool has(unsigned char c) const {
    return c < 64 ? ((lo >> c) & 1) : c < 128 ? ((hi >> (c - 64)) & 1) : false;
  }
  TAVRISK_PEG_INLINE bool match(State& s) const {
    if (s.pos >= s.len || !has(s.src[s.pos])) return false;
    ++s.pos;
    return true;
  }
};

constexpr ByteSet byte_set(std::string_view chars) {
  ByteSet b;
  for (char ch : chars) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 64) b.lo |= std::uint64_t{1} << c;
    else b.hi |= std::uint64_t{1} << (c - 64);
  }
  return b;
}

// The identifier pattern (letter | "_") ~ (letter | digit | "_")*. Used only
// inside atomic rules, where no skip runs and no rule is called.
struct Ident {
  TAVRISK_PEG_INLINE bool match(State& s) const {
    if (s.pos >= s.len) return false;
    unsigned char c = s.src[s.pos];
    if (!is_letter(c) && c != '_') return false;
    std::uint32_t p = s.pos + 1;
    while (p < s.len && is_ident_char(s.src[p])) ++p;
    s.pos = p;
    return true;
  }
};

// `e ~ !(letter | digit | "_")` with nothing skipped in between: a keyword
// that must not run into an identifier.
template <class E>
struct Word {
  E e;
  TAVRISK_PEG_INLINE bool match(State& s) const {
    std::uint32_t p = s.pos;
    if (!e.match(s)) return false;
    if (s.pos < s.len && is_ident_char(s.src[s.pos])) {
      s.pos = p;
      return false;
    }
    return true;
  }
};

template <class... Es>
struct Seq {
  std::tuple<Es...> items;

  template <std::size_t I>
  TAVRISK_PEG_INLINE bool item(State& s) const {
    if constexpr (I > 0) skip(s);
    return std::get<I>(items).match(s);
  }
  template <std::size_t... I>
  TAVRISK_PEG_INLINE bool all(State& s, std::index_sequence<I...>) const {
    return (item<I>(s) && ...);
  }
  TAVRISK_PEG_INLINE bool match(State& s) const {
    const std::uint32_t p = s.pos;
    const std::size_t q = s.queue.size();
    if (all(s, std::index_sequence_for<Es...>{})) return true;
    s.pos = p;
    truncate_queue(s, q);
    return false;
  }
};

template <class... Es>
struct Alt {
  std::tuple<Es...> items;
  template <std::size_t... I>
  TAVRISK_PEG_INLINE bool any(State& s, std::index_sequence<I...>) const {
    return (std::get<I>(items).match(s) || ...);
  }
  TAVRISK_PEG_INLINE bool match(State& s) const { return any(s, std::index_sequence_for<Es...>{}); }
};

template <class E>
struct Opt {
  E e;
  TAVRISK_PEG_INLINE bool match(State& s) const {
    e.match(s);
    return true;
  }
};

template <class E>
struct Star {
  E e;
  TAVRISK_PEG_INLINE bool match(State& s) const {
    if (!e.match(s)) return true;
    for (;;) {
      const std::uint32_t p = s.pos;
      const std::size_t q = s.queue.size();
      skip(s);
      const std::uint32_t before = s.pos;
      if (!e.match(s)) {
        s.pos = p;
        truncate_queue(s, q);
        return true;
      }
      if (s.pos == before) return true;  // no progress: stop instead of looping
    }
  }
};

template <class E>
struct NegLook {
  E e;
  TAVRISK_PEG_INLINE bool match(State& s) const {
    const std::uint32_t p = s.pos;
    const Lookahead la = s.la;
    s.la = la == Lookahead::Negative ? Lookahead::Positive : Lookahead::Negative;
    const bool r = e.match(s);
    s.pos = p;
    s.la = la;
    return !r;
  }
};

template <class E>
struct PosLook {
  E e;
  TAVRISK_PEG_INLINE bool match(State& s) const {
    const std::uint32_t p = s.pos;
    const Lookahead la = s.la;
    s.la = la == Lookahead::Negative ? Lookahead::Negative : Lookahead::Positive;
    const bool r = e.match(s);
    s.pos = p;
    s.la = la;
    return r;
  }
};

// Runs its body in atomic mode (used for the layout rules as start rules).
template <class E>
struct AtomicBody {
  E e;
  TAVRISK_PEG_INLINE bool match(State& s) const {
    const bool was = s.atomic;
    s.atomic = true;
    const bool r = e.match(s);
    s.atomic = was;
    return r;
  }
};

// `op* ~ rest` where every `op` matched (a NOT or a minus sign) puts `rest`
// one level deeper, as a parenthesis around it would: a run of prefix
// operators counts against the nesting limit like the nesting it stands for.
template <class Op, class Rest>
struct Prefixed {
  Op op;
  Rest rest;
  bool match(State& s) const;
};

// A call of a rule, defined in the grammar module.
template <Rule R>
bool rule_fn(State& s);

// The body of `list` for the common long case, a list of plain decimal
// numbers: `[` number (`,` number)* `]` with the implicit skip between the
// tokens, matched by one loop that writes the records the general body
// would (each number a `float_` or `integer` record under a `value` record)
// without the rule calls, memo entries and failure bookkeeping per number.
// It answers only for a list the general body matches to the same records,
// and otherwise fails having changed nothing, leaving it to that body. It
// keeps no failure bookkeeping and charges at least the steps the general
// body would, so a parse that used it is exact when it succeeds; one that
// fails is run again without it (parse_with), for the error text.
struct NumberList {
  bool match(State& s) const;
};

template <Rule R>
struct Call {
  TAVRISK_PEG_INLINE bool match(State& s) const { return rule_fn<R>(s); }
};

// ---------------------------------------------------------------------------
// Building expressions: `a >> b` is a ~ b, `a | b` ordered choice, `!a` the
// negative lookahead. Sequences and choices are kept flat.

template <class T>
struct IsPe : std::false_type {};
template <>
struct IsPe<Lit> : std::true_type {};
template <>
struct IsPe<ILit> : std::true_type {};
template <>
struct IsPe<Range> : std::true_type {};
template <>
struct IsPe<AnyChar> : std::true_type {};
template <>
struct IsPe<Soi> : std::true_type {};
template <>
struct IsPe<EndOfInput> : std::true_type {};
template <>
struct IsPe<ByteSet> : std::true_type {};
template <>
struct IsPe<Ident> : std::true_type {};
template <class E>
struct IsPe<Word<E>> : std::true_type {};
template <class... Es>
struct IsPe<Seq<Es...>> : std::true_type {};
template <class... Es>
struct IsPe<Alt<Es...>> : std::true_type {};
template <class E>
struct IsPe<Opt<E>> : std::true_type {};
template <class E>
struct IsPe<Star<E>> : std::true_type {};
template <class E>
struct IsPe<NegLook<E>> : std::true_type {};
template <class E>
struct IsPe<PosLook<E>> : std::true_type {};
template <class E>
struct IsPe<AtomicBody<E>> : std::true_type {};
template <Rule R>
struct IsPe<Call<R>> : std::true_type {};
template <class Op, class Rest>
struct IsPe<Prefixed<Op, Rest>> : std::true_type {};
template <>
struct IsPe<NumberList> : std::true_type {};

template <class T>
concept Pe = IsPe<T>::value;

template <class T>
constexpr auto as_tuple(const T& t) {
  return std::tuple<T>(t);
}
template <class... Es>
constexpr auto as_tuple(const Seq<Es...>& s) {
  return s.items;
}
template <class T>
constexpr auto as_alt_tuple(const T& t) {
  return std::tuple<T>(t);
}
template <class... Es>
constexpr auto as_alt_tuple(const Alt<Es...>& a) {
  return a.items;
}

template <class... Es>
constexpr Seq<Es...> make_seq(std::tuple<Es...> t) {
  return Seq<Es...>{t};
}
template <class... Es>
constexpr Alt<Es...> make_alt(std::tuple<Es...> t) {
  return Alt<Es...>{t};
}

template <Pe A, Pe B>
constexpr auto operator>>(const A& a, const B& b) {
  return make_seq(std::tuple_cat(as_tuple(a), as_tuple(b)));
}
template <Pe A, Pe B>
constexpr auto operator|(const A& a, const B& b) {
  return make_alt(std::tuple_cat(as_alt_tuple(a), as_alt_tuple(b)));
}
template <Pe A>
constexpr NegLook<A> operator!(const A& a) {
  return NegLook<A>{a};
}

template <Pe A>
constexpr Opt<A> opt(const A& a) {
  return Opt<A>{a};
}
template <Pe A>
constexpr Star<A> star(const A& a) {
  return Star<A>{a};
}
template <Pe A>
constexpr auto plus(const A& a) {  // e+ is e ~ e*
  return Seq<A, Star<A>>{std::tuple<A, Star<A>>(a, Star<A>{a})};
}
template <Pe Op, Pe Rest>
constexpr Prefixed<Op, Rest> prefixed(const Op& op, const Rest& rest) {
  return Prefixed<Op, Rest>{op, rest};
}
template <Pe A>
constexpr PosLook<A> ahead(const A& a) {
  return PosLook<A>{a};
}
template <Pe A>
constexpr Word<A> word(const A& a) {
  return Word<A>{a};
}
template <Pe A>
constexpr AtomicBody<A> atomic_body(const A& a) {
  return AtomicBody<A>{a};
}

constexpr Lit lit(std::string_view s) { return Lit{s}; }
constexpr ILit ci(std::string_view s) { return ILit{s}; }
constexpr Range range(char32_t lo, char32_t hi) { return Range{lo, hi}; }
inline constexpr AnyChar any_char{};
inline constexpr Soi soi{};
inline constexpr EndOfInput end_of_input{};
inline constexpr Ident ident{};

// ---------------------------------------------------------------------------
// Rule invocation with node building and failure bookkeeping.

// How many of the attempts recorded so far belong to position `p`.
TAVRISK_PEG_INLINE std::uint32_t attempts_at(const State& s, std::uint32_t p) {
  if (s.attempt_pos != static_cast<std::int64_t>(p)) return 0;
  return s.pos_attempts.size() - s.e_base + s.neg_attempts.size() - s.u_base;
}

// The failure bookkeeping of one finished rule invocation entered at `p`.
TAVRISK_PEG_INLINE void track(State& s, Rule rule, std::uint32_t p, std::uint32_t e0, std::uint32_t u0,
                              std::uint32_t a0) {
  const auto sp = static_cast<std::int64_t>(p);
  if (sp < s.attempt_pos || s.atomic) return;  // behind the farthest failure: nothing to record
  const std::uint32_t a1 = attempts_at(s, p);
  if (a1 > a0 && a1 - a0 == 1) return;
  if (sp == s.attempt_pos) {
    s.pos_attempts.truncate(e0);
    s.neg_attempts.truncate(u0);
  } else {
    s.pos_attempts.truncate(s.e_base);
    s.neg_attempts.truncate(s.u_base);
    s.attempt_pos = sp;
  }
  if (s.la == Lookahead::Negative) s.neg_attempts.push(rule);
  else s.pos_attempts.push(rule);
}

TAVRISK_PEG_INLINE void set_abort(State& s, Abort a) {
  if (s.abort == Abort::None) {
    s.abort = a;
    s.abort_pos = s.pos;
  }
}

// Rules whose nesting counts against the depth limit: every recursive cycle
// of the grammar passes through one of them. A literal list or map counts,
// the plain value inside it does not, so a literal nests as deep as the
// expression it stands for; both forms of a statement count one level.
constexpr bool counts_depth(Rule r) {
  return r == Rule::expression || r == Rule::list || r == Rule::map || r == Rule::statement ||
         r == Rule::pipeline_stmt;
}

// The byte a counted rule always starts with, or 0.
constexpr char opening_byte(Rule r) { return r == Rule::list ? '[' : r == Rule::map ? '{' : 0; }

// One level deeper; false (and the parse aborted) beyond the limit, or when
// this thread's stack has too little left for the level (a caller's thread
// with a small stack may run out before the limit).
TAVRISK_PEG_INLINE bool enter_level(State& s) {
  if (++s.depth > s.depth_limit || base::stack_exhausted()) {
    --s.depth;
    set_abort(s, Abort::TooDeep);
    return false;
  }
  if (s.depth > s.max_depth) s.max_depth = s.depth;
  return true;
}

template <class Op, class Rest>
bool Prefixed<Op, Rest>::match(State& s) const {
  const std::uint32_t p = s.pos;
  const std::size_t q = s.queue.size();
  const std::uint32_t depth = s.depth;
  bool ok = true;
  if (op.match(s)) {
    ok = enter_level(s);
    while (ok) {  // the loop of Star, one level per operator
      const std::uint32_t before_skip = s.pos;
      const std::size_t mark = s.queue.size();
      skip(s);
      const std::uint32_t before = s.pos;
      if (!op.match(s)) {
        s.pos = before_skip;
        truncate_queue(s, mark);
        break;
      }
      if (s.pos == before) break;
      ok = enter_level(s);
    }
  }
  if (ok) {
    skip(s);
    ok = rest.match(s);
  }
  s.depth = depth;
  if (!ok) {
    s.pos = p;
    truncate_queue(s, q);
  }
  return ok;
}

// Memo slot of a memoised rule, or -1.
constexpr int memo_index(Rule r) {
  return r == Rule::term ? 0 : r == Rule::expression ? 1 : r == Rule::value ? 2 : -1;
}
inline constexpr int kMemoRules = 3;

template <Rule R, class Body>
TAVRISK_PEG_INLINE bool plain_invoke(State& s, const Body& body) {
  constexpr RuleKind kind = rule_kind(R);
  if constexpr (kind == RuleKind::Silent) {
    return body.match(s);
  } else {
    const std::uint32_t p = s.pos;
    const std::size_t q = s.queue.size();
    const bool here = s.attempt_pos == static_cast<std::int64_t>(p);
    const std::uint32_t e0 = here ? s.pos_attempts.size() : s.e_base;
    const std::uint32_t u0 = here ? s.neg_attempts.size() : s.u_base;
    const std::uint32_t a0 = here ? e0 - s.e_base + u0 - s.u_base : 0;
    bool ok;
    if constexpr (kind == RuleKind::Atomic) {
      const bool was = s.atomic;
      s.atomic = true;
      ok = body.match(s);
      s.atomic = was;
    } else {
      ok = body.match(s);
    }
    if (s.abort != Abort::None) ok = false;
    if (ok) {
      if (s.la == Lookahead::Negative) track(s, R, p, e0, u0, a0);
      if (s.la == Lookahead::None && !s.atomic) {
        s.queue.push_back(Tok{p, s.pos, static_cast<std::uint32_t>(s.queue.size() - q + 1), 0, R});
      }
    } else {
      if (s.la != Lookahead::Negative) track(s, R, p, e0, u0, a0);
      truncate_queue(s, q);
      s.pos = p;
    }
    return ok;
  }
}

// Applies the bookkeeping summary of a run (its farthest failure position and
// the rules recorded there) as if the run had happened now. A run started
// from "no failure yet" ends with the same lists at its farthest position
// whatever came before, so: a summary behind the current position changes
// nothing, one at it appends, one beyond it replaces.
inline void apply_summary(State& s, const MemoEntry& m) {
  if (m.fail_pos < 0 || m.fail_pos < s.attempt_pos) return;
  if (m.fail_pos > s.attempt_pos) {
    s.pos_attempts.truncate(s.e_base);
    s.neg_attempts.truncate(s.u_base);
    s.attempt_pos = m.fail_pos;
  }
  s.pos_attempts.append(s.memo_rules.data() + m.e_off, m.e_cnt);
  s.neg_attempts.append(s.memo_rules.data() + m.u_off, m.u_cnt);
}

TAVRISK_PEG_INLINE std::size_t memo_slot_index(const State& s, int mi, std::uint32_t p) {
  return static_cast<std::size_t>(mi) * (s.len + 1) + p;
}

// What a memoised run must restore when it ends.
struct MemoRun {
  std::int64_t saved_attempt_pos;
  std::uint32_t saved_e_base, saved_u_base;
  std::uint32_t saved_max_depth;
  std::uint32_t start;
  std::size_t queue_mark;
};

// Replays the memo entry for (rule `mi`, current position) if there is one:
// returns 1 for a replayed success, 0 for a replayed failure, -1 for none.
int memo_replay(State& s, int mi, Rule rule);
// Starts a run from a fresh bookkeeping state stacked on the current one.
MemoRun memo_begin(State& s);
// Records the finished run as the memo entry and merges its bookkeeping into
// the enclosing state.
void memo_end(State& s, const MemoRun& run, int mi, Rule rule, bool ok);

// A memoised rule: the first run at a position records its nodes and its
// bookkeeping summary; later calls at that position replay them.
template <Rule R, class Body>
bool memo_invoke(State& s, const Body& body) {
  constexpr int mi = memo_index(R);
  if (const int hit = memo_replay(s, mi, R); hit >= 0) return hit == 1;
  const MemoRun run = memo_begin(s);
  const bool ok = plain_invoke<R>(s, body);
  if (s.abort != Abort::None) return false;
  memo_end(s, run, mi, R, ok);
  return ok;
}

template <Rule R, class Body>
TAVRISK_PEG_INLINE bool invoke(State& s, const Body& body) {
  if (s.abort != Abort::None) return false;
  if (++s.steps > s.step_budget) {
    set_abort(s, Abort::TooComplex);
    return false;
  }
  bool counted = false;
  if constexpr (counts_depth(R)) {
    // A literal list or map tried where none starts fails at its first
    // byte, nesting nothing: not a level.
    if (opening_byte(R) == 0 || (s.pos < s.len && s.src[s.pos] == opening_byte(R))) {
      if (!enter_level(s)) return false;
      counted = true;
    }
  }
  bool ok;
  if constexpr (memo_index(R) >= 0) {
    if (s.memoise && s.la == Lookahead::None && !s.atomic) ok = memo_invoke<R>(s, body);
    else ok = plain_invoke<R>(s, body);
  } else {
    ok = plain_invoke<R>(s, body);
  }
  if (counted) --s.depth;
  return ok;
}

// The entry with its knobs exposed; `CypherParser::parse` runs it with the
// defaults. Tests compare memoised runs against plain ones with it.
struct Options {
  bool memoise = true;
  bool fast_lists = true;
  std::uint32_t depth_limit = kMaxNestingDepth + kOuterLevels;
  std::uint64_t base_steps = 100'000;
  std::uint64_t steps_per_byte = 200;
};

std::expected<std::vector<ParseNode>, GrammarError> parse_with(Rule start, std::string_view text,
                                                               const Options& options);

}  // namespace tavrisk::query::parser::peg
