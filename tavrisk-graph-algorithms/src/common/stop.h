// How a caller ends an iterative algorithm early (the database's query
// deadline): the algorithm asks before each iteration and, on a true answer,
// stops with its state as it stands. The caller knows why it asked to stop
// and reports that itself; the algorithms have no error result. The question
// is asked on the calling thread, never inside the pool's workers.
#pragma once

#include <functional>

namespace tavrisk::algorithms {

using StopRequest = std::function<bool()>;

}  // namespace tavrisk::algorithms
