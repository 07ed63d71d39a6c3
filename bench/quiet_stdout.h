// Keeps standard output quiet while a solver prints its progress lines, so
// that a benchmark's own report stays readable.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tavrisk::bench {

// Sends standard output to /dev/null for its lifetime.
class QuietStdout {
 public:
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  ~QuietStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

}  // namespace tavrisk::bench
