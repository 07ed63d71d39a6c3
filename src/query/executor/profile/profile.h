// PROFILE: instruments a plan so that every operator reachable through
// children_mut is timed and counted, and renders the per-operator report.
//
// Ownership: the wrappers own the operators they wrap; each wrapper and its
// profile node share the operator's counters, so the report can be written
// after the plan is gone. The counters are atomic; the wrappers are pulled on
// the thread that runs the query.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

struct OperatorStats {
  std::atomic<std::uint64_t> time_ns{0};  // inside the operator's pulls, inputs included
  std::atomic<std::uint64_t> rows{0};     // records returned
  std::atomic<std::uint64_t> calls{0};    // pulls made
};

// Times and counts every pull of the wrapped operator; everything else is
// forwarded, so a wrapped tree describes itself as the unwrapped one.
class ProfiledOperator : public PhysicalOperator {
 public:
  ProfiledOperator(OperatorPtr inner, std::shared_ptr<OperatorStats> stats)
      : inner_(std::move(inner)), stats_(std::move(stats)) {}

  StatePtr make_state() const override { return inner_->make_state(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  bool try_push_limit(std::size_t limit) override { return inner_->try_push_limit(limit); }
  std::vector<OperatorPtr*> children_mut() override { return inner_->children_mut(); }
  bool is_mutating() const override { return inner_->is_mutating(); }
  bool writes() const override { return inner_->writes(); }
  OperatorDescription describe() const override { return inner_->describe(); }

 protected:
  Schema output_schema() const override { return inner_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return inner_->column_types(); }

 private:
  OperatorPtr inner_;
  std::shared_ptr<OperatorStats> stats_;
};

namespace profile {

struct ProfileNode {
  std::optional<std::size_t> parent;  // index into the node list; none for the root
  std::string name;
  std::string details;
  std::size_t depth = 0;
  std::shared_ptr<OperatorStats> stats;
};

// Wraps the whole reachable tree in place; the nodes come in pre-order.
std::vector<ProfileNode> instrument(OperatorPtr& root);
// Wraps the operator in the slot and everything reachable below it.
void wrap(OperatorPtr& slot, std::optional<std::size_t> parent, std::size_t depth, std::vector<ProfileNode>& nodes);

// The per-operator table, the hottest operators and the comparison of the
// instrumented run with the plain one.
std::string report(const std::vector<ProfileNode>& nodes, std::chrono::nanoseconds instrumented,
                   std::optional<std::chrono::nanoseconds> plain);

}  // namespace profile
}  // namespace tavrisk::executor
