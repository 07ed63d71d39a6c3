// The names under which CALL reaches the graph-algorithm procedures, and the
// columns each procedure's rows bind. Shared by the planner (which names it
// accepts, the columns of a CALL without YIELD or RETURN), the algorithm
// operator (which procedure runs) and the engine (which statements write).
// Plain functions over constant tables; no state, no lock.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tavrisk::executor {

// One leading "algo.", "tavrisk." or "gds." (tested in that order, bytes
// compared exactly) removed, then the ASCII letters lowered: algo.pageRank,
// gds.PAGERANK and PageRank all give "pagerank"; ALGO.pageRank gives
// "algo.pagerank" and algo.gds.wcc gives "gds.wcc".
std::string canonical_procedure_name(std::string_view name);

// Whether the canonical form of `name` is one of the eleven algorithm
// procedures (pagerank, wcc, scc, cdlp, lcc, mst, maxflow, shortestpath,
// weightedpath, trianglecount, or.solve).
bool is_algorithm_procedure(std::string_view name);

// Whether `name` reaches the optimization procedure, which writes.
bool is_optimization_procedure(std::string_view name);

// The columns of a procedure's rows by its canonical name, in binding order
// (mst: its summary column, then the three of its edge rows); none for a name
// without a procedure.
std::span<const std::string_view> algorithm_procedure_columns(std::string_view canonical);

}  // namespace tavrisk::executor
