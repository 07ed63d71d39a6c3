// The columns of CALL algo.or.solve's row, which depend on its configuration:
// fitness, algorithm, iterations, history for a single-objective solve;
// fitness, algorithm, front_size when a Pareto solver runs. The procedure
// itself is AlgorithmOperator::execute_or_solve (or_solve.cpp).
#pragma once

#include <string>
#include <vector>

#include "query/parser/ast.h"

namespace tavrisk::executor {

std::vector<std::string> or_solve_columns(const std::vector<query::Expression>& args);

}  // namespace tavrisk::executor
