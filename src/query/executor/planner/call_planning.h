// Planning of a CALL clause: the operator that produces the procedure's rows
// (QueryPlanner::plan_call) and the procedure's own columns. Procedure names
// compare as exact text, letter case included.
//
// Pure functions of the call clause; no state, no lock.
#pragma once

#include <string>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

struct PlannedCall {
  // The source of the procedure's rows, with the YIELD items applied.
  OperatorPtr op;
  // The procedure's own columns, in order: the columns of a query that names
  // neither YIELD items nor RETURN.
  std::vector<std::string> columns;
  // Whether the procedure writes (the optimization procedure, in every form
  // of its name): the plan then writes, which the read path refuses.
  bool writes = false;
};

}  // namespace tavrisk::executor
