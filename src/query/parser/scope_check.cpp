// The scope of names: which names each expression of a statement may read.
#include "graph/model/hash.h"
#include "query/parser/clause_walk.h"
#include "query/parser/expression_walk.h"
#include "query/parser/validation.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrisk::query::parser {

namespace {

using K = ValidationError::Kind;

// Walks one query part in text order with the names bound so far.
class ScopeCheck {
 public:
  // A WHERE sees only what the clauses before it in the text bind.
  static constexpr bool kWheresInPlace = true;

  Validated check(const Query& query) {
    if (auto v = walk_clauses(query, *this); !v) return v;
    for (const UnionPart& part : query.union_queries) {
      if (auto v = ScopeCheck().check(part.query); !v) return v;
    }
    return {};
  }

  // A MATCH binds its names, which its own property maps may read.
  Validated step(const MatchClause& c) {
    read_ = true;
    bind(c.pattern);
    return read(c.pattern);
  }
  Validated step(const WhereClause& c) { return read(c.predicate); }
  Validated step(const UnwindClause& c) {
    read_ = true;
    if (auto v = read(c.expression); !v) return v;
    names_.emplace(c.variable);
    return {};
  }
  // The items, and the ORDER BY over them, read what reaches the WITH; the
  // WITH's WHERE and everything after it see only what it lists.
  Validated step(const WithClause& c) {
    if (auto v = project(c.items, c.order_by); !v) return v;
    if (c.where_clause) return read(c.where_clause->predicate);
    return {};
  }
  // A CREATE that no reading clause comes before reports a name its
  // property maps read but cannot find in words of its own when it runs.
  Validated step(const CreateClause& c) {
    bind(c.pattern);
    return read_ ? read(c.pattern) : Validated{};
  }
  // MERGE's actions may also name the merged node `n` when the pattern is
  // one node written without a name, and the merged relationship `_edge`
  // when it holds one: a name the pattern gives its node hides `n`.
  Validated step(const MergeClause& c) {
    read_ = true;
    bind(c.pattern);
    if (auto v = read(c.pattern); !v) return v;
    DeclaredNames merged;
    const bool lone_node = c.pattern.paths.size() == 1 && c.pattern.paths.front().segments.empty();
    if (lone_node && c.pattern.paths.front().start.variable.value_or("").empty()) {
      // The merged node stays bound as `n` for the clauses after it too.
      merged.emplace_back("n");
      names_.emplace("n");
    }
    if (!lone_node) merged.emplace_back("_edge");
    if (auto v = writes(c.on_create, c.on_create_labels, c.on_create_entities, merged); !v) return v;
    return writes(c.on_match, c.on_match_labels, c.on_match_entities, merged);
  }
  Validated step(const SetClause& c) { return writes(c.items, c.label_items, c.entity_items); }
  Validated step(const RemoveClause& c) {
    for (const RemoveItem& item : c.items) {
      const std::string& variable = std::visit([](const auto& i) -> const std::string& { return i.variable; }, item);
      if (auto v = name(variable); !v) return v;
    }
    return {};
  }
  Validated step(const DeleteClause& c) { return read_all(c.expressions); }
  // The body sees the loop variable and what it creates; nothing of it
  // outlives the FOREACH.
  Validated step(const ForeachClause& c) {
    if (auto v = read(c.list); !v) return v;
    const StringSet outer = names_;
    names_.emplace(c.variable);
    Validated v = walk_foreach_body(c, [this](const auto& clause) { return step(clause); });
    names_ = outer;
    return v;
  }
  // A procedure's arguments are its own to check: most must be literals,
  // and some it never reads.
  Validated step(const CallClause& c) {
    read_ = true;
    if (c.yield_items.empty()) open_ = true;
    for (const YieldItem& y : c.yield_items) names_.emplace(y.alias ? *y.alias : y.name);
    return {};
  }
  // A CALL { } subquery is a statement of its own; what it returns is bound
  // after it (one without RETURN hands on what it has bound).
  Validated subquery(const Query& sub) {
    read_ = true;
    ScopeCheck inner;
    if (auto v = inner.check(sub); !v) return v;
    if (sub.return_clause) {
      bind_listed(sub.return_clause->items);
    } else {
      names_.insert(inner.names_.begin(), inner.names_.end());
      open_ = open_ || inner.open_;
    }
    return {};
  }
  Validated projection(const ReturnClause& c, const std::optional<OrderByClause>& order_by) {
    return project(c.items, order_by);
  }

 private:
  // The items read the incoming names; ORDER BY reads those and what the
  // projection lists (when the projection aggregates or is DISTINCT, the
  // ORDER BY rules have already narrowed that); afterwards only the listed
  // names stay bound.
  Validated project(const std::vector<ReturnItem>& items, const std::optional<OrderByClause>& order_by) {
    read_ = true;
    for (const ReturnItem& item : items) {
      if (auto v = read(item.expression); !v) return v;
    }
    StringSet incoming = std::move(names_);
    names_.clear();
    bind_listed(items);
    if (order_by) {
      StringSet listed = names_;
      names_.insert(incoming.begin(), incoming.end());
      for (const OrderByItem& key : order_by->items) {
        if (auto v = read(key.expression); !v) return v;
      }
      names_ = std::move(listed);
    }
    return {};
  }

  Validated writes(const std::vector<SetItem>& items, const std::vector<SetLabelItem>& labels,
                   const std::vector<SetEntityItem>& entities, DeclaredNames declared = {}) {
    for (const SetItem& item : items) {
      if (auto v = name(item.variable, declared); !v) return v;
      if (auto v = read(item.value, declared); !v) return v;
    }
    for (const SetLabelItem& item : labels) {
      if (auto v = name(item.variable, declared); !v) return v;
    }
    for (const SetEntityItem& item : entities) {
      if (auto v = name(item.variable, declared); !v) return v;
      if (auto v = read(item.value, declared); !v) return v;
    }
    return {};
  }

  void bind(const Pattern& pattern) {
    DeclaredNames found;
    append_pattern_names(pattern, found);
    for (std::string_view n : found) names_.emplace(n);
  }
  void bind_listed(const std::vector<ReturnItem>& items) {
    for (const ReturnItem& item : items) {
      if (item.alias) {
        names_.emplace(*item.alias);
      } else if (const auto* v = item.expression.as<Expression::Variable>()) {
        names_.emplace(v->name);
      }
    }
  }

  Validated read_all(const std::vector<Expression>& list) {
    for (const Expression& e : list) {
      if (auto v = read(e); !v) return v;
    }
    return {};
  }
  Validated read(const Expression& e) {
    DeclaredNames declared;
    return read(e, declared);
  }
  // The property maps of a pattern, which may read its own names.
  Validated read(const Pattern& pattern) {
    DeclaredNames declared;
    return read(pattern, declared);
  }

  Validated name(std::string_view n, const DeclaredNames& declared = {}) const {
    if (open_ || names_.contains(n) || std::find(declared.begin(), declared.end(), n) != declared.end()) return {};
    return std::unexpected(ValidationError(K::UnboundVariable, std::string(n)));
  }

  Validated read(const Pattern& pattern, DeclaredNames& declared) {
    return walk_property_maps(pattern, [&](const ExpressionMap& map) -> Validated {
      for (const auto& [key, value] : map) {
        if (auto v = read(value, declared); !v) return v;
      }
      return {};
    });
  }

  // `declared` holds the names the enclosing expressions declare.
  Validated read(const Expression& e, DeclaredNames& declared) {
    using X = Expression;
    if (const auto* v = e.as<X::Variable>()) return v->name == "*" ? Validated{} : name(v->name, declared);
    if (const auto* v = e.as<X::PathVariable>()) return name(v->name, declared);
    if (const auto* p = e.as<X::Property>()) return name(p->variable, declared);
    const std::size_t mark = declared.size();
    if (const auto* ex = e.as<X::ExistsSubquery>()) {
      // The pattern binds the names the row does not; its WHERE sees both.
      append_pattern_names(ex->pattern, declared);
      Validated v = read(ex->pattern, declared);
      if (v && ex->where_clause) v = read(ex->where_clause->predicate, declared);
      declared.resize(mark);
      return v;
    }
    if (const auto* pc = e.as<X::PatternComprehension>()) {
      append_pattern_names(pc->pattern, declared);
      Validated v = read(pc->pattern, declared);
      declared.resize(mark);
      if (!v) return v;
    }
    Validated result;
    for_each_subexpression(e, [&](const Expression& child, const DeclaredNames& names) {
      if (!result) return;
      declared.insert(declared.end(), names.begin(), names.end());
      result = read(child, declared);
      declared.resize(mark);
    });
    return result;
  }

  StringSet names_;
  // Set once a procedure binds names this check does not know.
  bool open_ = false;
  // Set once a clause that reads (anything but CREATE, SET, REMOVE, DELETE
  // and FOREACH) has been passed.
  bool read_ = false;
};

}  // namespace

Validated check_scope(const Query& query) { return ScopeCheck().check(query); }

}  // namespace tavrisk::query::parser
