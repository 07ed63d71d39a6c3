// The HTTP transport of the remote client, on libcurl: URLs as the client
// shows them, the redirect rule, status reason phrases and `http::Client`,
// which sends one request and follows its redirects.
//
// Safe defaults, all fixed: only http and https; TLS certificates and host
// names always checked against the system's roots; HTTP/2 when TLS offers
// it; a connect time-out and a whole-request time-out; answers capped in
// size; redirects never from https to http, and a request that must stay on
// its server never leaves it; credentials in a URL never go to another
// server and never appear in an error text. Proxies come from the
// environment as libcurl reads them (lower-case http_proxy only, since a
// request header can set HTTP_PROXY under CGI hosting).
//
// Thread safety: `Client` is immutable after construction except for its
// pool of idle curl handles, which a mutex guards; any number of threads may
// send through one client at once, each request on a handle of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrisk::sdk::http {

inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// Above a server's default query time-out of 120 s, so a slow query reports
// the server's own error rather than ours.
inline constexpr std::chrono::milliseconds kRequestTimeout{300'000};
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{256} << 20;
inline constexpr int kMaxRedirects = 10;
inline constexpr long kIdleConnectionSeconds = 90;

// The fixed limits; only tests build a client with other values.
struct Limits {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  std::size_t max_answer_bytes = kMaxAnswerBytes;
};

// What "the same server" means: scheme, host (lower case) and port (the
// scheme's default filled in).
struct Origin {
  std::string scheme;
  std::string host;
  std::uint32_t port = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};

enum class RedirectScope : std::uint8_t {
  SameOrigin,  // a request that must stay on the server it was sent to
  AnyHost,
};

// Whether a request that started at `first` may follow a redirect from
// `from` to `to`: only to http or https, never from https to http, and for
// SameOrigin only to `first`'s origin.
bool redirect_allowed(RedirectScope scope, const Origin& first, const Origin& from, const Origin& to);

// The statuses whose Location is followed: 301, 302, 303, 307 and 308.
bool is_followed_redirect(int status);

// The reason phrase printed after a status code, "<unknown status code>"
// for codes without one.
std::string_view reason_phrase(int status);

// A parsed absolute URL (any scheme; the client refuses all but http and
// https itself).
class Url {
 public:
  // Nothing for text that is not an absolute URL with a host.
  static std::optional<Url> parse(std::string_view text);

  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  // The URL as error texts show it: lower-case scheme and host, no default
  // port, no user name or password, "/" for an empty path.
  std::string display() const;
  // The URL as sent, credentials included.
  std::string text() const;
  Origin origin() const;
  bool is_http() const;
  // `reference` (a Location value) resolved against this URL; nothing when
  // it does not parse.
  std::optional<Url> resolve(std::string_view reference) const;
  void drop_credentials();

 private:
  struct Handle;
  explicit Url(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

enum class Failure : std::uint8_t { Builder, Send, Redirect, Decode, TooLarge };

// An HTTP failure. Its text is "builder error", "error sending request",
// "error following redirect", "error decoding response body" or "answer
// larger than <limit>" (as "256 MiB"), then " for url (<url>)" when the URL
// parsed. The cause (libcurl's message, the decoder's) is kept for diagnosis
// and is no part of the text.
struct Error {
  Failure failure;
  std::string url;  // display form; empty when the URL did not parse
  std::string cause;
  std::size_t limit = 0;  // TooLarge: the size cap in bytes
  std::string to_string() const;
};

// "answer larger than <limit>": the text of an answer cut off at the cap.
std::string too_large_text(std::size_t limit);

enum class Method : std::uint8_t { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string_view url;
  std::string_view body;  // sent with Post, as application/json
  RedirectScope redirects = RedirectScope::AnyHost;
  // Whether the body of an answer outside 200 to 299 is read at all.
  bool read_error_body = true;
};

struct Response {
  int status = 0;
  std::string body;
  // False when the body could not be read whole (a broken connection, the
  // time-out, the size cap) or was not read (see Request::read_error_body).
  bool body_complete = false;
  // The size cap in bytes when the body ran past it, else 0.
  std::size_t over_limit = 0;
  std::string url;  // display form of the URL that answered
};

class Client {
 public:
  explicit Client(Limits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and follows up to kMaxRedirects redirects. A failure
  // is a value: Builder for a URL that is not absolute http(s), Send when no
  // status line arrived, Redirect for a redirect refused or one too many.
  std::expected<Response, Error> send(const Request& request) const;

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace tavrisk::sdk::http
