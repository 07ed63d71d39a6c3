#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "tavrisk-sdk/src/remote.h"

namespace tavrisk::sdk {
namespace {

using namespace std::chrono_literals;
using graph::PropertyValue;

// A loopback server that answers every request with the same bytes and keeps
// each connection open until the peer closes it: an answer that stops short
// leaves the client waiting. An empty reply never answers at all. One thread
// per connection.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string reply) : reply_(std::move(reply)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  bool wait_readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Reads one request (header block and Content-Length body); false at the
  // end of the connection.
  bool read_request(int fd, std::string& pending) {
    for (;;) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t cl = pending.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) length = std::stoul(pending.substr(cl + 16));
        if (pending.size() >= end + 4 + length) {
          pending.erase(0, end + 4 + length);
          return true;
        }
      }
      if (!wait_readable(fd)) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      pending.append(buf, static_cast<std::size_t>(n));
    }
  }

  void serve(int fd) {
    std::string pending;
    while (read_request(fd, pending)) {
      if (!reply_.empty()) ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  void run() {
    std::vector<std::thread> workers;
    while (wait_readable(listen_fd_)) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      workers.emplace_back([this, fd] { serve(fd); });
    }
    for (auto& w : workers) w.join();
  }

  std::string reply_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

std::string answer(std::string_view status_line, std::string_view body, std::string_view extra_headers = "") {
  return std::string(status_line) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra_headers) + "\r\n" + std::string(body);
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
  ScriptedServer server("");
  RemoteClient client(server.url(), short_limits());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_text(client.query("default", "RETURN 1", nullptr)),
            "HTTP error: error sending request for url (" + server.url() + "/api/query)");
  EXPECT_EQ(error_text(client.status()), "HTTP error: error sending request for url (" + server.url() + "/api/status)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(RemoteClientTest, StallAfterTheStatusLineIsADecodeError) {
  ScriptedServer ok("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"nodes\":");
  RemoteClient client(ok.url(), short_limits());
  EXPECT_EQ(error_text(client.query("default", "RETURN 1", nullptr)),
            "HTTP error: error decoding response body for url (" + ok.url() + "/api/query)");
  EXPECT_EQ(error_text(client.status()),
            "HTTP error: error decoding response body for url (" + ok.url() + "/api/status)");

  ScriptedServer failed("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\n{\"error\":\"x\"}");
  RemoteClient to_failed(failed.url(), short_limits());
  EXPECT_EQ(error_text(to_failed.query("default", "RETURN 1", nullptr)), "Query error: Unknown error");
  EXPECT_EQ(error_text(to_failed.status()), "Connection error: Status endpoint returned 500 Internal Server Error");
}

TEST(RemoteClientTest, AnswersOverTheCap) {
  http::Limits limits = short_limits();
  limits.max_answer_bytes = 64;
  const std::string big_result = R"({"nodes":[],"edges":[],"columns":["a_rather_long_column_name"],"records":[]})";
  ASSERT_GT(big_result.size(), 64u);
  ScriptedServer ok(answer("HTTP/1.1 200 OK", big_result));
  RemoteClient client(ok.url(), limits);
  EXPECT_EQ(error_text(client.query("default", "RETURN 1", nullptr)),
            "HTTP error: error decoding response body for url (" + ok.url() + "/api/query)");

  ScriptedServer failed(answer("HTTP/1.1 400 Bad Request", R"({"error":")" + std::string(80, 'x') + "\"}"));
  RemoteClient to_failed(failed.url(), limits);
  EXPECT_EQ(error_text(to_failed.query("default", "RETURN 1", nullptr)), "Query error: Unknown error");

  ScriptedServer small(answer("HTTP/1.1 400 Bad Request", R"({"error":"short"})"));
  RemoteClient to_small(small.url(), limits);
  EXPECT_EQ(error_text(to_small.query("default", "RETURN 1", nullptr)), "Query error: short");
}

TEST(RemoteClientTest, SequentialRequestsShareOneConnection) {
  ScriptedServer server(answer("HTTP/1.1 200 OK", kEmptyResult));
  RemoteClient client(server.url());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.query("default", "RETURN 1", nullptr).has_value());
  EXPECT_EQ(server.connections(), 1);
}

TEST(RemoteClientTest, ConcurrentRequests) {
  ScriptedServer server(answer("HTTP/1.1 200 OK", R"({"nodes":[],"edges":[],"columns":["x"],"records":[[1]]})"));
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
