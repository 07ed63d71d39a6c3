// The progress line of the Jaya, Rao and TLBO solvers: at the start of every
// iteration whose number (from 0) is a multiple of 10, before any of its work,
// "<label>: Iteration <t>/<max_iterations>" and a line break on standard
// output, written and flushed as one line. Labels: kJayaProgress,
// kRaoProgress, kTlboProgress. Called on the solve's own thread only.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrisk::optimization {

inline constexpr std::string_view kJayaProgress = "Jaya Solver";
inline constexpr std::string_view kRaoProgress = "Rao Solver";
inline constexpr std::string_view kTlboProgress = "TLBO Solver";

void report_progress(std::string_view label, std::size_t iteration, std::size_t max_iterations);

}  // namespace tavrisk::optimization
