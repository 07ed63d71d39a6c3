/*
 * Builds the whole progress line in memory and hands it to standard output in one write; of 25
 * iterations, numbers 0, 10 and 20 print.
 */
#include "tavrisk-optimization/src/common/progress.h"

#include <cstdio>
#include <string>

namespace tavrisk::optimization {

void report_progress(std::string_view label, std::size_t iteration, std::size_t max_iterations) {
  if (iteration % 10 != 0) return;
  std::string line(label);
  line += ": Iteration ";
  line += std::to_string(iteration);
  line += '/';
  line += std::to_string(max_iterations);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace tavrisk::optimization
