// Deep statements on threads with small stacks: each answers or fails with
// a clear error, never by running off the thread's stack. Every case runs in
// a child process (a death test that must exit cleanly), so a stack overflow
// fails the case instead of ending the test run.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/stack_guard.h"
#include "tavrisk-sdk/src/embedded.h"

namespace tavrisk::sdk {
namespace {

std::string rep(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Runs `fn` on a new thread with a stack of `bytes` and waits for it.
void on_thread(std::size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

struct Case {
  std::string text;
  std::string expected;  // the first cell's display text, or the error text
};

std::string outcome(EmbeddedClient& client, const std::string& text) {
  auto r = client.query(kDefaultGraph, text, nullptr);
  if (!r) return r.error().to_string();
  return r->records.size() == 1 ? "one row" : "rows: " + std::to_string(r->records.size());
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"WITH {a: 1} AS m RETURN m" + rep(".a", 1000) + " AS x", "one row"},
      {"RETURN 0" + rep(" + 1", 999) + " AS x", "one row"},
      {"WITH [1] AS l RETURN l" + rep("[0]", 999) + " AS x", "one row"},
      {"MATCH (n:A) RETURN " + rep("[(n)-->(m) | ", 200) + "1" + rep("]", 200) + " AS x", "one row"},
      {"RETURN " + rep("[", 200) + "1" + rep("]", 200) + " AS x", "one row"},
      {"RETURN " + rep("- ", 200) + "1 AS x", "one row"},
      {"RETURN " + rep("NOT ", 200) + "true AS x", "one row"},
      {"RETURN " + rep("CASE WHEN true THEN ", 200) + "1" + rep(" END", 200) + " AS x", "one row"},
      {"MATCH (n:A) RETURN " + rep("EXISTS { MATCH (n)-->() WHERE ", 200) + "true" + rep(" }", 200) + " AS x",
       "one row"},
      {"RETURN " + rep("- ", 201) + "1 AS x", "Query error: Parse error: query is nested too deeply (limit 200)"},
  };
  return all;
}

TEST(DeepStack, DeepStatementsRunOnSmallStacks) {
  EXPECT_EXIT(
      {
        EmbeddedClient client;
        if (!client.query(kDefaultGraph, "CREATE (:A)-[:R]->(:B)", nullptr)) std::exit(2);
        bool all_right = true;
        for (const std::size_t stack : {std::size_t{64} << 10, std::size_t{256} << 10}) {
          on_thread(stack, [&] {
            for (int round = 0; round < 5; ++round) {
              for (const Case& c : cases()) {
                const std::string got = outcome(client, c.text);
                if (got.find(c.expected) != 0) {
                  std::fprintf(stderr, "%.40s: %s\n", c.text.c_str(), got.c_str());
                  std::fflush(stderr);
                  all_right = false;
                }
              }
            }
          });
        }
        std::exit(all_right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A recursion that asks before every level stops short of the end of even a
// small stack.
[[gnu::noinline]] int descend(int level) {
  if (base::stack_exhausted()) return level;
  volatile char frame[512];
  frame[level % 512] = 1;
  const int deepest = descend(level + 1);
  return deepest + frame[level % 512] - 1;  // the frame lives across the call
}

TEST(DeepStack, StackChecksStopBeforeTheEnd) {
  EXPECT_EXIT(
      {
        int reached = 0;
        on_thread(std::size_t{128} << 10, [&] { reached = descend(0); });
        std::exit(reached > 10 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  int here = descend(0);
  EXPECT_GT(here, 1000);  // the test's own thread has far more than a small one
}

}  // namespace
}  // namespace tavrisk::sdk
