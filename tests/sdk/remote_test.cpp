#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "tavrisk-sdk/src/remote.h"
#include "tests/sdk/loopback_server.h"

namespace tavrisk::sdk {
namespace {

using namespace std::chrono_literals;
using graph::PropertyValue;

using test_support::LoopbackServer;

std::string answer(std::string_view status_line, std::string_view body) {
  return LoopbackServer::answer(status_line, body);
}

constexpr const char* kEmptyResult = R"({"nodes":[],"edges":[],"columns":[],"records":[]})";

http::Limits short_limits() {
  http::Limits limits;
  limits.connect_timeout = 2s;
  limits.request_timeout = 300ms;
  return limits;
}

std::string error_text(const auto& result) {
  return result.has_value() ? std::string("(no error)") : result.error().to_string();
}

TEST(RemoteClientTest, BaseUrlLosesOnlyTrailingSlashes) {
  EXPECT_EQ(RemoteClient("http://h:1/db///").base_url(), "http://h:1/db");
  EXPECT_EQ(RemoteClient("http://h:1/db").base_url(), "http://h:1/db");
  EXPECT_EQ(RemoteClient("///").base_url(), "");
  EXPECT_EQ(RemoteClient("HTTP://h/?q=/").base_url(), "HTTP://h/?q=");
}

TEST(RemoteClientTest, ListGraphsNeedsNoServer) {
  RemoteClient client("http://127.0.0.1:1");
  EXPECT_EQ(client.list_graphs().value(), (std::vector<std::string>{"default"}));
}

TEST(RemoteClientTest, BuilderErrors) {
  struct Case {
    const char* base;
    const char* text;
  };
  const Case cases[] = {
      {"", "HTTP error: builder error"},
      {"/", "HTTP error: builder error"},
      {"////", "HTTP error: builder error"},
      {"localhost", "HTTP error: builder error"},
      {"ftp://127.0.0.1:1", "HTTP error: builder error for url (ftp://127.0.0.1:1/api/query)"},
      {"file:///etc", "HTTP error: builder error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    RemoteClient client(c.base);
    EXPECT_EQ(error_text(client.query("default", "RETURN 1", nullptr)), c.text);
  }
}

TEST(RemoteClientTest, NobodyListening) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  ::close(fd);

  RemoteClient client("http://user:secret@127.0.0.1:" + port + "/");
  const std::string text = error_text(client.query("default", "RETURN 1", nullptr));
  EXPECT_EQ(text, "HTTP error: error sending request for url (http://127.0.0.1:" + port + "/api/query)");
  EXPECT_EQ(error_text(client.ping()),
            "HTTP error: error sending request for url (http://127.0.0.1:" + port + "/api/status)");
}

TEST(RemoteClientTest, SilentServerTimesOutAsSendError) {
  LoopbackServer server("");
  RemoteClient client(server.url(), short_limits());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_text(client.query("default", "RETURN 1", nullptr)),
            "HTTP error: error sending request for url (" + server.url() + "/api/query)");
  EXPECT_EQ(error_text(client.status()), "HTTP error: error sending request for url (" + server.url() + "/api/status)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(RemoteClientTest, StallAfterTheStatusLineIsADecodeError) {
  LoopbackServer ok("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"nodes\":");
  RemoteClient client(ok.url(), short_limits());
  EXPECT_EQ(error_text(client.query("default", "RETURN 1", nullptr)),
            "HTTP error: error decoding response body for url (" + ok.url() + "/api/query)");
  EXPECT_EQ(error_text(client.status()),
            "HTTP error: error decoding response body for url (" + ok.url() + "/api/status)");

  LoopbackServer failed("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n{\"error\":\"x\"}");
  RemoteClient to_failed(failed.url(), short_limits());
  EXPECT_EQ(error_text(to_failed.query("default", "RETURN 1", nullptr)), "Query error: Unknown error");
  EXPECT_EQ(error_text(to_failed.status()), "Connection error: Status endpoint returned 500 Internal Server Error");
}

TEST(RemoteClientTest, AnswersOverTheCap) {
  http::Limits limits = short_limits();
  limits.max_answer_bytes = 64;
  const std::string big_result = R"({"nodes":[],"edges":[],"columns":["a_rather_long_column_name"],"records":[]})";
  ASSERT_GT(big_result.size(), 64u);
  LoopbackServer ok(answer("HTTP/1.1 200 OK", big_result));
  RemoteClient client(ok.url(), limits);
  EXPECT_EQ(error_text(client.query("default", "RETURN 1", nullptr)),
            "HTTP error: answer larger than 64 bytes for url (" + ok.url() + "/api/query)");
  EXPECT_EQ(error_text(client.status()), "HTTP error: answer larger than 64 bytes for url (" + ok.url() + "/api/status)");

  LoopbackServer failed(answer("HTTP/1.1 400 Bad Request", R"({"error":")" + std::string(80, 'x') + "\"}"));
  RemoteClient to_failed(failed.url(), limits);
  EXPECT_EQ(error_text(to_failed.query("default", "RETURN 1", nullptr)), "Query error: answer larger than 64 bytes");

  LoopbackServer small(answer("HTTP/1.1 400 Bad Request", R"({"error":"short"})"));
  RemoteClient to_small(small.url(), limits);
  EXPECT_EQ(error_text(to_small.query("default", "RETURN 1", nullptr)), "Query error: short");
}

TEST(RemoteClientTest, SequentialRequestsShareOneConnection) {
  LoopbackServer server(answer("HTTP/1.1 200 OK", kEmptyResult));
  RemoteClient client(server.url());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.query("default", "RETURN 1", nullptr).has_value());
  EXPECT_EQ(server.connections(), 1);
}

TEST(RemoteClientTest, ConcurrentRequests) {
  LoopbackServer server(answer("HTTP/1.1 200 OK", R"({"nodes":[],"edges":[],"columns":["x"],"records":[[1]]})"));
  RemoteClient client(server.url());
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto r = client.query("default", "RETURN 1", nullptr);
        if (r && r->records.size() == 1) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 80);
}

TEST(HttpTest, DisplayedUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"HTTP://LocalHost:80/Db/api/query", "http://localhost/Db/api/query"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"https://example.com:80/x", "https://example.com:80/x"},
      {"http://user:secret@h:1/x", "http://h:1/x"},
      {"http://h/a/../b?q=1#frag", "http://h/b?q=1#frag"},
      {"http://[::1]:9/", "http://[::1]:9/"},
  };
  for (const auto& [text, shown] : cases) {
    auto url = http::Url::parse(text);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_EQ(url->display(), shown);
  }
  for (const char* text : {"", "/api/query", "http://", "no scheme", "http://h\nx"}) {
    EXPECT_FALSE(http::Url::parse(text).has_value()) << text;
  }
  EXPECT_FALSE(http::Url::parse(std::string_view("http://h/\0x", 11)).has_value());
}

TEST(HttpTest, ResolvedLocationsAndCredentials) {
  auto base = http::Url::parse("http://u:p@h:1/db/api/query");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->resolve("/other")->display(), "http://h:1/other");
  EXPECT_EQ(base->resolve("next")->display(), "http://h:1/db/api/next");
  EXPECT_EQ(base->resolve("https://g/x")->display(), "https://g/x");
  EXPECT_NE(base->resolve("/other")->text().find("u:p@"), std::string::npos);
  auto moved = base->resolve("//g:1/x");
  ASSERT_TRUE(moved.has_value());
  moved->drop_credentials();
  EXPECT_EQ(moved->text().find("u:p"), std::string::npos);
  EXPECT_EQ(base->origin(), (http::Origin{"http", "h", 1}));
  EXPECT_EQ(http::Url::parse("HTTPS://H.example")->origin(), (http::Origin{"https", "h.example", 443}));
}

TEST(HttpTest, RedirectRule) {
  using http::Origin;
  using http::RedirectScope;
  const Origin http_a{"http", "127.0.0.1", 8080};
  const Origin http_a_other_port{"http", "127.0.0.1", 8081};
  const Origin http_b{"http", "localhost", 8080};
  const Origin https_a{"https", "127.0.0.1", 8080};
  const Origin https_b{"https", "example.com", 443};
  const Origin ftp_a{"ftp", "127.0.0.1", 8080};
  struct Case {
    RedirectScope scope;
    Origin first, from, to;
    bool allowed;
  };
  const Case cases[] = {
      {RedirectScope::SameOrigin, http_a, http_a, http_a, true},
      {RedirectScope::SameOrigin, http_a, http_a, http_b, false},
      {RedirectScope::SameOrigin, http_a, http_a, http_a_other_port, false},
      {RedirectScope::SameOrigin, http_a, http_a, https_a, false},
      {RedirectScope::SameOrigin, https_a, https_a, https_a, true},
      {RedirectScope::SameOrigin, https_a, https_a, http_a, false},
      {RedirectScope::AnyHost, http_a, http_a, http_b, true},
      {RedirectScope::AnyHost, http_a, http_a, https_b, true},
      {RedirectScope::AnyHost, http_a, https_b, http_b, false},
      {RedirectScope::AnyHost, https_a, https_a, http_a, false},
      {RedirectScope::AnyHost, http_a, http_a, ftp_a, false},
      {RedirectScope::SameOrigin, http_a, http_a, ftp_a, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::redirect_allowed(c.scope, c.first, c.from, c.to), c.allowed)
        << c.from.scheme << "://" << c.from.host << " -> " << c.to.scheme << "://" << c.to.host << ":" << c.to.port;
  }
  for (int status : {301, 302, 303, 307, 308}) EXPECT_TRUE(http::is_followed_redirect(status));
  for (int status : {300, 304, 305, 306, 200, 400}) EXPECT_FALSE(http::is_followed_redirect(status));
}

TEST(HttpTest, ReasonPhrases) {
  const std::pair<int, const char*> cases[] = {
      {100, "Continue"},          {103, "Early Hints"},
      {203, "Non Authoritative Information"},
      {226, "IM Used"},           {306, "<unknown status code>"},
      {308, "Permanent Redirect"}, {404, "Not Found"},
      {413, "Payload Too Large"}, {418, "I'm a teapot"},
      {419, "<unknown status code>"}, {422, "Unprocessable Entity"},
      {425, "Too Early"},         {451, "Unavailable For Legal Reasons"},
      {503, "Service Unavailable"}, {509, "<unknown status code>"},
      {510, "Not Extended"},      {511, "Network Authentication Required"},
      {599, "<unknown status code>"},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(http::reason_phrase(code), phrase) << code;
}

TEST(QueryBodyTest, ExactBytes) {
  EXPECT_EQ(query_body("default", "RETURN 1", nullptr).value(), R"({"graph":"default","query":"RETURN 1"})");
  const std::string text = "a\"b\\c\nd\te\r\f\b\x01\x1f\x7f \xC3\xA9/";
  EXPECT_EQ(query_body("g\"", text, nullptr).value(),
            "{\"graph\":\"g\\\"\",\"query\":\"a\\\"b\\\\c\\nd\\te\\r\\f\\b\\u0001\\u001f\x7f \xC3\xA9/\"}");
  EXPECT_EQ(query_body("", std::string_view("\0", 1), nullptr).value(), R"({"graph":"","query":"\u0000"})");

  QueryParams params;
  EXPECT_EQ(query_body("default", "RETURN 1", &params).value(),
            R"({"graph":"default","query":"RETURN 1","params":{}})");
  params.emplace("b", PropertyValue::floating(2.0));
  params.emplace("a", PropertyValue::array({PropertyValue::integer(-1), PropertyValue::string("x\n"),
                                            PropertyValue::null(), PropertyValue::boolean(true)}));
  PropertyValue::Map inner;
  inner.emplace("z", PropertyValue::floating(0.1));
  inner.emplace("y", PropertyValue::floating(1e300));
  params.emplace("c", PropertyValue::map(std::move(inner)));
  EXPECT_EQ(query_body("default", "RETURN $a", &params).value(),
            R"({"graph":"default","query":"RETURN $a","params":{"a":[-1,"x\n",null,true],"b":2.0,)"
            R"("c":{"y":1e+300,"z":0.1}}})");
}

TEST(QueryBodyTest, NonFiniteParametersHaveNoJsonForm) {
  QueryParams params;
  params.emplace("ok", PropertyValue::floating(1.5));
  EXPECT_EQ(non_finite_parameter(params), std::nullopt);
  params.emplace("z", PropertyValue::array({PropertyValue::floating(INFINITY)}));
  params.emplace("m", PropertyValue::map({{"k", PropertyValue::floating(NAN)}}));
  EXPECT_EQ(non_finite_parameter(params), "m");
  EXPECT_EQ(query_body("default", "RETURN 1", &params).error(), "m");

  RemoteClient client("http://127.0.0.1:1");
  EXPECT_EQ(error_text(client.query("default", "RETURN $m", &params)), "HTTP error: builder error");
}

}  // namespace
}  // namespace tavrisk::sdk
