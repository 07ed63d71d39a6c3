// adjacency_agg_detector: recognises the queries that count, for every node
// of one label, its neighbours over one relationship type, so the planner can
// answer them with an AdjacencyCountAggregateOperator (counts read from the
// adjacency lists) instead of a scan, one row per relationship and a hash
// aggregation. Each detector either returns what the plan needs or declines;
// a declined query is planned the general way, with the same rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/parser/ast.h"

namespace tavrisk::executor {

// A RETURN or WITH item v (no property) or v.p.
struct GroupItem {
  std::string variable;
  std::optional<std::string> property;
};

// MATCH (g:L)-[:T]->(c) RETURN g..., count(c): one hop, grouped by g.
struct AdjacencyAggPattern {
  std::string group_variable;
  std::string group_label;
  std::string counted_variable;
  std::optional<std::string> counted_label;
  std::string edge_type;
  // The count item's alias, else "count_{i}" (i: its position among the items).
  std::string count_alias;
  std::vector<GroupItem> group_items;
  std::optional<query::Expression> filter;
  // The counted relationships point into the group node.
  bool incoming = false;
  bool distinct = false;
};

// MATCH (a:L) [WHERE ...] WITH a [SKIP s] [LIMIT l] MATCH (a)-[:T]->(c) RETURN a..., count(c).
struct BoundAdjacencyAggPattern {
  std::optional<std::uint64_t> skip;
  std::optional<std::uint64_t> limit;
  AdjacencyAggPattern aggregation;  // its filter is always absent
  std::optional<query::Expression> start_filter;
};

// MATCH (a:L)-[:T]->(c) WITH a, count(c) AS k [WHERE ...] [ORDER BY ...] [SKIP] [LIMIT]
// [WITH a, k] MATCH (a)-[:R]->(x) RETURN ...: counted first, then expanded.
struct AggregateThenExpandPattern {
  AdjacencyAggPattern aggregation;
  // Properties of the group's node the WITH passes on beside it
  // (`WITH a, a.id AS aid, count(c) AS k`): (property, alias).
  std::vector<std::pair<std::string, std::string>> carried;
  std::optional<query::Expression> post_filter;
  std::optional<std::vector<query::OrderByItem>> order;
  std::string expand_variable;
  std::optional<std::string> expand_label;
  std::string expand_edge_type;
  // The second hop's relationship variable, bound by the expansion.
  std::optional<std::string> expand_edge_variable;
  std::optional<std::uint64_t> skip;
  std::optional<std::uint64_t> limit;
  bool incoming = false;
};

// MATCH (n0)-[h1]-(n1)-...-[hk]-(nk) [WHERE ...] RETURN [g...,] count(*) | count(x):
// a chain of 2 to 4 fixed hops counted by multiplying counts. Every WHERE
// conjunct reads one node of the chain; the other items read one node
// (not the last: the chain is turned round when they name the last).
struct ChainCountPattern {
  struct Position {
    std::string variable;  // the pattern's name, else "_anon_{i}"
    std::vector<std::string> labels;
    std::vector<query::Expression> filters;
  };
  struct Hop {
    std::vector<std::string> types;
    query::Direction direction = query::Direction::Outgoing;
  };
  // `UNWIND keys AS v` written first, read only by one condition
  // `x.p = v` on a position: that position's nodes are those the keys find
  // (no two keys find one node, so the keys' order and repeats of a node
  // play no part).
  struct Keys {
    std::size_t position = 0;
    std::string property;
    query::Expression list;  // the keys, a literal list
    std::string variable;    // v
  };
  std::vector<Position> positions;
  std::vector<Hop> hops;
  std::optional<std::size_t> group_position;
  std::vector<GroupItem> group_items;
  std::string count_alias;
  std::optional<Keys> keys;
};

namespace adjacency_agg_detector {

// Whether every node of a pattern with these labels (any of them; every
// node for none) holds the key now, so that count(n.key) counts the nodes.
// Without an answer, a count of a property is not a count of nodes.
using KeyPresence = std::function<bool(std::span<const std::string> labels, std::string_view key)>;

std::optional<AdjacencyAggPattern> detect(const query::Query& query, const KeyPresence& present = {});
std::optional<BoundAdjacencyAggPattern> detect_with_binding(const query::Query& query, const KeyPresence& present = {});
std::optional<AggregateThenExpandPattern> detect_aggregate_then_expand(const query::Query& query,
                                                                       const KeyPresence& present = {});
std::optional<ChainCountPattern> detect_chain_count(const query::Query& query, const KeyPresence& present = {});
// Whether the expression reads no variable but `variable` (literals,
// parameters, properties of it, and operators and functions over those).
bool expression_references_only(const query::Expression& expr, std::string_view variable);

}  // namespace adjacency_agg_detector

}  // namespace tavrisk::executor
