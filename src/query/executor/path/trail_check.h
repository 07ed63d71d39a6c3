// TrailCheckOperator: trail semantics for the variable-length hops of one
// MATCH clause. Each hop reports every node it reaches once, with one trail,
// and was matched without regard to the clause's other hops (their trails
// do not join the row's used relationships). A row stands for its nodes and
// single relationships; it belongs to the clause's rows when SOME trail per
// hop (between the row's two nodes of that hop, within its range, types,
// direction and relationship map) makes every relationship of the row
// distinct and the clause's conditions that read a hop's relationship list
// or its named path hold (`predicate`).
//
// For every row this operator first tries the trails the hops found: when
// they share no relationship with each other or with the row's single ones
// and the predicate holds, the row goes on as it is. Otherwise it searches:
// hop by hop, each hop's trails shortest first (its twin, `search`), kept
// apart from the single relationships and from the trails chosen for the
// hops before it, backtracking when a later hop finds none or the predicate
// fails; without a predicate the last hop only asks for one free trail. The
// hops whose trails share a relationship are sought first with the others
// keeping theirs, then all of them, those first. The first assignment that
// serves is bound in place of the first (the relationship lists, and their
// stretches of the named paths); a row for which none serves is dropped. A
// row is thus kept once, whatever the number of assignments that would do.
//
// The row's single relationships are its path's used ones (a clause of one
// path, whose rows carry them) and the relationships bound to `others`
// (single ones, or the lists of shortest paths).
//
// Along a chain of several hops, a check after each hop keeps the rows of
// the hops so far to those some trails can serve, so the later hops are not
// walked from rows the clause's check would drop; where a named path holds
// the trails it only drops rows (`rebind` off).
//
// The plan node is immutable apart from the predicate, compiled at the first
// pull as a filter's is. It rewrites cells of its input's chunk and narrows
// its selection, moving no row. A run's state holds the input's state, the
// slots (found once per run), each twin's search state and scratch lists
// reused from row to row. Pulled by one thread; the store is borrowed
// read-only per call. The searches check the deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "query/executor/eval/bound.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/path/var_length_expand.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

class TrailCheckOperator : public PhysicalOperator {
 public:
  struct Hop {
    // The hop as written, from `source_var` to `target_var` (never pulled:
    // only its searches are used; checks along one chain share it).
    std::shared_ptr<const VarLengthExpandOperator> search;
    std::string source_var;
    std::string target_var;
    // Bound to the hop's relationships, in the written order.
    std::string trail_var;
  };
  // A named path that holds hops: per relationship pattern of the path, in
  // the written order, the index of its hop among `hops`, or nothing for a
  // single relationship.
  struct NamedPath {
    std::string var;
    std::vector<std::optional<std::size_t>> segments;
  };
  struct Config {
    OperatorPtr input;
    std::vector<Hop> hops;
    std::vector<NamedPath> paths;
    // Whether the row's used relationships are single ones of the clause
    // (the rows of a single path, which carry them).
    bool row_relationships = false;
    std::vector<std::string> others;
    // The clause's conditions that read a hop's list or named path.
    std::optional<query::Expression> predicate;
    // Whether a row whose own trails do not serve takes the trails found;
    // a check that only drops rows early (part of a chain, with the clause's
    // own check above) leaves them as they are.
    bool rebind = true;
    // Whether a row no trail serves goes on as it is instead of being
    // dropped: a check that only chooses the trails below a write, whose
    // condition is tested again after the write.
    bool keep_unserved = false;
  };

  explicit TrailCheckOperator(Config config);

  // Whether the check settles the trail bound to `list` by a condition of
  // its clause, or alongside another hop; else the relationships it keeps
  // that trail apart from (false when it reads the path's own, which only
  // the clause's rows carry).
  bool checks_trail(std::string_view list) const;
  const std::optional<query::Expression>& predicate() const { return predicate_; }
  std::size_t hop_count() const { return hops_.size(); }
  bool keeps_unserved() const { return keep_unserved_; }
  bool rebinds() const { return rebind_; }
  bool reads_row_relationships() const { return row_relationships_; }
  // The hops, named paths and other relationships as configured (a check
  // above the clause searches them again under the names rows hold there).
  std::vector<Hop> hop_configs() const;
  std::vector<NamedPath> path_configs() const;
  std::vector<std::string> other_names() const;
  bool settles_by_condition(std::string_view list) const;
  bool apart_from(std::vector<std::string>& out) const;

  StatePtr make_state() const override;
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override;
  std::vector<OperatorPtr*> children_mut() override { return {&input_}; }
  OperatorDescription describe() const override;

 protected:
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  struct State;
  struct HopNames {
    std::shared_ptr<const VarLengthExpandOperator> search;
    Name source;
    Name target;
    Name trail;
  };
  struct PathNames {
    Name var;
    std::vector<std::optional<std::size_t>> segments;
  };

  // Whether chunk row `row` has trails that serve (rebinding them when the
  // first ones do not).
  ExecResult<bool> check(State& st, Chunk& chunk, std::size_t row, const GraphStore& store) const;
  // Searches trails for the hops of the state's `order`, the others keeping
  // theirs; false when none serve.
  ExecResult<bool> search(State& st, Chunk& chunk, std::size_t row, const GraphStore& store) const;
  // Whether the predicate holds for the row as it is bound.
  ExecResult<bool> holds(Chunk& chunk, std::size_t row, const GraphStore& store) const;
  // Binds the trails chosen for the hops sought in the row: their lists and
  // their stretches of the named paths.
  void bind_chosen(State& st, Chunk& chunk, std::size_t row, const GraphStore& store) const;
  // A check that keeps every row saves the cells a search may rebind, and
  // puts them back when no trail served.
  void save_cells(State& st, Chunk& chunk, std::size_t row) const;
  void restore_cells(State& st, Chunk& chunk, std::size_t row) const;

  OperatorPtr input_;
  std::vector<HopNames> hops_;
  std::vector<PathNames> paths_;
  bool row_relationships_;
  std::vector<Name> others_;
  std::optional<query::Expression> predicate_;
  bool rebind_;
  bool keep_unserved_;
  // The predicate compiled against the input's schema; points into
  // predicate_. Set by the first pull, when the plan is complete.
  mutable std::optional<BoundExpr> bound_;
};

}  // namespace tavrisk::executor
