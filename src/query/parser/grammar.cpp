// The rules of the query grammar, written in the combinators of peg.h, and
// the entry that runs one of them and turns the node records into a tree.
#include "query/parser/grammar.h"

#include <array>
#include <limits>
#include <utility>

#include "query/parser/peg.h"

namespace tavrisk::query::parser {
namespace peg {

// Turns query text into a tree in two stages. parse_with resets a per-thread State and calls the
// matcher of the start rule, and the matchers call each other through Call, consuming text and
// appending flat post-order records to the queue. The memo functions store a rule's outcome at a
// position and replay it when the same rule is tried there again, leaving one link record in place
// of a subtree. build_nodes then expands the queue, following links into the arena. Each name in
// this list gets a matcher declaration below and needs a RULE body further down.
#define TAVRISK_RULE_LIST(X)                                                                                          \
  X(EOI) X(WHITESPACE) X(COMMENT) X(query) X(explain_clause) X(union_clause) X(statement) X(pipeline_query)           \
  X(pipeline_stmt) X(pipeline_clause) X(with_return_stmt) X(return_stmt) X(index_name) X(create_vector_index_stmt)    \
  X(create_index_stmt) X(create_hierarchy_index_stmt) X(drop_hierarchy_index_stmt) X(show_hierarchy_indexes_stmt)     \
  X(rebuild_hierarchy_index_stmt) X(hier_relationship) X(hier_rel_forward) X(hier_rel_reverse) X(hier_types)          \
  X(hier_measure) X(hier_aggregates) X(drop_index_stmt) X(show_indexes_stmt) X(show_constraints_stmt)                 \
  X(create_constraint_stmt) X(constraint_modern) X(constraint_legacy) X(constraint_name) X(if_not_exists) X(options)  \
  X(call_stmt) X(match_stmt_partial) X(call_subquery) X(call_clause) X(procedure_name) X(yield_items) X(yield_item)    \
  X(merge_stmt) X(on_create_set) X(on_match_set) X(match_stmt) X(foreach_stmt) X(foreach_clause) X(foreach_body)      \
  X(unwind_clause) X(merge_inline) X(unwind_stmt) X(match_clause) X(optional_match_clause) X(where_clause)            \
  X(with_clause) X(create_clause) X(delete_clause) X(set_clause) X(set_entry) X(set_item) X(set_label_item)           \
  X(set_entity_item) X(set_entity_op) X(remove_clause) X(remove_item) X(return_clause) X(distinct) X(order_by_clause) \
  X(skip_clause) X(limit_clause) X(create_stmt) X(pattern) X(named_path) X(path) X(shortest_path_call) X(node)        \
  X(labels) X(label) X(edge_pattern) X(edge_detail) X(edge_types) X(edge_type) X(length_pattern) X(range_pattern)     \
  X(properties) X(property_list) X(property) X(expression_continues) X(property_key) X(return_items) X(return_item)   \
  X(star_item) X(order_items) X(order_item) X(order_direction) X(expression) X(term) X(postfix_op) X(label_check)     \
  X(index_op) X(member_op) X(slice_op) X(slice_start) X(slice_end) X(primary) X(pattern_predicate) X(count_star)      \
  X(parameter) X(predicate_function) X(predicate_function_name) X(reduce_expression) X(pattern_comprehension)         \
  X(exists_subquery) X(list_comprehension) X(where_kw) X(pipe_op) X(case_expression) X(case_when) X(case_else)        \
  X(property_access) X(nested_property_access) X(function_call) X(function_name) X(pow_op) X(mul_div_mod_op)          \
  X(add_sub_op) X(comparison_op) X(in_op) X(and_op) X(or_op) X(xor_op) X(binary_op) X(unary_op) X(not_op) X(value)    \
  X(null_) X(boolean) X(integer) X(float_) X(escape_seq) X(string) X(list) X(map) X(map_entry) X(list_expr)           \
  X(map_expr) X(map_expr_entry) X(variable)

// Declares the matcher of one rule as an explicit specialisation of rule_fn. C++ requires that
// declaration before the first use that would otherwise instantiate the primary template, and the
// rules are mutually recursive: expression reaches primary, and primary reaches expression again.
// No ordering of the bodies alone could satisfy that.
#define TAVRISK_DECLARE_RULE(name) \
  template <>                      \
  bool rule_fn<Rule::name>(State & s);
// Must stay ahead of the first RULE body and of kRuleTable, which both name these specialisations.
TAVRISK_RULE_LIST(TAVRISK_DECLARE_RULE)
#undef TAVRISK_DECLARE_RULE

int memo_replay(State& s, int mi, Rule rule) {
  // A slot is a one-based index into s.memo, so 0 means that nothing is stored for this rule and
  // position. The answer is -1 in that case, 0 for a stored failure and 1 for a stored match; with
  // -1 the caller still has to run the rule itself.
  const std::uint32_t slot = s.memo_slot[memo_slot_index(s, mi, s.pos)];
  if (slot == 0) return -1;
  // Slot 1 is memo[0], hence the subtraction.
  const MemoEntry& m = s.memo[slot - 1];
  // The entry may have been recorded at a shallower level than the one replaying it, so the
  // nesting limit is tested again. With a limit of 100, an entry that went 5 levels down replays
  // at depth 95 but aborts at depth 96. Without the test, nesting hidden behind a memo entry would
  // escape the limit that also bounds the recursion of build_nodes.
  if (s.depth + m.rel_depth > s.depth_limit) {
    set_abort(s, Abort::TooDeep);
    return 0;
  }
  // An enclosing memo run works out its own rel_depth from max_depth, so a replay has to raise it
  // just as running the rule would have.
  s.max_depth = std::max(s.max_depth, s.depth + m.rel_depth);
  // Done for stored failures as well as matches, before the outcome is looked at: a rule that
  // matched may still have tried alternatives that failed, and an error message needs those
  // attempts too.
  apply_summary(s, m);
  if (!m.ok) return 0;
  // Records are in post-order, so the rule's own record is the last of its stored range. This
  // needs a matched entry to hold at least one record.
  const Tok& head = s.arena[m.arena_off + m.arena_cnt - 1];
  // One record with size 1 and a link stands for the whole stored subtree. The enclosing node
  // counts it as a single record, however many nodes build_one later finds behind it.
  s.queue.push_back(Tok{head.start, head.end, 1, slot, rule});
  // The stored end is where the rule stopped reading, so matching goes on as if the text had just
  // been read again.
  s.pos = m.end;
  return 1;
}

// Opens a separate set of books for one rule run, so that memo_end can store what this run did
// without what the enclosing rules had gathered before it. The returned MemoRun holds the
// enclosing values and has to be handed to the matching memo_end; nested runs therefore close in
// reverse order of opening.
MemoRun memo_begin(State& s) {
  MemoRun run{s.attempt_pos, s.e_base, s.u_base, s.max_depth, s.pos, s.queue.size()};
  // Attempts of this run are appended after those of the enclosing rules. Moving both bases to the
  // current ends marks where this run's share begins.
  s.e_base = s.pos_attempts.size();
  s.u_base = s.neg_attempts.size();
  // -1 stands for no failed attempt yet; it is below any text position, so the first real failure
  // replaces it.
  s.attempt_pos = -1;
  // Starting again from the current depth lets memo_end measure only how far this run went down.
  s.max_depth = s.depth;
  return run;
}

// Stores the outcome of the run opened by memo_begin, failed or matched, and folds its bookkeeping
// back into the enclosing run. s.depth must have returned to its value at memo_begin, because
// rel_depth is measured against it. For a failed run the end and arena fields are not filled in,
// and memo_replay returns before reading them.
void memo_end(State& s, const MemoRun& run, int mi, Rule rule, bool ok) {
  MemoEntry m;
  m.ok = ok;
  // Kept relative so the entry holds at any level: a run begun at depth 10 that reached depth 14
  // stores 4, and a replay at depth 30 counts as reaching 34.
  m.rel_depth = s.max_depth - s.depth;
  // The enclosing run has to see the deeper of its own earlier maximum and this run's.
  s.max_depth = std::max(run.saved_max_depth, s.max_depth);
  m.fail_pos = s.attempt_pos;
  if (ok) {
    m.end = s.pos;
    // The run's records are copied out of the queue because the queue is cut back on backtracking,
    // while a memo entry must stay usable for the rest of the parse. Offsets are stored rather
    // than pointers, as the arena can reallocate when it grows.
    m.arena_off = static_cast<std::uint32_t>(s.arena.size());
    m.arena_cnt = static_cast<std::uint32_t>(s.queue.size() - run.queue_mark);
    s.arena.insert(s.arena.end(), s.queue.begin() + static_cast<std::ptrdiff_t>(run.queue_mark), s.queue.end());
  }
  // When the run's failures lie beyond the rule's start, no rule that
  // encloses this one can count them any more; only their set matters.
  if (m.fail_pos > static_cast<std::int64_t>(run.start)) {
    // Sorting starts at this run's base, so the attempts of enclosing rules in front of it keep
    // their order and their duplicates.
    s.pos_attempts.sort_unique_from(s.e_base);
    s.neg_attempts.sort_unique_from(s.u_base);
  }
  // Both sets of attempts go into the one memo_rules vector, the positive ones first and the
  // negative ones right behind them, each found again by its offset and count.
  m.e_off = static_cast<std::uint32_t>(s.memo_rules.size());
  m.e_cnt = s.pos_attempts.size() - s.e_base;
  s.memo_rules.insert(s.memo_rules.end(), s.pos_attempts.data() + s.e_base,
                      s.pos_attempts.data() + s.pos_attempts.size());
  m.u_off = static_cast<std::uint32_t>(s.memo_rules.size());
  m.u_cnt = s.neg_attempts.size() - s.u_base;
  s.memo_rules.insert(s.memo_rules.end(), s.neg_attempts.data() + s.u_base,
                      s.neg_attempts.data() + s.neg_attempts.size());

  // Back to the enclosing state, then merge the run's summary into it.
  s.pos_attempts.truncate(s.e_base);
  // Both lists must be cut back before the bases are restored, since the bases still mark where
  // this run's share begins. The attempts themselves are already copied into memo_rules.
  s.neg_attempts.truncate(s.u_base);
  s.attempt_pos = run.saved_attempt_pos;
  s.e_base = run.saved_e_base;
  s.u_base = run.saved_u_base;
  // The same call that memo_replay makes, so a first run and a replay leave the enclosing rule
  // with the same failure information.
  apply_summary(s, m);

  s.memo.push_back(m);
  // Taken after the push, so the first entry gets slot 1 and 0 stays free to mean empty.
  const auto slot = static_cast<std::uint32_t>(s.memo.size());
  // Filed under the position where the rule began. s.pos cannot be used here, as a match has moved
  // it to the end of the rule.
  s.memo_slot[memo_slot_index(s, mi, run.start)] = slot;
  if (ok) {
    // Copied by value, because the next line removes the record it comes from.
    const Tok head = s.queue.back();
    truncate_queue(s, run.queue_mark);
    // Replaces the run's records by one link, the same shape memo_replay pushes. An enclosing
    // memoised rule then copies this single record into the arena instead of the full subtree
    // again at each level.
    s.queue.push_back(Tok{head.start, head.end, 1, slot, rule});
  }
}

namespace {

// One number as `value` matches it at `p` (the number rules are atomic: no
// skip inside), when it is a plain decimal one: its end and its rule
// (`float_` is tried before `integer`). False for anything else, also for a
// number that runs on into a letter, digit, `_` or `.`, which no list takes.
bool scan_number(const State& s, std::uint32_t p, std::uint32_t& end, Rule& rule) {
  // The result parameters are written only just before the successful return, so a caller must not
  // read them after false.
  const unsigned char* t = s.src;
  const std::uint32_t n = s.len;
  std::uint32_t q = p;
  if (q < n && t[q] == '-') ++q;
  // Remembers where the digits begin, past an optional minus, so that a lone "-" is not taken for
  // a number.
  const std::uint32_t digits = q;
  while (q < n && is_digit(t[q])) ++q;
  // A number may start with the point: ".5" has no whole part but passes through its fraction.
  bool whole = q > digits;
  bool fraction = false;
  if (q < n && t[q] == '.') {
    std::uint32_t f = q + 1;
    while (f < n && is_digit(t[f])) ++f;
    // A point needs a digit after it, so "1." and "1..3" are refused here and left to the general
    // rules.
    if (f == q + 1) return false;
    q = f;
    fraction = true;
  }
  if (!whole && !fraction) return false;
  bool exponent = false;
  if (q < n && (t[q] == 'e' || t[q] == 'E')) {
    std::uint32_t e = q + 1;
    if (e < n && (t[e] == '+' || t[e] == '-')) ++e;
    const std::uint32_t first = e;
    while (e < n && is_digit(t[e])) ++e;
    // An exponent letter without digits, as in "1e" or "1e+", is refused rather than read as the
    // number 1 followed by a name.
    if (e == first) return false;
    q = e;
    exponent = true;
  }
  // Also what keeps hexadecimal and octal numbers out: in "0x1F" the scan stops after the 0, sees
  // the x and gives up, and the integer rule reads the number in the general body.
  if (q < n && (is_ident_char(t[q]) || t[q] == '.')) return false;
  end = q;
  // Either part alone makes a float: "1.5" and "1e3" are float_, while "-12" is integer. This has
  // to agree with the order of alternatives in the value rule.
  rule = fraction || exponent ? Rule::float_ : Rule::integer;
  return true;
}

}  // namespace

// Reads a non-empty list of plain decimal numbers in one loop and writes the records that the
// general alternative of the list rule would have written for its elements. On anything else it
// puts position and queue back and returns false, so that the other alternative starts from the
// bracket. Failed attempts are not recorded here, which is why parse_with repeats a failed parse
// with this path switched off.
bool NumberList::match(State& s) const {
  // Inside a lookahead or an atomic rule no records are written. The list
  // itself has been counted against the depth limit; its numbers nest no
  // deeper.
  if (!s.fast_lists || s.la != Lookahead::None || s.atomic) return false;
  // Position and queue length together are what the failure path at the end has to restore.
  const std::uint32_t start = s.pos;
  const std::size_t mark = s.queue.size();
  if (start >= s.len || s.src[start] != '[') return false;
  ++s.pos;
  skip(s);
  std::uint64_t numbers = 0;
  for (;;) {
    std::uint32_t end = 0;
    Rule rule = Rule::integer;
    // Reached for the empty list, a trailing comma, and elements such as strings or nested lists.
    // One such element gives up the whole list, even after many numbers.
    if (!scan_number(s, s.pos, end, rule)) break;
    // Child before parent, with the parent's size counting both. For "[1, 2]" the queue gains
    // integer, value, integer, value with sizes 1, 2, 1, 2.
    s.queue.push_back(Tok{s.pos, end, 1, 0, rule});
    s.queue.push_back(Tok{s.pos, end, 2, 0, Rule::value});
    ++numbers;
    s.pos = end;
    skip(s);
    if (s.pos < s.len && s.src[s.pos] == ',') {
      ++s.pos;
      skip(s);
      continue;
    }
    // After a number, only a comma or the closing bracket keeps this path going; "[1 2]" or the
    // end of the text goes back to the general body.
    if (s.pos >= s.len || s.src[s.pos] != ']') break;
    // The general body calls five rules per number at most (value, null_,
    // boolean, float_, integer), each one step.
    if (s.steps + 5 * numbers > s.step_budget) break;
    // Charged only once the list is complete, so a list given up halfway costs no steps here and
    // is counted by the general body instead. A list of 3 numbers adds 15.
    s.steps += 5 * numbers;
    ++s.pos;
    // Tells parse_with that failure bookkeeping may be incomplete. It stays set even if an
    // enclosing rule later backtracks over this list.
    s.fast_list_used = true;
    return true;
  }
  // Without this, the general alternative would start in the middle of the list and leave the
  // numbers read so far in the tree twice.
  s.pos = start;
  truncate_queue(s, mark);
  return false;
}

// Names a rule by type alone, so a body can refer to a rule whose own body comes later, or to
// itself.
#define R(name) Call<Rule::name>{}
// Defines the matcher of one rule: its body is a compile-time constant built from combinators, and
// invoke runs it under the rule's name. Choices are ordered and the first alternative that matches
// wins, so longer forms must stand before their prefixes. comparison_op lists "<=" before "<", and
// value tries float_ before integer; swapped, "1.5" would match as the integer 1 with ".5" left
// over.
#define RULE(name, ...)                                  \
  template <>                                            \
  bool rule_fn<Rule::name>(State & s) {                  \
    static constexpr auto kBody = (__VA_ARGS__);         \
    return invoke<Rule::name>(s, kBody);                 \
  }

namespace {

// Besides building names, its negation ends keywords in rules such as in_op and or_op, so that a
// name like "order" is not read as the operator OR.
constexpr ByteSet kIdentChar = byte_set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
// Leaves out the digits, so a name cannot begin with one.
constexpr ByteSet kIdentStart = byte_set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_");
// Includes the point, so a dotted procedure name such as "a.b.c" is one procedure_name node rather
// than a chain of property accesses.
constexpr ByteSet kProcedureChar = byte_set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.");
constexpr ByteSet kDigit = byte_set("0123456789");
constexpr ByteSet kHexDigit = byte_set("0123456789abcdefABCDEF");
constexpr ByteSet kOctDigit = byte_set("01234567");
// The same four characters that skip_layout in builder_util.h steps over. is_space there also
// accepts form feed and vertical tab, which are not layout to the grammar.
constexpr ByteSet kWhitespace = byte_set(" \t\r\n");

// Shared pieces of several statement bodies.
constexpr auto kAnyMatch = R(optional_match_clause) | R(match_clause);
// One WHERE closes a run of MATCH clauses. Repeated with star, "MATCH MATCH WHERE MATCH" splits
// into two groups, the second without a WHERE.
constexpr auto kMatchGroup = plus(kAnyMatch) >> opt(R(where_clause));
// At most one UNWIND, and only directly after the WITH; a WHERE in front of it belongs to
// with_clause itself.
constexpr auto kWithPart = R(with_clause) >> opt(R(unwind_clause)) >> star(kMatchGroup);
// Each piece may be absent, but the order is fixed. A SET followed by a DELETE, for example, stops
// matching at the DELETE, and the end-of-input check of the query rule then fails; pipeline_query
// is the rule that takes clauses in free order.
constexpr auto kWriteTail = opt(R(create_clause)) >> opt(R(merge_inline)) >> opt(R(delete_clause)) >>
                            opt(R(foreach_clause)) >> star(R(set_clause)) >> star(R(remove_clause)) >>
                            opt(R(return_clause)) >> opt(R(order_by_clause)) >> opt(R(skip_clause)) >>
                            opt(R(limit_clause));
// The order is fixed here as well: after a LIMIT, a SKIP is no longer matched.
constexpr auto kPaging = opt(R(order_by_clause)) >> opt(R(skip_clause)) >> opt(R(limit_clause));
// Digits are required after the optional sign. scan_number reads the same shape by hand, so a
// change here has to be made there too.
constexpr auto kExponent = ci("e") >> opt(byte_set("-+")) >> plus(kDigit);
// Shared by SET, ON CREATE SET and ON MATCH SET, so the three accept the same entries.
constexpr auto kSetEntries = R(set_entry) >> star(lit(",") >> R(set_entry));
// One or more labels, as in ":A:B". Patterns, label checks, SET and REMOVE share it.
constexpr auto kLabelTail = plus(lit(":") >> R(label));

}  // namespace

// --- Layout and structure --------------------------------------------------

RULE(EOI, end_of_input)
RULE(WHITESPACE, atomic_body(kWhitespace))
RULE(COMMENT, atomic_body(lit("/*") >> star(!lit("*/") >> any_char) >> lit("*/") |
                          lit("//") >> star(!lit("\n") >> any_char)))

RULE(query, soi >> opt(R(explain_clause)) >> R(statement) >> star(R(union_clause) >> R(statement)) >> opt(lit(";")) >>
                R(EOI))
RULE(explain_clause, ci("PROFILE") | ci("EXPLAIN"))
RULE(union_clause, ci("UNION") >> opt(ci("ALL")))
RULE(statement, R(show_hierarchy_indexes_stmt) | R(show_indexes_stmt) | R(show_constraints_stmt) |
                    R(drop_hierarchy_index_stmt) | R(drop_index_stmt) | R(create_constraint_stmt) |
                    R(create_vector_index_stmt) | R(create_hierarchy_index_stmt) | R(create_index_stmt) |
                    R(rebuild_hierarchy_index_stmt) | R(call_stmt) | R(foreach_stmt) | R(merge_stmt) |
                    R(unwind_stmt) | R(match_stmt) | R(create_stmt) | R(with_return_stmt) | R(return_stmt))
RULE(pipeline_query, soi >> opt(R(explain_clause)) >> R(pipeline_stmt) >> opt(lit(";")) >> R(EOI))
RULE(pipeline_stmt, plus(R(pipeline_clause)) >> kPaging)
RULE(pipeline_clause, R(optional_match_clause) | R(match_clause) | R(where_clause) | R(unwind_clause) |
                          R(with_clause) | R(create_clause) | R(merge_inline) | R(delete_clause) | R(foreach_clause) |
                          R(set_clause) | R(remove_clause) | R(call_clause) | R(return_clause))
RULE(with_return_stmt, R(with_clause) >> R(return_clause) >> kPaging)
RULE(return_stmt, R(return_clause) >> kPaging)

// --- Schema statements ------------------------------------------------------

RULE(index_name, !(ci("FOR") >> !kIdentChar) >> ident)
RULE(create_vector_index_stmt, ci("CREATE") >> ci("VECTOR") >> ci("INDEX") >> opt(R(index_name)) >> ci("FOR") >>
                                   lit("(") >> R(variable) >> lit(":") >> R(label) >> lit(")") >> ci("ON") >>
                                   lit("(") >> R(variable) >> lit(".") >> R(property_key) >> lit(")") >>
                                   opt(R(options)))
RULE(create_index_stmt, ci("CREATE") >> ci("INDEX") >> ci("ON") >> lit(":") >> R(label) >> lit("(") >>
                            R(property_key) >> star(lit(",") >> R(property_key)) >> lit(")"))
RULE(create_hierarchy_index_stmt, ci("CREATE") >> ci("HIERARCHY") >> ci("INDEX") >> R(variable) >> ci("ON") >>
                                      R(hier_relationship) >> opt(R(hier_measure)) >> opt(R(hier_aggregates)))
RULE(drop_hierarchy_index_stmt, ci("DROP") >> ci("HIERARCHY") >> ci("INDEX") >> R(variable))
RULE(show_hierarchy_indexes_stmt, ci("SHOW") >> ci("HIERARCHY") >> (ci("INDEXES") | ci("INDEX")))
RULE(rebuild_hierarchy_index_stmt, ci("REBUILD") >> ci("HIERARCHY") >> ci("INDEX") >> R(variable))
RULE(hier_relationship, R(hier_rel_reverse) | R(hier_rel_forward))
RULE(hier_rel_forward, lit("(") >> lit(")") >> lit("-") >> lit("[") >> lit(":") >> R(hier_types) >> lit("]") >>
                           lit("->") >> lit("(") >> lit(")"))
RULE(hier_rel_reverse, lit("(") >> lit(")") >> lit("<-") >> lit("[") >> lit(":") >> R(hier_types) >> lit("]") >>
                           lit("-") >> lit("(") >> lit(")"))
RULE(hier_types, R(label) >> star(lit("|") >> opt(lit(":")) >> R(label)))
RULE(hier_measure, ci("MEASURE") >> opt(R(label) >> lit(".")) >> R(property_key))
RULE(hier_aggregates, ci("AGGREGATE") >> R(property_key) >> star(lit(",") >> R(property_key)))
RULE(drop_index_stmt, ci("DROP") >> ci("INDEX") >> ci("ON") >> lit(":") >> R(label) >> lit("(") >> R(property_key) >>
                          lit(")"))
RULE(show_indexes_stmt, ci("SHOW") >> (ci("INDEXES") | ci("INDEX")))
RULE(show_constraints_stmt, ci("SHOW") >> ci("CONSTRAINTS"))
RULE(create_constraint_stmt, ci("CREATE") >> ci("CONSTRAINT") >> (R(constraint_modern) | R(constraint_legacy)))
RULE(constraint_modern, opt(R(constraint_name)) >> opt(R(if_not_exists)) >> ci("FOR") >> lit("(") >> R(variable) >>
                            lit(":") >> R(label) >> lit(")") >> ci("REQUIRE") >> R(property_access) >> ci("IS") >>
                            ci("UNIQUE"))
RULE(constraint_legacy, ci("ON") >> lit("(") >> R(variable) >> lit(":") >> R(label) >> lit(")") >> ci("ASSERT") >>
                            R(property_access) >> ci("IS") >> ci("UNIQUE"))
RULE(constraint_name, !(ci("IF") >> !kIdentChar) >> !(ci("FOR") >> !kIdentChar) >> ident)
RULE(if_not_exists, ci("IF") >> ci("NOT") >> ci("EXISTS"))
RULE(options, ci("OPTIONS") >> lit("{") >> opt(R(property_list)) >> lit("}"))

// --- CALL, MERGE, MATCH, FOREACH, UNWIND statements ------------------------

RULE(call_stmt, (R(call_subquery) | R(call_clause)) >> opt(R(where_clause)) >> opt(R(match_stmt_partial)) >>
                    opt(R(return_clause)) >> kPaging)
RULE(match_stmt_partial, ci("MATCH") >> R(pattern) >> opt(R(where_clause)))
RULE(call_subquery, ci("CALL") >> lit("{") >> R(statement) >> lit("}"))
RULE(call_clause, ci("CALL") >> R(procedure_name) >> lit("(") >>
                      opt(R(expression) >> star(lit(",") >> R(expression))) >> lit(")") >>
                      opt(ci("YIELD") >> R(yield_items)))
RULE(procedure_name, kIdentStart >> star(kProcedureChar))
RULE(yield_items, R(yield_item) >> star(lit(",") >> R(yield_item)))
RULE(yield_item, R(variable) >> opt(ci("AS") >> R(variable)))
RULE(merge_stmt, ci("MERGE") >> R(pattern) >> star(R(on_create_set) | R(on_match_set)) >> star(R(set_clause)) >>
                     star(R(remove_clause)) >> opt(R(return_clause)))
RULE(on_create_set, ci("ON") >> ci("CREATE") >> ci("SET") >> kSetEntries)
RULE(on_match_set, ci("ON") >> ci("MATCH") >> ci("SET") >> kSetEntries)
RULE(match_stmt, plus(kAnyMatch) >> opt(R(where_clause)) >> opt(R(call_clause)) >> opt(R(unwind_clause)) >>
                     star(kMatchGroup) >> star(kWithPart) >> kWriteTail)
RULE(foreach_stmt, R(foreach_clause))
RULE(foreach_clause, ci("FOREACH") >> lit("(") >> R(variable) >> R(in_op) >> R(expression) >> lit("|") >>
                         plus(R(foreach_body)) >> lit(")"))
RULE(foreach_body, R(set_clause) | R(remove_clause) | R(delete_clause) | R(create_clause))
RULE(unwind_clause, ci("UNWIND") >> R(expression) >> ci("AS") >> R(variable))
RULE(merge_inline, ci("MERGE") >> R(pattern) >> star(R(on_create_set) | R(on_match_set)))
RULE(unwind_stmt, plus(R(unwind_clause)) >> star(kMatchGroup) >> star(kWithPart) >> kWriteTail)

// --- Clauses ------------------------------------------------------------------

RULE(match_clause, ci("MATCH") >> R(pattern))
RULE(optional_match_clause, ci("OPTIONAL") >> ci("MATCH") >> R(pattern))
RULE(where_clause, ci("WHERE") >> R(expression))
RULE(with_clause, ci("WITH") >> opt(R(distinct)) >> R(return_items) >> kPaging >> opt(R(where_clause)))
RULE(create_clause, ci("CREATE") >> R(pattern))
RULE(delete_clause, opt(ci("DETACH")) >> ci("DELETE") >> R(expression) >> star(lit(",") >> R(expression)))
RULE(set_clause, ci("SET") >> kSetEntries)
RULE(set_entry, R(set_item) | R(set_entity_item) | R(set_label_item))
RULE(set_item, R(property_access) >> lit("=") >> R(expression))
RULE(set_label_item, R(variable) >> kLabelTail)
RULE(set_entity_item, R(variable) >> R(set_entity_op) >> R(expression))
RULE(set_entity_op, lit("+=") | lit("="))
RULE(remove_clause, ci("REMOVE") >> R(remove_item) >> star(lit(",") >> R(remove_item)))
RULE(remove_item, R(property_access) | R(variable) >> kLabelTail)
RULE(return_clause, ci("RETURN") >> opt(R(distinct)) >> R(return_items))
// DISTINCT must end as a word: a name such as distinctCount is an item, not
// DISTINCT followed by Count.
RULE(distinct, word(ci("DISTINCT")))
RULE(order_by_clause, ci("ORDER") >> ci("BY") >> R(order_items))
RULE(skip_clause, ci("SKIP") >> R(integer))
RULE(limit_clause, ci("LIMIT") >> R(integer))
RULE(create_stmt, plus(R(create_clause)) >> opt(R(return_clause)) >> kPaging)

// --- Patterns -----------------------------------------------------------------

RULE(pattern, R(named_path) >> star(lit(",") >> R(named_path)))
RULE(named_path, R(variable) >> lit("=") >> R(shortest_path_call) | R(variable) >> lit("=") >> R(path) |
                     R(shortest_path_call) | R(path))
RULE(path, R(node) >> star(R(edge_pattern) >> R(node)))
RULE(shortest_path_call, (ci("allShortestPaths") | ci("shortestPath")) >> lit("(") >> R(path) >> lit(")"))
RULE(node, lit("(") >> opt(R(variable)) >> opt(R(labels)) >> opt(R(properties)) >> lit(")"))
RULE(labels, kLabelTail)
RULE(label, ident)
RULE(edge_pattern, lit("<-") >> opt(R(edge_detail)) >> lit("-") |
                       lit("-") >> opt(R(edge_detail)) >> (lit("->") | lit("-")))
RULE(edge_detail, lit("[") >> opt(R(variable)) >> opt(R(edge_types)) >> opt(R(length_pattern)) >>
                      opt(R(properties)) >> lit("]"))
// Further types follow "|", "|:" or ":".
RULE(edge_types, lit(":") >> R(edge_type) >> star((lit("|") >> opt(lit(":")) | lit(":")) >> R(edge_type)))
RULE(edge_type, ident)
RULE(length_pattern, lit("*") >> opt(R(range_pattern) | R(integer)))
RULE(range_pattern, opt(R(integer)) >> lit("..") >> opt(R(integer)))
RULE(properties, lit("{") >> opt(R(property_list)) >> lit("}"))
RULE(property_list, R(property) >> star(lit(",") >> R(property)))
RULE(property, R(property_key) >> lit(":") >> (R(value) >> !R(expression_continues) | R(expression)))
RULE(expression_continues, lit("+") | lit("-") | lit("*") | lit("/") | lit("%") | lit(".") | lit("[") | lit("=") |
                               lit("<") | lit(">") | lit("!"))
RULE(property_key, ident)

// --- Projections --------------------------------------------------------------

RULE(return_items, R(return_item) >> star(lit(",") >> R(return_item)))
RULE(return_item, R(star_item) | R(expression) >> opt(ci("AS") >> R(variable)))
RULE(star_item, lit("*"))
RULE(order_items, R(order_item) >> star(lit(",") >> R(order_item)))
RULE(order_item, R(expression) >> opt(R(order_direction)))
RULE(order_direction, ci("ASC") | ci("DESC"))

// --- Expressions --------------------------------------------------------------

RULE(expression, prefixed(R(not_op), R(term)) >> star(R(binary_op) >> prefixed(R(not_op), R(term))))
RULE(term, prefixed(R(unary_op), R(primary) >> star(R(index_op) | R(member_op)) >> opt(R(postfix_op))))
RULE(postfix_op, R(label_check) | ci("IS") >> (ci("NOT") >> ci("NULL") | ci("NULL")))
RULE(label_check, kLabelTail)
RULE(index_op, lit("[") >> (R(slice_op) | R(expression)) >> lit("]"))
RULE(member_op, lit(".") >> R(property_key))
RULE(slice_op, R(slice_start) >> lit("..") >> R(slice_end) | R(slice_start) >> lit("..") |
                   lit("..") >> R(slice_end) | lit(".."))
RULE(slice_start, R(expression))
RULE(slice_end, R(expression))
RULE(primary, R(case_expression) | R(exists_subquery) | R(reduce_expression) | R(predicate_function) |
                  R(pattern_comprehension) | R(list_comprehension) | R(count_star) | R(function_call) |
                  R(nested_property_access) | R(property_access) | R(parameter) | R(value) | R(list_expr) |
                  R(map_expr) | R(variable) | R(pattern_predicate) | lit("(") >> R(expression) >> lit(")"))
RULE(pattern_predicate, R(node) >> plus(R(edge_pattern) >> R(node)))
RULE(count_star, ci("COUNT") >> lit("(") >> opt(R(distinct)) >> lit("*") >> lit(")"))
RULE(parameter, lit("$") >> plus(kIdentChar))
RULE(predicate_function, R(predicate_function_name) >> lit("(") >> R(variable) >> R(in_op) >> R(expression) >>
                             ci("WHERE") >> R(expression) >> lit(")"))
RULE(predicate_function_name, (ci("all") | ci("any") | ci("none") | ci("single")) >> !kIdentChar)
RULE(reduce_expression, ci("reduce") >> lit("(") >> R(variable) >> lit("=") >> R(expression) >> lit(",") >>
                            R(variable) >> R(in_op) >> R(expression) >> lit("|") >> R(expression) >> lit(")"))
RULE(pattern_comprehension, lit("[") >> opt(R(variable) >> lit("=")) >> R(path) >> opt(R(where_clause)) >>
                                lit("|") >> R(expression) >> lit("]"))
RULE(exists_subquery, ci("EXISTS") >> lit("{") >> ci("MATCH") >> R(pattern) >> opt(R(where_clause)) >> lit("}"))
RULE(list_comprehension, lit("[") >> R(variable) >> R(in_op) >> R(expression) >> opt(R(where_kw) >> R(expression)) >>
                             opt(R(pipe_op) >> R(expression)) >> lit("]"))
RULE(where_kw, ci("WHERE") >> !kIdentChar)
RULE(pipe_op, lit("|"))
RULE(case_expression, ci("CASE") >> opt(!ci("WHEN") >> R(expression)) >> plus(R(case_when)) >> opt(R(case_else)) >>
                          ci("END"))
RULE(case_when, ci("WHEN") >> R(expression) >> ci("THEN") >> R(expression))
RULE(case_else, ci("ELSE") >> R(expression))
RULE(property_access, (lit("(") >> R(variable) >> lit(")") | R(variable)) >> lit(".") >> R(property_key))
RULE(nested_property_access, R(variable) >> lit(".") >> R(property_key) >> plus(lit(".") >> R(property_key)))
RULE(function_call, R(function_name) >> lit("(") >> opt(R(distinct)) >>
                        opt(R(expression) >> star(lit(",") >> R(expression))) >> lit(")"))
RULE(function_name, ident)

// --- Operators ----------------------------------------------------------------

RULE(pow_op, lit("^"))
RULE(mul_div_mod_op, lit("*") | lit("/") | lit("%"))
RULE(add_sub_op, lit("+") | lit("-"))
RULE(comparison_op, lit("<=") | lit("<>") | lit(">=") | lit("<") | lit(">") | lit("==") | lit("=~") | lit("=") |
                        lit("!=") | ci("STARTS") >> ci("WITH") | ci("ENDS") >> ci("WITH") | ci("CONTAINS"))
RULE(in_op, ci("IN") >> !kIdentChar)
RULE(and_op, ci("AND") >> !kIdentChar)
RULE(or_op, ci("OR") >> !kIdentChar)
RULE(xor_op, ci("XOR") >> !kIdentChar)
RULE(binary_op, R(pow_op) | R(mul_div_mod_op) | R(add_sub_op) | R(comparison_op) | R(in_op) | R(and_op) | R(xor_op) |
                    R(or_op))
RULE(unary_op, lit("-"))
RULE(not_op, ci("NOT") >> !kIdentChar)

// --- Literals -----------------------------------------------------------------

RULE(value, R(null_) | R(boolean) | R(float_) | R(integer) | R(string) | R(list) | R(map))
// NULL, TRUE and FALSE must end as words, so nullable and trueCount stay names.
RULE(null_, word(ci("NULL")))
RULE(boolean, word(ci("TRUE")) | word(ci("FALSE")))
RULE(integer, opt(lit("-")) >> (lit("0") >> ci("x") >> plus(kHexDigit) | lit("0") >> ci("o") >> plus(kOctDigit) |
                                 plus(kDigit)))
RULE(float_, opt(lit("-")) >> (plus(kDigit) >> lit(".") >> plus(kDigit) >> opt(kExponent) |
                               plus(kDigit) >> kExponent | lit(".") >> plus(kDigit) >> opt(kExponent)))
RULE(escape_seq, lit("\\") >> any_char)
RULE(string, lit("\"") >> star(R(escape_seq) | !(lit("\"") | lit("\\")) >> any_char) >> lit("\"") |
                 lit("'") >> star(R(escape_seq) | !(lit("'") | lit("\\")) >> any_char) >> lit("'"))
RULE(list, NumberList{} | lit("[") >> opt(R(value) >> star(lit(",") >> R(value))) >> lit("]"))
RULE(map, lit("{") >> opt(R(map_entry) >> star(lit(",") >> R(map_entry))) >> lit("}"))
RULE(map_entry, (R(string) | R(property_key)) >> lit(":") >> R(value))
RULE(list_expr, lit("[") >> opt(R(expression) >> star(lit(",") >> R(expression))) >> lit("]"))
RULE(map_expr, lit("{") >> opt(R(map_expr_entry) >> star(lit(",") >> R(map_expr_entry))) >> lit("}"))
RULE(map_expr_entry, (R(string) | R(property_key)) >> lit(":") >> R(expression))
RULE(variable, ident)

#undef RULE
#undef R

namespace {

using RuleFn = bool (*)(State&);

// Entry i is the matcher of the rule whose enumerator has the value i, so the enumerators have to
// run from 0 to kRuleCount - 1 without gaps.
template <std::size_t... I>
constexpr std::array<RuleFn, kRuleCount> make_rule_table(std::index_sequence<I...>) {
  return {&rule_fn<static_cast<Rule>(I)>...};
}
// Lets parse_with start at a rule known only at run time. As the table takes the address of each
// matcher, a rule that is declared but has no body shows up as an undefined symbol when linking.
constexpr std::array<RuleFn, kRuleCount> kRuleTable = make_rule_table(std::make_index_sequence<kRuleCount>{});

// Node records (post-order) to tree. Recursion follows the tree, whose depth
// the nesting limit bounds.
void build_nodes(const State& s, const Tok* toks, std::uint32_t count, std::vector<ParseNode>& out);

// Fills one node from its record. The record must be passed by reference to its place in the queue
// or arena, because its descendants are found by stepping back from its address: a record of size
// 4 at index 7 has them at indexes 4 to 6.
void build_one(const State& s, const Tok& t, ParseNode& n) {
  const Tok* head = &t;
  const Tok* kids = &t - (t.size - 1);
  // A linked record carries no descendants next to it, so both the node's own record and its
  // children are taken from the arena range of the memo entry. That range may hold further links,
  // which the recursion resolves in the same way.
  if (t.link != 0) {
    const MemoEntry& m = s.memo[t.link - 1];
    kids = &s.arena[m.arena_off];
    head = kids + (m.arena_cnt - 1);
  }
  n.rule = head->rule;
  n.start = head->start;
  n.end = head->end;
  // The size includes the record itself, so 1 means a leaf, whose children stay empty.
  if (head->size > 1) build_nodes(s, kids, head->size - 1, n.children);
}

// Rebuilds one list of siblings. Only the last sibling's record has a known place, at the end of
// the range, and its size gives the distance to the one before. Sizes 1, 2, 1, 2 are visited at
// the fourth and then the second record, which makes two nodes. A record of size 0 would keep the
// loops from ending.
void build_nodes(const State& s, const Tok* toks, std::uint32_t count, std::vector<ParseNode>& out) {
  std::size_t n = 0;
  for (std::uint32_t j = count; j > 0; j -= toks[j - 1].size) ++n;
  // Sized once after a counting pass, so no nodes are moved while their subtrees are being built.
  out.resize(n);
  // Siblings are met last to first, so the vector is filled from its end to come out in text
  // order.
  for (std::uint32_t j = count; j > 0; j -= toks[j - 1].size) build_one(s, toks[j - 1], out[--n]);
}

}  // namespace

std::expected<std::vector<ParseNode>, GrammarError> parse_with(Rule start, std::string_view text,
                                                               const Options& options) {
  // Positions and record counts are kept in 32 bits, and the memo table needs one column more than
  // the text has bytes. Text this long is reported as too complex before any state is touched.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
    return std::unexpected(GrammarError::too_complex(text, 0));
  }
  // Parses do not nest, so one scratch state per thread serves every call.
  thread_local State scratch;
  State& s = scratch;
  // Comes before the settings because the step budget and the memo table below are computed from
  // s.len.
  s.reset(text);
  s.memoise = options.memoise;
  s.fast_lists = options.fast_lists;
  s.depth_limit = options.depth_limit;
  // The budget grows linearly with the text, so backtracking cannot cost more than a fixed number
  // of steps per byte. With a base of 1000 and 10 steps per byte, a text of 50 bytes gets 1500.
  s.step_budget = options.base_steps + options.steps_per_byte * s.len;
  // One column per position, plus one for rules tried at the very end of the text. Refilling with
  // 0 also drops the slots of the previous parse on this thread, which would point to entries of
  // another text.
  if (s.memoise) s.memo_slot.assign(static_cast<std::size_t>(kMemoRules) * (s.len + 1), 0);
  // Only a starting size, 164 records for a text of 200 bytes; the queue grows when more are
  // needed.
  s.queue.reserve(64 + s.len / 2);

  const auto idx = static_cast<std::size_t>(start);
  // A start value outside the table is never called and goes on as a failed parse.
  const bool ok = idx < kRuleCount && kRuleTable[idx](s);
  // Puts the trimming off until after the return value is built, since the errors and the tree are
  // still made from the scratch state. It covers each of the returns below.
  struct Trim {
    State& s;
    ~Trim() { s.trim(); }
  } trim_on_return{s};

  // A parse that matched lists of numbers by the one loop and failed runs
  // again without it: the failure's text comes from the bookkeeping that
  // loop leaves out.
  if ((!ok || s.abort != Abort::None) && s.fast_list_used) {
    // With fast_lists off, NumberList::match leaves before it can set fast_list_used, so the
    // second run does not ask for a third; this relies on reset clearing the flag. The repeated
    // run uses the same scratch state, so nothing in s may be read after it for the first run's
    // sake.
    Options general = options;
    general.fast_lists = false;
    return parse_with(start, text, general);
  }
  // Checked before ok, because an abort reaches the rules as an ordinary failed match, and a
  // negative lookahead can even turn that into success. The outcome means nothing once a limit was
  // hit.
  switch (s.abort) {
    case Abort::TooDeep:
      return std::unexpected(GrammarError::too_deep(text, s.abort_pos));
    case Abort::TooComplex:
      return std::unexpected(GrammarError::too_complex(text, s.abort_pos));
    case Abort::None:
      break;
  }
  if (!ok) {
    // The position is still -1 when no attempt was recorded; the error then points at the start of
    // the text.
    const auto p = static_cast<std::uint32_t>(std::max<std::int64_t>(s.attempt_pos, 0));
    return std::unexpected(
        GrammarError::syntax(text, p, s.pos_attempts.to_vector(), s.neg_attempts.to_vector()));
  }
  // The nodes hold rules, offsets and children by value and nothing that points into the scratch
  // state, so the tree outlives the next parse on this thread.
  std::vector<ParseNode> tree;
  build_nodes(s, s.queue.data(), static_cast<std::uint32_t>(s.queue.size()), tree);
  return tree;
}

}  // namespace peg

// Parses with the default limits and settings. The nodes carry offsets only, so the caller has to
// keep the text to read a node's content from it.
std::expected<std::vector<ParseNode>, GrammarError> CypherParser::parse(Rule start, std::string_view text) {
  return peg::parse_with(start, text, peg::Options{});
}

}  // namespace tavrisk::query::parser
