// libcurl drives each exchange; redirects are followed here, one exchange at
// a time, so that the redirect rule, the credential rule and the error texts
// are ours rather than libcurl's.
#include "tavrisk-sdk/src/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <utility>
#include <vector>

namespace tavrisk::sdk::http {

namespace {

// Owns a string that libcurl allocated, which must go back through curl_free. Null is accepted
// there, so a lookup that failed needs no special case.
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

std::string lower(std::string s) {
  // The cast comes first because std::tolower is undefined for a negative char other than EOF,
  // which bytes above 127 are where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Called from both Url::parse and the Client constructor, since either can be the first to use
// libcurl. The once flag makes concurrent first calls wait for a single initialisation.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// ---- redirects and reason phrases ----

bool redirect_allowed(RedirectScope scope, const Origin& first, const Origin& from, const Origin& to) {
  // A step down from https to http is refused in every scope, even on the same host. Otherwise the
  // target is compared with the origin of the first request, not with the previous hop, so a chain
  // cannot drift away one step at a time.
  if (to.scheme != "http" && to.scheme != "https") return false;
  if (from.scheme == "https" && to.scheme == "http") return false;
  return scope == RedirectScope::AnyHost || to == first;
}

// 300, 304 and 305 are left out: send() hands those to the caller as ordinary answers even when
// they carry a Location.
bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// ---- URLs ----

struct Url::Handle {
  CURLU* u;
  explicit Handle(CURLU* handle) : u(handle) {}
  ~Handle() { curl_url_cleanup(u); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Gives nullopt both for a part the URL does not have and for a failed lookup; callers choose
  // their own fallback. The text is copied because CurlText frees libcurl's buffer on return.
  std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
    CurlText text;
    if (curl_url_get(u, which, &text.p, flags) != CURLUE_OK || !text.p) return std::nullopt;
    return std::string(text.p);
  }
};

Url::Url(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// Defaulted here, where Handle is a complete type, as unique_ptr needs to destroy it. A moved-from
// Url holds no handle, so it may only be assigned to or destroyed.
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

namespace {

// Sets `text` on `u` (resolved against the URL `u` already holds, if any),
// and checks that the result is absolute with a host.
bool set_url(CURLU* u, std::string_view text) {
  // c_str() would end at an embedded NUL, and libcurl would then parse a shorter URL than the one
  // given.
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string terminated(text);
  // The flag lets schemes libcurl does not support parse too. They are turned away later, by
  // is_http() for the first URL and by redirect_allowed() for a redirect, each with its own error
  // rather than as unparsable text.
  if (curl_url_set(u, CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  CurlText host;
  const bool has_host = curl_url_get(u, CURLUPART_HOST, &host.p, 0) == CURLUE_OK && host.p && host.p[0] != '\0';
  return has_host;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  init_curl_once();
  auto handle = std::make_unique<Handle>(curl_url());
  if (!handle->u || !set_url(handle->u, text)) return std::nullopt;
  return Url(std::move(handle));
}

// The form for error texts and Response::url. User and password are left out, while query and
// fragment stay. A port equal to the scheme's default is dropped, so an https URL written with
// port 443 shows none.
std::string Url::display() const {
  std::string out = handle_->part(CURLUPART_SCHEME).value_or("");
  out += "://";
  out += lower(handle_->part(CURLUPART_HOST).value_or(""));
  if (auto port = handle_->part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) {
    out += ':';
    out += *port;
  }
  const std::string path = handle_->part(CURLUPART_PATH).value_or("/");
  out += path.empty() ? "/" : path;
  if (auto query = handle_->part(CURLUPART_QUERY)) {
    out += '?';
    out += *query;
  }
  if (auto fragment = handle_->part(CURLUPART_FRAGMENT)) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// The whole URL, including any user and password, unlike display(); send() passes this one to
// libcurl.
std::string Url::text() const { return handle_->part(CURLUPART_URL).value_or(""); }

Origin Url::origin() const {
  Origin out;
  out.scheme = lower(handle_->part(CURLUPART_SCHEME).value_or(""));
  out.host = lower(handle_->part(CURLUPART_HOST).value_or(""));
  // The default port is filled in, so an https URL without a port and one with an explicit 443
  // give the same origin. With neither a port nor a known default, out.port keeps its initial
  // value.
  if (auto port = handle_->part(CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    std::from_chars(port->data(), port->data() + port->size(), out.port);
  }
  return out;
}

bool Url::is_http() const {
  const std::string scheme = lower(handle_->part(CURLUPART_SCHEME).value_or(""));
  return scheme == "http" || scheme == "https";
}

// Works on a duplicate of the handle, so this URL stays unchanged. The duplicate still holds the
// current URL, which is what lets set_url accept a relative reference; an absolute one replaces
// it.
std::optional<Url> Url::resolve(std::string_view reference) const {
  auto handle = std::make_unique<Handle>(curl_url_dup(handle_->u));
  if (!handle->u || !set_url(handle->u, reference)) return std::nullopt;
  return Url(std::move(handle));
}

void Url::drop_credentials() {
  curl_url_set(handle_->u, CURLUPART_USER, nullptr, 0);
  curl_url_set(handle_->u, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(handle_->u, CURLUPART_OPTIONS, nullptr, 0);
}

// ---- errors ----

std::string too_large_text(std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Only whole mebibytes get the short form: 67108864 gives "64 MiB", while 1500000 is not a
  // multiple of 1048576 and is given in bytes.
  if (limit >= kMiB && limit % kMiB == 0) return "answer larger than " + std::to_string(limit / kMiB) + " MiB";
  return "answer larger than " + std::to_string(limit) + " bytes";
}

// Built from the failure, the limit and the URL only; the reason passed as the third value in
// send(), such as "timed out", does not appear. An empty URL, as when parsing failed, leaves out
// the " for url (...)" part.
std::string Error::to_string() const {
  std::string out;
  switch (failure) {
    case Failure::Builder: out = "builder error"; break;
    case Failure::Send: out = "error sending request"; break;
    case Failure::Redirect: out = "error following redirect"; break;
    case Failure::Decode: out = "error decoding response body"; break;
    case Failure::TooLarge: out = too_large_text(limit); break;
  }
  if (!url.empty()) {
    out += " for url (";
    out += url;
    out += ')';
  }
  return out;
}

// ---- the client ----

namespace {

// How the body of the answer being received is handled.
enum class BodyMode : std::uint8_t { Undecided, Keep, Discard, Refuse };

// One exchange: a request and its answer, filled by libcurl's callbacks.
struct Exchange {
  // Kept so that on_body can ask for the announced content length.
  CURL* curl = nullptr;
  std::size_t cap = 0;
  bool read_error_body = true;

  int status = 0;             // the final status, once its line has arrived
  bool headers_done = false;  // the final answer's header block is complete
  std::optional<std::string> location;
  BodyMode mode = BodyMode::Undecided;
  // Counts discarded bytes as well as kept ones, so the body of a redirect is held to the cap too.
  std::size_t received = 0;
  // Tells a transfer stopped by the cap from one that broke off: libcurl reports an error code for
  // both.
  bool capped = false;
  std::string body;
};

// libcurl calls this once per header line, status lines and the closing blank line included.
// Returning anything but the full size would abort the transfer, so lines of no interest still
// return n.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after an interim 1xx one): forget the last.
    x.status = 0;
    x.headers_done = false;
    x.location.reset();
    const std::size_t space = line.find(' ');
    // Needs three characters after the space. In "HTTP/1.1 200 OK" the space is at index 8, so at
    // least 12 characters are required and the digits are read from index 9. Unless all three are
    // digits, status stays 0.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      int code = 0;
      const char* first = line.data() + space + 1;
      if (std::from_chars(first, first + 3, code).ptr == first + 3) x.status = code;
    }
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (x.status >= 200) {
      x.headers_done = true;
    } else {
      // Without this reset, a connection lost after a 1xx answer would leave that interim status
      // behind.
      x.status = 0;  // an interim answer ended
    }
    return n;
  }
  // The headers_done test keeps trailer fields, which libcurl also delivers here after the body,
  // from setting a Location. Nine is the length of "location:"; when the header is repeated, the
  // last value wins.
  if (!x.headers_done && x.status >= 200 && line.size() > 9) {
    std::string name(line.substr(0, 9));
    if (lower(std::move(name)) == "location:") {
      std::string_view value = line.substr(9);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                                value.back() == '\t')) {
        value.remove_suffix(1);
      }
      x.location = std::string(value);
    }
  }
  return n;
}

// Called for each piece of the body, after the headers. The first piece fixes the mode for the
// whole answer. Returning fewer bytes than were offered makes libcurl stop the transfer with a
// write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& x = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (x.mode == BodyMode::Undecided) {
    if (is_followed_redirect(x.status) && x.location) {
      x.mode = BodyMode::Discard;
    } else if ((x.status >= 200 && x.status < 300) || x.read_error_body) {
      x.mode = BodyMode::Keep;
      curl_off_t length = -1;
      if (curl_easy_getinfo(x.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
        // The length is the server's claim, so the reservation is bounded by the cap. It only
        // saves regrowth; the bytes that really arrive are counted below.
        x.body.reserve(std::min(static_cast<std::size_t>(length), x.cap));
      }
    } else {
      x.mode = BodyMode::Refuse;
    }
  }
  // Stops an error body the caller did not want. The status is already recorded, so send() still
  // returns a Response, with body_complete false.
  if (x.mode == BodyMode::Refuse) return 0;
  x.received += n;
  // Exactly cap bytes are accepted. With a cap of 10 and pieces of 6 and 5 bytes, the second makes
  // 11, is not appended, and the body keeps its first 6.
  if (x.received > x.cap) {
    x.capped = true;
    return 0;
  }
  if (x.mode == BodyMode::Keep) x.body.append(data, n);
  return n;
}

// libcurl stores only the pointer given as CURLOPT_HTTPHEADER, so the list must outlive every
// transfer using it. The pool owns both lists for that reason.
struct HeaderList {
  curl_slist* list = nullptr;
  explicit HeaderList(std::initializer_list<const char*> lines) {
    for (const char* line : lines) list = curl_slist_append(list, line);
  }
  ~HeaderList() { curl_slist_free_all(list); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
};

// Idle handles kept for reuse; beyond this many they are closed.
constexpr std::size_t kMaxIdleHandles = 16;

}  // namespace

struct Client::Pool {
  Limits limits;
  // libcurl sends Accept "*/*" and no User-Agent or Accept-Encoding of its
  // own; "Expect:" stops the 100-continue round trip on large bodies.
  HeaderList get_headers{"Accept: */*"};
  HeaderList post_headers{"Content-Type: application/json", "Accept: */*", "Expect:"};

  std::mutex mu;
  std::vector<CURL*> idle;  // guarded by mu; each handle keeps its connections

  explicit Pool(Limits l) : limits(l) {}
  // Runs before the members are destroyed, so the handles are closed while the header lists they
  // point to still exist. A handle out on lease is not in `idle`, so no send() may be running by
  // then.
  ~Pool() {
    for (CURL* c : idle) curl_easy_cleanup(c);
  }

  // Takes the most recently returned handle, whose connections are the likeliest to be still open.
  // A new one is made outside the mutex. The options set here persist across reuse, so send() sets
  // only what differs between exchanges.
  CURL* acquire() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        CURL* c = idle.back();
        idle.pop_back();
        return c;
      }
    }
    CURL* c = curl_easy_init();
    if (!c) return nullptr;
    // Keeps libcurl from using signals for time-outs, which does not work when several threads run
    // transfers.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    // Without this, the status line of a proxy's answer to CONNECT would reach on_header and be
    // taken for the server's own.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    return c;
  }

  void release(CURL* c) {
    {
      std::lock_guard lock(mu);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(c);
        return;
      }
    }
    // Reached when the idle list is full. Closing a handle also closes its connections, so it is
    // done after the mutex is released.
    curl_easy_cleanup(c);
  }
};

Client::Client(Limits limits) : pool_(std::make_unique<Pool>(limits)) { init_curl_once(); }

Client::~Client() = default;

std::expected<Response, Error> Client::send(const Request& request) const {
  std::optional<Url> url = Url::parse(request.url);
  // No URL is put in this error because none could be parsed.
  if (!url) return std::unexpected(Error{Failure::Builder, {}, "relative URL without a base"});
  if (!url->is_http()) return std::unexpected(Error{Failure::Builder, url->display(), "URL scheme is not allowed"});

  // Gives the handle back on every way out of send(). One handle serves all hops, so a redirect to
  // the same host can reuse the open connection.
  struct Lease {
    Pool& pool;
    CURL* curl;
    ~Lease() {
      if (curl) pool.release(curl);
    }
  } lease{*pool_, pool_->acquire()};
  if (!lease.curl) return std::unexpected(Error{Failure::Send, url->display(), "no HTTP handle"});
  CURL* curl = lease.curl;

  // One deadline covers the whole chain of redirects; each hop gets only the time that is left.
  const auto deadline = std::chrono::steady_clock::now() + pool_->limits.request_timeout;
  const Origin first = url->origin();
  Method method = request.method;
  std::string_view body = request.body;

  for (int followed = 0;; ++followed) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no time-out at all. Less than a
    // millisecond left rounds down to zero and counts as timed out.
    if (left.count() <= 0) return std::unexpected(Error{Failure::Send, url->display(), "timed out"});

    Exchange x;
    x.curl = curl;
    x.cap = pool_->limits.max_answer_bytes;
    x.read_error_body = request.read_error_body;
    const std::string target = url->text();
    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
    if (method == Method::Post) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // A null pointer would make libcurl read the body from stdin.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
      // The explicit size is required because the body is a view without a terminating NUL and may
      // contain NUL bytes. libcurl does not copy it, so request.body must stay alive until the
      // transfer ends.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, pool_->post_headers.list);
    } else {
      // Clears the pointer a previous POST left on the reused handle. It has to come before
      // CURLOPT_HTTPGET, because setting POSTFIELDS switches the request to POST.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, pool_->get_headers.list);
    }
    const CURLcode code = curl_easy_perform(curl);
    // `x` dies with this loop pass while the handle lives on in the pool, so its pointers are
    // cleared.
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

    // Only a missing final status counts as a failed send. Once one has arrived, a later transfer
    // error shows as an incomplete body instead.
    if (x.status < 200) {
      return std::unexpected(Error{Failure::Send, url->display(),
                                   code == CURLE_OK ? "no answer" : curl_easy_strerror(code)});
    }
    // The transfer code is not checked: a redirect is followed even if its discarded body broke
    // off or passed the cap. A Location that does not resolve falls through, and the 3xx answer
    // itself is returned.
    if (is_followed_redirect(x.status) && x.headers_done && x.location) {
      if (std::optional<Url> next = url->resolve(*x.location)) {
        const Origin from = url->origin();
        const Origin to = next->origin();
        // Tested before following, so at most kMaxRedirects hops are made: with a limit of 10, the
        // eleventh redirect is the error.
        if (followed == kMaxRedirects) {
          return std::unexpected(Error{Failure::Redirect, url->display(), "too many redirects"});
        }
        if (!redirect_allowed(request.redirects, first, from, to)) {
          return std::unexpected(Error{Failure::Redirect, url->display(), "redirect refused"});
        }
        // Within one origin, a user and password in the resolved URL are kept; a hop to another
        // origin must not carry them along.
        if (!(from == to)) next->drop_credentials();
        // 301, 302 and 303 continue as a GET without a body, while 307 and 308 repeat the method
        // and body. The change lasts: a POST answered by 303 and then 307 stays a GET.
        if (x.status != 307 && x.status != 308) {
          method = Method::Get;
          body = {};
        }
        url = std::move(next);
        continue;
      }
    }
    Response out;
    out.status = x.status;
    // Undecided: the answer had no body bytes at all.
    out.body_complete = code == CURLE_OK && (x.mode == BodyMode::Keep || x.mode == BodyMode::Undecided);
    // Set only when the cap stopped the transfer; the body then holds the pieces received before
    // the one that went over.
    if (x.capped) out.over_limit = x.cap;
    out.body = std::move(x.body);
    out.url = url->display();
    return out;
  }
}

}  // namespace tavrisk::sdk::http
