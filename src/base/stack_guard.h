// How much of the running thread's stack is left, for the recursive walks
// (parsing, building, compiling and evaluating expressions, converting
// results) that must stop with an error before they run off its end, and a
// way to run a statement on a thread of its own when the caller's stack is
// too small for the deepest statement the limits let through.
//
// Threads differ: a process's main thread usually has 8 MiB, a thread pool's
// workers often 4 MiB or less, and a caller may start its threads with a
// stack of a few hundred kilobytes. The bounds of each thread's stack are
// read once per thread (pthread_getattr_np); after that a check is one
// thread-local read and a compare.
#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>

namespace tavrisk::base {

// What a recursive walk leaves untouched when it stops: room for the work
// below its last check (an allocation, formatting a message, unwinding). A
// stack smaller than twice this keeps half of itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kStackReserve = std::size_t{512} << 10;
#else
inline constexpr std::size_t kStackReserve = std::size_t{128} << 10;
#endif

// Stack that one statement within the size and nesting limits is given at
// least: several times what the deepest of them needs in an optimised
// build. A caller's thread with less left runs the statement on a thread of
// its own with kDeepStackBytes.
inline constexpr std::size_t kStatementStackBytes = std::size_t{4} << 20;
inline constexpr std::size_t kDeepStackBytes = std::size_t{64} << 20;

namespace detail {

inline constexpr std::uintptr_t kUnread = std::numeric_limits<std::uintptr_t>::max();

// This thread's stack: its lowest address and the address below which a
// walk stops (kStackReserve above the lowest, or half the stack when it is
// small). Both 0 when the bounds cannot be read, and then no walk is
// stopped for want of stack.
struct StackBounds {
  std::uintptr_t floor = kUnread;
  std::uintptr_t stop = 0;
};

// How much of the main thread's stack below the frame that first reads its
// bounds is mapped then (see map_stack_down_to); the checks treat the rest
// as absent.
inline constexpr std::size_t kMainStackWindow = std::size_t{8} << 20;

// Reads this thread's stack from just below the caller's frame down to
// `target`, so that every page of it is mapped (a read maps the kernel's
// zero page: it costs address space, no memory). The main thread's stack
// grows on demand, and the pages it grows into are taken from the same
// address-space limit (RLIMIT_AS) as the heap: once a statement has filled
// the limit, a deeper statement after it could no longer grow the stack
// that its checks counted on, and the process would die. Mapped while the
// limit has room, the stack is there for good.
[[gnu::noinline]] inline void map_stack_down_to(std::uintptr_t target) noexcept {
  constexpr std::size_t kStep = std::size_t{64} << 10;
  constexpr std::size_t kPage = 4096;
  auto low = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // Never below the target: under it there may be no stack at all.
  while (low > target + 2 * kPage) {
    const std::size_t gap = (low - target - 2 * kPage) & ~(kPage - 1);
    const std::size_t step = gap < kStep ? gap : kStep;
    if (step == 0) return;
    auto* block = static_cast<volatile unsigned char*>(__builtin_alloca(step));
    // Whatever the bytes hold is read and dropped; the compiler is told they
    // may have been written, so it neither warns nor leaves the reads out.
    asm volatile("" : : "r"(block) : "memory");
    for (std::size_t at = step; at >= kPage; at -= kPage) (void)block[at - kPage];
    low = reinterpret_cast<std::uintptr_t>(block);
  }
}

inline bool is_main_thread() noexcept { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

inline StackBounds read_stack_bounds() noexcept {
  StackBounds b{0, 0};
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return b;
  void* low = nullptr;
  std::size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!ok || low == nullptr) return b;
  b.floor = reinterpret_cast<std::uintptr_t>(low);
  if (is_main_thread()) {
    // Mapped now, a window of it: an unlimited stack limit would make the
    // whole stack gigabytes long.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here > b.floor + kMainStackWindow) b.floor = here - kMainStackWindow;
    size = here > b.floor ? here - b.floor : 0;
    map_stack_down_to(b.floor);
  }
  b.stop = b.floor + (size / 2 < kStackReserve ? size / 2 : kStackReserve);
  return b;
}

inline thread_local StackBounds t_stack;

inline const StackBounds& stack_bounds() noexcept {
  if (t_stack.floor == kUnread) t_stack = read_stack_bounds();
  return t_stack;
}

}  // namespace detail

// Bytes of this thread's stack below the caller's frame.
inline std::size_t stack_left() noexcept {
  const std::uintptr_t floor = detail::stack_bounds().floor;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (floor == 0) return std::numeric_limits<std::size_t>::max();
  return here > floor ? here - floor : 0;
}

// True when a recursive walk must not go one level deeper here.
inline bool stack_exhausted() noexcept {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < detail::stack_bounds().stop;
}

// Runs `fn` on a new thread with a stack of `bytes` and waits for it; an
// exception thrown there is thrown again here. False when no thread could
// be started (then `fn` has not run).
inline bool run_on_new_stack(std::size_t bytes, const std::function<void()>& fn) {
  struct Call {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } call{&fn, nullptr};
  auto trampoline = [](void* arg) -> void* {
    auto* c = static_cast<Call*>(arg);
    try {
      (*c->fn)();
    } catch (...) {
      c->error = std::current_exception();
    }
    return nullptr;
  };
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attr, bytes) == 0 && pthread_create(&thread, &attr, trampoline, &call) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  if (call.error) std::rethrow_exception(call.error);
  return true;
}

// Whether a statement should leave this thread for one with a deep stack.
inline bool needs_statement_stack() noexcept { return stack_left() < kStatementStackBytes; }

// `run()` on a new thread with a deep stack when `deep` or when this thread
// has too little stack left for any statement, else here. Nothing when no
// thread could be started.
template <class Run>
auto on_statement_stack(bool deep, Run&& run) -> std::optional<decltype(run())> {
  std::optional<decltype(run())> result;
  if (!deep && !needs_statement_stack()) {
    result.emplace(run());
  } else if (!run_on_new_stack(kDeepStackBytes, [&] { result.emplace(run()); })) {
    return std::nullopt;
  }
  return result;
}

}  // namespace tavrisk::base
