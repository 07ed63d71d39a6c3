/*
 * Measures a plan by putting a timing wrapper around its operators, then turns the counters into a
 * text report. Instrumenting replaces each operator slot with a wrapper and records a node that
 * shares the wrapper's counters; running the plan fills them, and the report reads them
 * afterwards. Times are gathered inclusive of inputs, and the report derives each operator's own
 * share from the parent indexes. The plan therefore has to be instrumented before it runs and
 * reported on after it.
 */
#include "query/executor/profile/profile.h"

#include "query/parser/made_names.h"

#include <algorithm>
#include <cstdio>

#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

template <class Call, class Count>
auto timed(OperatorStats& stats, Call&& call, Count&& count) {
  const Clock::time_point start = Clock::now();
  auto result = call();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  stats.time_ns.fetch_add(static_cast<std::uint64_t>(elapsed));
  stats.calls.fetch_add(1);
  // This tests whether the pull succeeded, not the bool it carries: a failed pull still adds its
  // time and its call, but no rows.
  if (result) stats.rows.fetch_add(count(*result));
  return result;
}

}  // namespace

// Rows are the selected ones, not the chunk's size. The pull that reports the end counts as a call
// with no rows, so an operator that hands up three chunks and then ends shows 4 calls.
ExecResult<bool> ProfiledOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  return timed(*stats_, [&] { return inner_->pull(ctx, state, out); },
               [&](bool more) -> std::uint64_t { return more ? out.selection().count(out.size()) : 0; });
}

namespace profile {

void wrap(OperatorPtr& slot, std::optional<std::size_t> parent, std::size_t depth, std::vector<ProfileNode>& nodes) {
  OperatorDescription description = slot->describe();
  auto stats = std::make_shared<OperatorStats>();
  // The index is taken before the children are added, so a parent precedes its children in the
  // list. It stays valid when the vector grows, as a reference to the node would not.
  const std::size_t index = nodes.size();
  nodes.push_back(ProfileNode{parent, std::move(description.name), std::move(description.details), depth, stats});
  for (OperatorPtr* child : slot->children_mut()) wrap(*child, index, depth + 1, nodes);
  // Moving the slot leaves the operator object where it is, so the child slots wrapped above stay
  // part of it.
  OperatorPtr inner = std::move(slot);
  slot = std::make_unique<ProfiledOperator>(std::move(inner), std::move(stats));
}

std::vector<ProfileNode> instrument(OperatorPtr& root) {
  std::vector<ProfileNode> nodes;
  wrap(root, std::nullopt, 0, nodes);
  return nodes;
}

namespace {

double millis(std::uint64_t ns) { return static_cast<double>(ns) / 1e6; }

void appendf(std::string& out, const char* format, auto... args) {
  char buf[512];
  // snprintf returns the length the full text would have had, so the minimum keeps the append
  // within the 511 characters the buffer can hold.
  const int n = std::snprintf(buf, sizeof buf, format, args...);
  if (n > 0) out.append(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
}

// The first `count` characters (UTF-8 code points) of the text.
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < count; ++chars) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// At most `limit` bytes, cut before a character that would not fit whole.
std::string cut_bytes(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // `end` is the first byte left out. With a limit of 38 and a two-byte character at bytes 37 and
  // 38, byte 38 is a continuation byte, so the cut moves back to 37.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void append_padded(std::string& out, const std::string& text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

}  // namespace

std::string report(const std::vector<ProfileNode>& nodes, std::chrono::nanoseconds instrumented,
                   std::optional<std::chrono::nanoseconds> plain) {
  if (nodes.empty()) return "--- Profile ---\n(no operators instrumented)\n";

  const std::size_t n = nodes.size();
  std::vector<std::uint64_t> total(n), children(n, 0), self(n);
  for (std::size_t i = 0; i < n; ++i) total[i] = nodes[i].stats->time_ns.load();
  for (std::size_t i = 0; i < n; ++i) {
    // Only direct children are charged, since their totals already include what lies below them.
    // For a chain with totals of 10, 6 and 4 ms, the self times are 4, 2 and 4 ms, which add up to
    // the root's 10.
    if (nodes[i].parent) children[*nodes[i].parent] += total[i];
  }
  std::uint64_t attributed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The values are unsigned, so without the test a children's sum above the total would wrap to
    // a huge number.
    self[i] = total[i] > children[i] ? total[i] - children[i] : 0;
    attributed += self[i];
  }
  const std::uint64_t instrumented_ns = static_cast<std::uint64_t>(std::max<std::int64_t>(instrumented.count(), 0));
  auto share = [&](std::uint64_t ns) {
    return instrumented_ns == 0 ? 0.0 : static_cast<double>(ns) / static_cast<double>(instrumented_ns) * 100.0;
  };

  std::string out = "--- Profile (per operator) ---\n";
  appendf(out, "%-38s %10s %10s %7s %12s %10s\n", "operator", "self", "total", "self %", "rows", "calls");
  for (std::size_t i = 0; i < n; ++i) {
    std::string label(nodes[i].depth * 2, ' ');
    label += nodes[i].name;
    if (!nodes[i].details.empty()) {
      label += " (";
      // Details are limited to 24 characters here; the whole label, indentation included, is then
      // cut to 38 bytes.
      label += first_chars(query::shown_text(nodes[i].details), 24);
      label += ')';
    }
    append_padded(out, cut_bytes(label, 38), 38);
    appendf(out, " %9.2fms %9.2fms %6.1f%% %12llu %10llu\n", millis(self[i]), millis(total[i]), share(self[i]),
            static_cast<unsigned long long>(nodes[i].stats->rows.load()),
            static_cast<unsigned long long>(nodes[i].stats->calls.load()));
  }

  out += "\nHottest operators by exclusive time:\n";
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Operators with equal self times keep their plan order, a parent before its children.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return self[a] > self[b]; });
  for (std::size_t rank = 0; rank < std::min<std::size_t>(5, n); ++rank) {
    const std::size_t i = order[rank];
    // The order is descending, so everything after the first zero is zero too.
    if (self[i] == 0) break;
    out += "  ";
    out += std::to_string(rank + 1);
    out += ". ";
    append_padded(out, nodes[i].name, 28);
    appendf(out, " %9.2fms  %5.1f%%  %llu rows\n", millis(self[i]), share(self[i]),
            static_cast<unsigned long long>(nodes[i].stats->rows.load()));
  }

  appendf(out, "\nInstrumented execution: %.2fms; attributed to operators: %.2fms (%.1f%%)\n", millis(instrumented_ns),
          millis(attributed), share(attributed));
  // Index 0 is the root, whose total covers the whole tree; the early return for an empty list
  // makes this access valid.
  if (instrumented_ns > total[0]) {
    appendf(out, "Outside the operator tree: %.2fms (planning, result assembly, deadline checks)\n",
            millis(instrumented_ns - total[0]));
  }
  if (plain) {
    const double plain_ns = static_cast<double>(std::max<std::int64_t>(plain->count(), 0));
    // A run of 30 ms against a plain one of 20 ms prints 1.5x; a plain time of zero prints 0.0x
    // instead of dividing by zero.
    const double ratio = plain_ns == 0 ? 0.0 : static_cast<double>(instrumented_ns) / plain_ns;
    appendf(out,
            "Uninstrumented execution of the same plan: %.2fms \xE2\x80\x94 instrumentation costs %.1fx.\n"
            "Use the proportions above; take absolute latency from a separate timing run, not from here.\n",
            plain_ns / 1e6, ratio);
  }
  return out;
}

}  // namespace profile
}  // namespace tavrisk::executor
