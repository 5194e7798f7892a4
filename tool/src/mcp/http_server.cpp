#include "mcp/http_server.h"

#include <fmt/format.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <sstream>

#include "cli/exit_code.h"
#include "mcp/jsonrpc.h"
#include "mcp/server.h"
#include "mcp/stdio.h"
#include "util/escape.h"
#include "util/random_hex.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace qp::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

constexpr auto kReadTimeout = std::chrono::seconds(30);   // for a whole request, and between requests
constexpr auto kWriteTimeout = std::chrono::seconds(30);  // for each write
constexpr auto kKeepalive = std::chrono::seconds(15);     // a comment on an open event stream
constexpr size_t kMaxHeader = 16 * 1024;
constexpr int kRetryMs = 1000;
constexpr auto kLinger = std::chrono::seconds(2);  // reading what a closing client still sends
constexpr const char* kEndpoint = "/mcp";

// The transport's own versions in MCP-Protocol-Version: those served, and
// 2025-03-26, which a request without the header is taken to speak.
bool knownVersionHeader(std::string_view v) {
  if (v == "2025-03-26") return true;
  for (std::string_view served : kProtocolVersions) {
    if (v == served) return true;
  }
  return false;
}

bool accepts(const Request& req, std::string_view type) {
  auto accept = req[http::field::accept];
  return accept.empty() || accept.find(type) != std::string_view::npos || accept.find("*/*") != std::string_view::npos;
}

class Connection;

// One client's session: its protocol server, and where each answer goes.
struct Session {
  std::string id;
  std::unique_ptr<Server> server;
  // Request id (as JSON) → the POST awaiting its answer, held open until then.
  std::map<std::string, std::shared_ptr<Connection>> waiting;
  std::map<std::string, std::string> progressOf;  // progress token (as JSON) → request id
  std::chrono::steady_clock::time_point lastUsed;
};

class Listener;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Listener& owner, Tcp::socket socket) : owner_(owner), stream_(std::move(socket)), timer_(executor()) {}
  void start() { readRequest(); }
  void close();
  // Ends the connection once the client has read what was sent: the sending
  // side is shut, and what the client still sends is read and dropped for a
  // moment, so that closing does not reset the connection under its answer.
  void closeGracefully();

  // An answer or a progress notification for the request this connection awaits.
  void deliver(const Json& message, bool final);

 private:
  asio::any_io_executor executor() { return stream_.get_executor(); }
  void readRequest();
  void onRequest(Request req);
  void handlePost(const Request& req);
  void handleDelete(const Request& req);
  void answer(http::status status, std::string body, std::string_view contentType = "application/json",
              bool keepAlive = true, const std::string& allow = {});
  void answerRpcError(http::status status, const Json& id, int code, std::string_view message);
  void beginEvents(bool prime);
  void queue(std::string bytes);
  void writeNext();
  void keepaliveLater();
  void drainSome();

  Listener& owner_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  asio::steady_timer timer_;
  std::deque<std::string> outbox_;
  std::string drain_;
  bool writing_ = false;
  bool closeAfterWrite_ = false;
  bool readAfterWrite_ = false;
  bool events_ = false;    // answering with an event stream
  bool awaiting_ = false;  // a request's answer is still to come
  bool closed_ = false;
  bool keepAlive_ = true;
  unsigned eventCount_ = 0;
  std::string sessionId_;  // sent back with the answer
};

class Listener {
 public:
  Listener(const App& app, asio::io_context& io) : app_(app), io_(io), acceptor_(io) {}
  ~Listener() { endSessions(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  Result<uint16_t> listen(const ListenAddress& where);
  void accept();
  void shutdown();
  [[nodiscard]] uint16_t port() const { return port_; }

  void forget(Connection* c) { connections_.erase(c); }
  std::shared_ptr<Session> find(const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return nullptr;
    it->second->lastUsed = std::chrono::steady_clock::now();
    return it->second;
  }
  std::shared_ptr<Session> open();
  bool end(const std::string& id);
  // A request the client cancelled gets no answer: its POST is closed.
  void drop(Session& session, const std::string& requestKey);

 private:
  void route(Session& session, const Json& message);
  void endSessions();

  const App& app_;
  asio::io_context& io_;
  Tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  bool stopping_ = false;
  std::map<Connection*, std::weak_ptr<Connection>> connections_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

// ---- Connection ----

void Connection::close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  beast::error_code ignored;
  stream_.socket().shutdown(Tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
  owner_.forget(this);
}

void Connection::closeGracefully() {
  if (closed_) return;
  beast::error_code ignored;
  stream_.socket().shutdown(Tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLinger);
  drain_.resize(64 * 1024);
  drainSome();
}

void Connection::drainSome() {
  stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec || self->closed_) {
      self->close();
      return;
    }
    self->drainSome();
  });
}

void Connection::readRequest() {
  if (closed_) return;
  parser_.emplace();
  parser_->header_limit(kMaxHeader);
  parser_->body_limit(kMaxLine);
  stream_.expires_after(kReadTimeout);
  http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (self->closed_) return;
    // What is left of a request too big to take is not read: the answer
    // ends the connection.
    if (ec == http::error::body_limit) {
      self->keepAlive_ = false;
      self->answerRpcError(http::status::payload_too_large, nullptr, kInvalidRequest,
                           "Invalid request: the message is longer than 1 MiB");
      return;
    }
    if (ec == http::error::header_limit) {
      self->keepAlive_ = false;
      self->answer(http::status::request_header_fields_too_large, "", "text/plain");
      return;
    }
    if (ec) {
      self->close();  // the client went away, timed out, or spoke no HTTP
      return;
    }
    self->onRequest(self->parser_->release());
  });
}

void Connection::onRequest(Request req) {
  keepAlive_ = req.keep_alive();
  sessionId_.clear();
  std::string_view target = req.target();
  target = target.substr(0, target.find('?'));
  if (target != kEndpoint) {
    answer(http::status::not_found, "", "text/plain");
    return;
  }
  uint16_t port = owner_.port();
  if (!allowedHost(req[http::field::host], port)) {
    answerRpcError(http::status::forbidden, nullptr, -32000, "Forbidden: the Host header does not name this server");
    return;
  }
  if (auto origin = req[http::field::origin]; !origin.empty() && !allowedOrigin(origin, port)) {
    answerRpcError(http::status::forbidden, nullptr, -32000, "Forbidden: requests from other sites are refused");
    return;
  }
  if (auto v = req["MCP-Protocol-Version"]; !v.empty() && !knownVersionHeader(v)) {
    answerRpcError(http::status::bad_request, nullptr, -32000,
                   fmt::format("Bad Request: unsupported MCP-Protocol-Version {}",
                               quote(escapeControls(std::string(v.substr(0, 40))))));
    return;
  }
  switch (req.method()) {
    case http::verb::post:
      handlePost(req);
      return;
    case http::verb::delete_:
      handleDelete(req);
      return;
    default:
      answer(http::status::method_not_allowed, "", "text/plain", true, "POST, DELETE");
      return;
  }
}

void Connection::handlePost(const Request& req) {
  if (req[http::field::content_type].find("application/json") == std::string_view::npos) {
    answerRpcError(http::status::unsupported_media_type, nullptr, -32000,
                   "Unsupported Media Type: the body must be application/json");
    return;
  }
  if (!accepts(req, "application/json") && !accepts(req, "text/event-stream")) {
    answerRpcError(http::status::not_acceptable, nullptr, -32000,
                   "Not Acceptable: the client must accept application/json and text/event-stream");
    return;
  }
  const std::string& body = req.body();
  if (auto bad = firstInvalidUtf8(body)) {
    answerRpcError(http::status::bad_request, nullptr, kParseError,
                   fmt::format("Parse error: the message is not valid UTF-8 (at byte {})", *bad));
    return;
  }
  auto parsed = parseJson(body);
  if (!parsed) {
    answerRpcError(http::status::bad_request, nullptr, kParseError, "Parse error: " + parsed.error().text());
    return;
  }
  Incoming in = classify(*parsed);
  if (in.kind == Incoming::Kind::invalid) {
    answerRpcError(http::status::bad_request, in.id, kInvalidRequest, "Invalid request: " + in.why);
    return;
  }

  std::shared_ptr<Session> session;
  std::string given(req["Mcp-Session-Id"]);
  if (!given.empty()) {
    session = owner_.find(given);
    if (!session) {
      answerRpcError(http::status::not_found, in.id, -32001, "Session not found: start again with initialize");
      return;
    }
  } else if (in.kind == Incoming::Kind::request && in.method == "initialize") {
    session = owner_.open();
    if (!session) {
      answerRpcError(http::status::service_unavailable, in.id, -32000,
                     fmt::format("Service Unavailable: {} sessions are busy", kMaxSessions));
      return;
    }
  } else {
    answerRpcError(http::status::bad_request, in.id, -32000, "Bad Request: the Mcp-Session-Id header is missing");
    return;
  }
  sessionId_ = session->id;

  if (in.kind != Incoming::Kind::request) {
    if (in.kind == Incoming::Kind::notification && in.method == "notifications/cancelled") {
      if (const Json* id = jsonMember(in.params, "requestId"); id != nullptr) owner_.drop(*session, id->dump());
    }
    session->server->handle(*parsed);
    answer(http::status::accepted, "", "");
    return;
  }
  std::string key = in.id.dump();
  if (session->waiting.contains(key)) {
    answerRpcError(http::status::bad_request, in.id, kInvalidRequest,
                   "Invalid request: a request with this id is still running");
    return;
  }
  session->waiting[key] = shared_from_this();
  awaiting_ = true;
  if (in.method == "tools/call" && accepts(req, "text/event-stream")) {
    const Json* meta = jsonMember(in.params, "_meta");
    if (const Json* token = meta != nullptr ? jsonMember(*meta, "progressToken") : nullptr; token != nullptr) {
      session->progressOf[token->dump()] = key;
    }
    // Sessions on 2025-11-25 and later understand an event with no data.
    beginEvents(session->server->protocolVersion() >= "2025-11-25");
  } else {
    stream_.expires_never();  // a call's own time-outs bound the wait
  }
  session->server->handle(*parsed);
}

void Connection::handleDelete(const Request& req) {
  std::string given(req["Mcp-Session-Id"]);
  if (given.empty()) {
    answerRpcError(http::status::bad_request, nullptr, -32000, "Bad Request: the Mcp-Session-Id header is missing");
  } else if (!owner_.end(given)) {
    answerRpcError(http::status::not_found, nullptr, -32001, "Session not found");
  } else {
    answer(http::status::ok, "", "");
  }
}

void Connection::answer(http::status status, std::string body, std::string_view contentType, bool keepAlive,
                        const std::string& allow) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::server, "quillpost");
  if (!contentType.empty()) res.set(http::field::content_type, contentType);
  if (!allow.empty()) res.set(http::field::allow, allow);
  if (!sessionId_.empty()) res.set("Mcp-Session-Id", sessionId_);
  res.body() = std::move(body);
  res.keep_alive(keepAlive && keepAlive_);
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  if (!res.keep_alive()) closeAfterWrite_ = true;
  readAfterWrite_ = !closeAfterWrite_;
  queue(std::move(out).str());
}

void Connection::answerRpcError(http::status status, const Json& id, int code, std::string_view message) {
  answer(status, dumpCompact(rpcError(id, code, message)));
}

// A primed stream starts with an event that carries an id and no data, and
// the time a client waits before it reconnects. There is nothing to resume
// (a GET is answered 405), but the stream is never ended before its answer.
void Connection::beginEvents(bool prime) {
  events_ = true;
  stream_.expires_never();
  http::response<http::empty_body> res{http::status::ok, 11};
  res.set(http::field::server, "quillpost");
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  res.set("Mcp-Session-Id", sessionId_);
  res.keep_alive(false);  // the stream ends with the connection
  std::ostringstream out;
  out << res.base();
  if (prime)
    out << "id: " << sessionId_.substr(0, 8) << '-' << ++eventCount_ << "\nretry: " << kRetryMs << "\ndata: \n\n";
  queue(std::move(out).str());
  keepaliveLater();
}

void Connection::keepaliveLater() {
  timer_.expires_after(kKeepalive);
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->closed_ || !self->awaiting_) return;
    self->queue(": keepalive\n\n");
    self->keepaliveLater();
  });
}

void Connection::deliver(const Json& message, bool final) {
  if (closed_ || !awaiting_) return;
  if (final) awaiting_ = false;
  if (events_) {
    queue("event: message\ndata: " + dumpCompact(message) + "\n\n");
    if (final) {
      timer_.cancel();
      closeAfterWrite_ = true;
    }
    return;
  }
  if (final) answer(http::status::ok, dumpCompact(message));
}

void Connection::queue(std::string bytes) {
  if (closed_) return;
  outbox_.push_back(std::move(bytes));
  if (!writing_) writeNext();
}

void Connection::writeNext() {
  if (outbox_.empty()) {
    writing_ = false;
    if (closeAfterWrite_) {
      closeGracefully();
    } else if (readAfterWrite_ && !awaiting_) {
      readAfterWrite_ = false;
      readRequest();
    }
    return;
  }
  writing_ = true;
  stream_.expires_after(kWriteTimeout);
  asio::async_write(stream_, asio::buffer(outbox_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (self->closed_) return;
    if (ec) {
      self->close();
      return;
    }
    self->outbox_.pop_front();
    if (self->awaiting_) self->stream_.expires_never();
    self->writeNext();
  });
}

// ---- Listener ----

Result<uint16_t> Listener::listen(const ListenAddress& where) {
  beast::error_code ec;
  auto address = asio::ip::make_address(where.host, ec);
  if (ec) return fail(ec.message());
  Tcp::endpoint endpoint(address, where.port);
  if (acceptor_.open(endpoint.protocol(), ec); ec) return fail(ec.message());
  if (acceptor_.set_option(asio::socket_base::reuse_address(true), ec); ec) return fail(ec.message());
  if (acceptor_.bind(endpoint, ec); ec) return fail(ec.message());
  if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) return fail(ec.message());
  port_ = acceptor_.local_endpoint().port();
  return port_;
}

void Listener::accept() {
  acceptor_.async_accept([this](beast::error_code ec, Tcp::socket socket) {
    if (stopping_) return;
    if (!ec) {
      if (connections_.size() >= kMaxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
      } else {
        auto c = std::make_shared<Connection>(*this, std::move(socket));
        connections_[c.get()] = c;
        c->start();
      }
    }
    accept();
  });
}

std::shared_ptr<Session> Listener::open() {
  if (sessions_.size() >= kMaxSessions) {
    // Make room: the session used longest ago with nothing running.
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (!it->second->waiting.empty()) continue;
      if (oldest == sessions_.end() || it->second->lastUsed < oldest->second->lastUsed) oldest = it;
    }
    if (oldest == sessions_.end()) return nullptr;
    end(oldest->first);
  }
  auto id = randomHex(16);
  if (!id) {
    app_.err << "quillpost mcp: " << id.error().text() << '\n';
    return nullptr;
  }
  auto session = std::make_shared<Session>();
  session->id = *id;
  session->lastUsed = std::chrono::steady_clock::now();
  std::weak_ptr<Session> weak = session;
  // Answers come from the calls' threads as well: each is handed to the loop.
  session->server = std::make_unique<Server>(app_, [this, weak](const Json& message) {
    asio::post(io_, [this, weak, message] {
      if (auto s = weak.lock()) route(*s, message);
    });
  });
  sessions_[session->id] = session;
  return session;
}

bool Listener::end(const std::string& id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return false;
  auto session = it->second;
  sessions_.erase(it);
  // Its calls stop at once (each transfer and wait watches its stop token);
  // the POSTs still open get no answer and are closed.
  session->server->stopAll();
  for (auto& [key, c] : session->waiting) c->close();
  return true;
}

void Listener::drop(Session& session, const std::string& requestKey) {
  auto it = session.waiting.find(requestKey);
  if (it == session.waiting.end()) return;
  auto c = it->second;
  session.waiting.erase(it);
  std::erase_if(session.progressOf, [&](const auto& entry) { return entry.second == requestKey; });
  c->close();
}

void Listener::route(Session& session, const Json& message) {
  if (const Json* id = jsonMember(message, "id"); id != nullptr && !message.contains("method")) {
    auto it = session.waiting.find(id->dump());
    if (it == session.waiting.end()) return;
    auto c = it->second;
    std::string key = it->first;
    session.waiting.erase(it);
    std::erase_if(session.progressOf, [&](const auto& entry) { return entry.second == key; });
    c->deliver(message, true);
    return;
  }
  const Json* params = jsonMember(message, "params");
  const Json* token = params != nullptr ? jsonMember(*params, "progressToken") : nullptr;
  if (token == nullptr) return;  // nothing else is sent unasked
  auto owner = session.progressOf.find(token->dump());
  if (owner == session.progressOf.end()) return;
  auto it = session.waiting.find(owner->second);
  if (it == session.waiting.end()) return;
  it->second->deliver(message, false);
}

void Listener::shutdown() {
  stopping_ = true;
  beast::error_code ignored;
  acceptor_.close(ignored);
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [raw, weak] : connections_) {
    if (auto c = weak.lock()) open.push_back(c);
  }
  for (auto& c : open) c->close();
  endSessions();
  io_.stop();
}

void Listener::endSessions() {
  while (!sessions_.empty()) end(sessions_.begin()->first);
}

}  // namespace

int serveHttp(const App& app, const ListenAddress& where, StopToken stop) {
  asio::io_context io(1);
  Listener listener(app, io);
  auto port = listener.listen(where);
  if (!port) {
    app.err << "quillpost mcp: cannot listen on " << where.host << ':' << where.port << ": " << port.error().text()
            << '\n';
    return kExitError;
  }
  app.err << "quillpost mcp: serving " << endpointUrl(where, *port) << '\n';
  app.err.flush();
  StopCallback onStop(stop, [&] { asio::post(io, [&] { listener.shutdown(); }); });
  listener.accept();
  io.run();
  return kExitInterrupted;
}

}  // namespace qp::mcp
