#include "query/executor/filter/standalone_predicate.h"

#include "query/executor/filter/filter_eval.h"

namespace tavrisk::executor {

// A filter's verdict depends only on its predicate, so the row is judged
// directly instead of through a throw-away filter over an empty input.
ExecResult<bool> eval_predicate_standalone(const query::Expression& predicate, const Record& record,
                                           const graph::GraphStore& store) {
  return filter_eval::evaluate_predicate(predicate, record, store);
}

}  // namespace tavrisk::executor
