// The physical side of graph-native MATCH planning: a candidate logical plan
// turned into operators, and the graph-native branch of the MATCH dispatch
// (pattern graph, enumeration, the cheapest plan built, the candidates left
// for EXPLAIN).
//
// The operators test what the logical plan does not show: every label
// written on a node's occurrences (each written alone, so all must hold; at
// the operator that binds it) and, in a pattern of several relationships,
// that no relationship is matched twice.
//
// Planning reads the store's catalog and index registry and writes only this
// thread's planner diagnostics; no lock of its own.
#pragma once

#include <cstddef>

#include "graph/store.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/planner/logical_plan.h"

namespace tavrisk::executor {

// The operators of `plan`, a candidate for `pattern`; nullptr when the plan
// holds a node no operator here serves (an adjacency-count aggregate).
OperatorPtr logical_to_physical(LogicalPlanNode plan, const PatternGraph& pattern);

// Whether the graph form keeps everything the clause's pattern says: no
// path variable, shortest path, variable length, relationship property
// map, undirected relationship, non-literal property, node with two labels
// at one place (a start node's labels are alternatives there), relationship
// variable written twice or shared with a node, id list naming a node twice
// (looked up by id, each mention is a row), and a size the enumeration handles
// comfortably (64 relationships, 128 nodes written, 256 WHERE conjuncts).
bool graph_form_represents(const query::MatchClause& clause, const query::Expression* predicate);

// The graph-native plan of one MATCH clause, or nullptr when there is none
// (the caller then plans by anchor). Leaves the candidates in this thread's
// planner diagnostics when it builds a plan.
OperatorPtr plan_match_graph_native(const query::MatchClause& clause, const query::Expression* predicate,
                                    const graph::GraphStore& store, std::size_t max_plans);

}  // namespace tavrisk::executor
