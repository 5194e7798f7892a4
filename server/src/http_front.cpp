/*
 * Serves HTTP/1.x, plain or over TLS, with one event loop for the sockets and a thread pool for
 * the handler. Each connection runs as a chain of callbacks: read the header, read the body, post
 * the handler to the pool, post its reply back to the loop, write it, then read the next request
 * or close. A reply that carries a feed turns the connection into a stream, written line by line
 * until the feed ends. Connection state and Impl's map have no locks, so only the loop's thread
 * may change them; other threads get in through asio::post.
 */
#include "http_front.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>

#include "api_error.h"
#include "http_reply.h"

namespace server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr auto kRequestTimeout = std::chrono::seconds(10);  // a whole request, and the wait for the next one
constexpr auto kWriteTimeout = std::chrono::seconds(10);    // each write
constexpr auto kLinger = std::chrono::seconds(2);           // reading what a closing client still sends
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// A stream whose client reads nothing is dropped before its backlog grows without end.
constexpr std::size_t kMaxQueuedWrites = 1024;

// One HTTP/1.1 chunk: the length in hex, then the data, so 26 bytes start with "1a". Data must not
// be empty, as a zero length is the mark that ends the whole body.
std::string chunkOf(const std::string& data) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

class ConnectionBase {
 public:
  virtual ~ConnectionBase() = default;
  virtual void start() = 0;
  virtual void close() = 0;
};

}  // namespace

struct HttpFront::Impl {
  Impl(const FrontOptions& o, FrontHandler h) : opts(o), handler(std::move(h)), pool(o.workerThreads) {}

  void accept();
  void shutdown();

  FrontOptions opts;
  FrontHandler handler;
  asio::io_context io{1};
  Tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};
  std::optional<asio::ssl::context> tls;
  int port = 0;
  bool stopping = false;  // the loop's thread only
  // Weak, so an entry does not keep its connection alive; the handlers of pending operations do
  // that, and close() removes the entry.
  std::map<ConnectionBase*, std::weak_ptr<ConnectionBase>> connections;
  // Declared last: joined before the loop goes, since finished handlers post to it.
  asio::thread_pool pool;
};

namespace {

template <class Stream>
class Connection : public ConnectionBase, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  template <class... Extra>
  Connection(HttpFront::Impl& owner, Tcp::socket socket, Extra&... extra)
      : owner_(owner), stream_(std::move(socket), extra...), writeTimer_(owner.io), keepaliveTimer_(owner.io) {
    beast::error_code ec;
    auto local = lowest().socket().local_endpoint(ec);
    auto remote = lowest().socket().remote_endpoint(ec);
    localAddr_ = local.address().to_string();
    localPort_ = local.port();
    remoteAddr_ = remote.address().to_string();
    remotePort_ = remote.port();
  }

  void start() override {
    if constexpr (kTls) {
      lowest().expires_after(kRequestTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = self()](beast::error_code ec) {
        if (ec) return self->close();
        self->readRequest();
      });
    } else {
      readRequest();
    }
  }

  // May be called repeatedly and from any callback on the loop; the first call counts. Closing the
  // socket makes pending operations complete with an error, and their handlers then release their
  // references to this object.
  void close() override {
    if (closed_) return;
    closed_ = true;
    writeTimer_.cancel();
    keepaliveTimer_.cancel();
    beast::error_code ignored;
    lowest().socket().shutdown(Tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
    if (feed_) feed_->stop();
    owner_.connections.erase(this);
  }

 private:
  std::shared_ptr<Connection> self() { return this->shared_from_this(); }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void readRequest() {
    if (closed_) return;
    // A parser takes one message, so each request gets a new one. buffer_ is kept, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(owner_.opts.maxBodyBytes);
    lowest().expires_after(kRequestTimeout);
    // The header is read by itself so that Expect can be answered before the body; a client that
    // waits for the 100 would otherwise hold its body back.
    http::async_read_header(stream_, buffer_, *parser_, [self = self()](beast::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (self->refusedFor(ec)) return;
      if (beast::iequals(self->parser_->get()[http::field::expect], "100-continue")) {
        // A client that waits to be asked for a large body is asked at once.
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(self->stream_, asio::buffer(kContinue), [self](beast::error_code wec, std::size_t) {
          if (wec) return self->close();
          self->readBody();
        });
        return;
      }
      self->readBody();
    });
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_, [self = self()](beast::error_code ec, std::size_t) {
      if (self->closed_ || self->refusedFor(ec)) return;
      self->onRequest();
    });
  }

  // Answers a request too large to take and closes; any other error just closes.
  bool refusedFor(beast::error_code ec) {
    if (!ec) return false;
    Reply reply;
    if (ec == http::error::body_limit) {
      sendError(reply.res, ApiError{413, "too_large", "The request body is too large."});
    } else if (ec == http::error::header_limit) {
      sendError(reply.res, ApiError{431, "headers_too_large", "The request headers are too large."});
    } else {
      close();  // the client went away, timed out, or spoke no HTTP
      return true;
    }
    // The rest of the request is still unread, so the connection cannot be used for another one.
    // version11_ is set by hand because onRequest, which normally sets it, has not run for this
    // request.
    keepAlive_ = false;
    version11_ = true;
    answer(reply);
    return true;
  }

  // Copies the parsed message into the httplib::Request that the handler takes. target stays as
  // sent, while path and params are decoded: "/a%20b?x=1" gives the path "/a b" and x = "1".
  void onRequest() {
    auto msg = parser_->release();
    keepAlive_ = msg.keep_alive();
    version11_ = msg.version() >= 11;
    auto req = std::make_shared<httplib::Request>();
    req->method = std::string(msg.method_string());
    req->target = std::string(msg.target());
    req->version = version11_ ? "HTTP/1.1" : "HTTP/1.0";
    auto q = req->target.find('?');
    req->path = httplib::detail::decode_url(req->target.substr(0, q), false);
    if (q != std::string::npos) httplib::detail::parse_query_text(req->target.substr(q + 1), req->params);
    for (const auto& field : msg) req->headers.emplace(std::string(field.name_string()), std::string(field.value()));
    req->body = std::move(msg.body());
    req->remote_addr = remoteAddr_;
    req->remote_port = remotePort_;
    req->local_addr = localAddr_;
    req->local_port = localPort_;
    // The handler's own waits are bounded; nothing is read meanwhile.
    lowest().expires_never();
    auto exec = stream_.get_executor();
    // self keeps the connection alive while the handler runs, even if close() is called meanwhile.
    // The worker fills only the request and the reply; the answer goes back through the stream's
    // executor, where closed_ can be checked without a lock.
    asio::post(owner_.pool, [self = self(), req, exec] {
      auto reply = std::make_shared<Reply>();
      try {
        self->owner_.handler(*req, *reply);
      } catch (const std::exception& e) {
        *reply = Reply{};
        sendError(reply->res, ApiError{500, "internal", std::string("internal error: ") + e.what()});
      }
      asio::post(exec, [self, reply] { self->answer(*reply); });
    });
  }

  void answer(Reply& reply) {
    if (closed_) return;
    if (reply.drop) return close();
    if (owner_.stopping) keepAlive_ = false;
    if (reply.feed) return beginStream(reply);
    auto res = std::make_shared<http::response<http::string_body>>();
    int status = reply.res.status;
    res->version(version11_ ? 11 : 10);
    res->result(status >= 100 && status <= 999 ? static_cast<unsigned>(status) : 500u);
    copyHeaders(reply.res, *res);
    res->body() = std::move(reply.res.body);
    res->keep_alive(keepAlive_);
    // Sets Content-Length from the body, so the body must be in place by now; copyHeaders leaves
    // out the handler's own framing headers for this reason.
    res->prepare_payload();
    lowest().expires_after(kWriteTimeout);
    http::async_write(stream_, *res, [self = self(), res](beast::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->close();
      if (self->keepAlive_)
        self->readRequest();
      else
        self->closeGracefully();
    });
  }

  template <class Fields>
  static void copyHeaders(const httplib::Response& from, Fields& to) {
    // Framing is decided by this connection, not by the handler: a second length or encoding
    // header could contradict it. insert, unlike set, keeps repeated headers such as Set-Cookie.
    for (const auto& [name, value] : from.headers) {
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
          beast::iequals(name, "Connection"))
        continue;
      to.insert(name, value);
    }
  }

  // The head, then each line as the feed yields it, until the feed ends or the client leaves.
  void beginStream(Reply& reply) {
    feed_ = reply.feed;
    http::response_header<> head;
    head.version(version11_ ? 11 : 10);
    head.result(static_cast<unsigned>(reply.res.status));
    copyHeaders(reply.res, head);
    // HTTP/1.0 has no chunks, so there the end of the connection marks the end of the body.
    if (version11_)
      head.set(http::field::transfer_encoding, "chunked");
    else
      head.set(http::field::connection, "close");
    std::string bytes = std::string(version11_ ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(head.result_int()) + " " +
                        std::string(head.reason()) + "\r\n";
    for (const auto& field : head)
      bytes += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
    bytes += "\r\n";
    lowest().expires_never();
    queue(std::move(bytes));
    // The feed's callback only posts, so pump runs on the loop whichever thread calls it. It holds
    // a weak pointer, so a feed that outlives the connection neither keeps it alive nor touches
    // it.
    std::weak_ptr<Connection> weak = self();
    auto exec = stream_.get_executor();
    feed_->start([weak, exec] {
      asio::post(exec, [weak] {
        if (auto s = weak.lock()) s->pump();
      });
    });
    pump();
    watchPeer();
    keepaliveLater();
  }

  void pump() {
    if (closed_ || ended_) return;
    bool ended = false;
    auto lines = feed_->take(ended);
    for (auto& line : lines) queue(frame(line));
    // Restarted after real lines, so a keepalive goes out only after a full interval of silence.
    if (!lines.empty()) keepaliveLater();
    if (ended) {
      // The closing chunk is queued behind the last lines, and closeAfterWrite_ has writeNext
      // close once the outbox is empty; closing here would cut off lines still waiting.
      ended_ = true;
      if (version11_) queue("0\r\n\r\n");
      closeAfterWrite_ = true;
    }
    writeNext();
  }

  std::string frame(const std::string& line) const { return version11_ ? chunkOf(line) : line; }

  void queue(std::string bytes) {
    // The limit counts entries, not bytes, and includes the one being written. Callers need not
    // check for the close, as writeNext returns at once when closed_ is set.
    if (outbox_.size() >= kMaxQueuedWrites) return close();
    outbox_.push_back(std::move(bytes));
  }

  // Starts one write at a time, since overlapping writes on a stream could mix their bytes; each
  // completion starts the next. The entry stays at the front until its write is done because the
  // buffer points into it, and push_back on a deque leaves it where it is.
  void writeNext() {
    if (writing_ || closed_) return;
    if (outbox_.empty()) {
      if (closeAfterWrite_) closeGracefully();
      return;
    }
    writing_ = true;
    std::weak_ptr<Connection> weak = self();
    // The stream's own timeout is off during a feed, as it would also cut off the read in
    // watchPeer, so writes get a timer of their own.
    writeTimer_.expires_after(kWriteTimeout);
    writeTimer_.async_wait([weak](beast::error_code ec) {
      auto s = weak.lock();
      if (!ec && s && s->writing_) s->close();  // the client stopped reading
    });
    asio::async_write(stream_, asio::buffer(outbox_.front()), [self = self()](beast::error_code ec, std::size_t) {
      self->writing_ = false;
      self->writeTimer_.cancel();
      if (ec || self->closed_) return self->close();
      self->outbox_.pop_front();
      self->writeNext();
    });
  }

  // A stream's client sends nothing more; a read that ends means it left.
  void watchPeer() {
    watching_ = true;
    stream_.async_read_some(asio::buffer(peerBytes_), [self = self()](beast::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->close();
      self->watchPeer();
    });
  }

  void keepaliveLater() {
    // Setting the expiry cancels the wait already pending, which then ends with an error and
    // returns, so waits do not pile up when pump calls this for every batch of lines.
    keepaliveTimer_.expires_after(feed_->keepaliveEvery());
    std::weak_ptr<Connection> weak = self();
    keepaliveTimer_.async_wait([weak](beast::error_code ec) {
      auto s = weak.lock();
      if (ec || !s || s->closed_ || s->ended_) return;
      // An empty keepalive is skipped: framed as a chunk it would end the body.
      if (auto line = s->feed_->keepalive(); !line.empty()) {
        s->queue(s->frame(line));
        s->writeNext();
      }
      s->keepaliveLater();
    });
  }

  // Ends the connection once the client has read what was sent: the sending side is
  // shut, and what the client still sends is read and dropped for a moment, so closing
  // does not reset the connection under its answer.
  void closeGracefully() {
    if (closed_) return;
    beast::error_code ignored;
    lowest().socket().shutdown(Tcp::socket::shutdown_send, ignored);
    if (watching_) {
      // A stream's own read already takes what the client sends, and a socket takes one
      // read at a time: just bound the wait for the client to close.
      std::weak_ptr<Connection> weak = self();
      writeTimer_.expires_after(kLinger);
      writeTimer_.async_wait([weak](beast::error_code ec) {
        if (auto s = weak.lock(); s && !ec) s->close();
      });
      return;
    }
    // The deadline is set once and not renewed in drainSome, so a client that keeps sending cannot
    // hold the connection past kLinger.
    lowest().expires_after(kLinger);
    drainSome();
  }

  void drainSome() {
    lowest().async_read_some(asio::buffer(peerBytes_), [self = self()](beast::error_code ec, std::size_t) {
      if (ec || self->closed_) return self->close();
      self->drainSome();
    });
  }

  HttpFront::Impl& owner_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  asio::steady_timer writeTimer_;
  asio::steady_timer keepaliveTimer_;
  std::shared_ptr<LineFeed> feed_;
  std::deque<std::string> outbox_;
  std::array<char, 512> peerBytes_{};  // what a stream's client or a closing one still sends: dropped
  std::string localAddr_, remoteAddr_;
  int localPort_ = -1, remotePort_ = -1;
  bool keepAlive_ = true;
  bool version11_ = true;
  bool writing_ = false;
  bool closeAfterWrite_ = false;
  bool ended_ = false;
  bool watching_ = false;  // a stream's read for its client's departure is pending
  bool closed_ = false;
};

}  // namespace

// Keeps one accept pending: every path but stopping leads to another accept(), at once or after
// the retry timer.
void HttpFront::Impl::accept() {
  acceptor.async_accept(io, [this](beast::error_code ec, Tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      // Out of descriptors, say: try again shortly rather than spin.
      acceptRetry.expires_after(kAcceptRetry);
      acceptRetry.async_wait([this](beast::error_code wec) {
        if (!wec && !stopping) accept();
      });
      return;
    }
    beast::error_code ignored;
    socket.set_option(Tcp::no_delay(true), ignored);
    std::shared_ptr<ConnectionBase> c;
    if (tls)
      c = std::make_shared<Connection<TlsStream>>(*this, std::move(socket), *tls);
    else
      c = std::make_shared<Connection<PlainStream>>(*this, std::move(socket));
    connections[c.get()] = c;
    c->start();
    accept();
  });
}

void HttpFront::Impl::shutdown() {
  if (stopping) return;
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  acceptRetry.cancel();
  // A copy, because close() erases from connections and would invalidate the iterator of the loop.
  auto open = connections;
  for (auto& [raw, weak] : open)
    if (auto c = weak.lock()) c->close();
  io.stop();
}

std::unique_ptr<HttpFront> HttpFront::open(const FrontOptions& opts, FrontHandler handler, std::string& error) {
  auto impl = std::make_unique<Impl>(opts, std::move(handler));
  beast::error_code ec;
  // Either name turns TLS on, so a half-filled configuration is not served as plain HTTP.
  if (!opts.tlsCertFile.empty() || !opts.tlsKeyFile.empty()) {
    auto& tls = impl->tls.emplace(asio::ssl::context::tls_server);
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                        asio::ssl::context::single_dh_use,
                    ec);
    if (tls.use_certificate_chain_file(opts.tlsCertFile, ec); ec) {
      error = "cannot load the TLS certificate " + opts.tlsCertFile + ": " + ec.message();
      return nullptr;
    }
    if (tls.use_private_key_file(opts.tlsKeyFile, asio::ssl::context::pem, ec); ec) {
      error = "cannot load the TLS key " + opts.tlsKeyFile + ": " + ec.message();
      return nullptr;
    }
  }
  const std::string shown = opts.address.find(':') != std::string::npos ? "[" + opts.address + "]" : opts.address;
  const std::string where = shown + ":" + std::to_string(opts.port);
  Tcp::resolver resolver(impl->io);
  auto found = resolver.resolve(opts.address, std::to_string(opts.port),
                                Tcp::resolver::passive | Tcp::resolver::numeric_service, ec);
  if (ec || found.empty()) {
    error = "cannot listen on " + where + ": " + (ec ? ec.message() : "no such address");
    return nullptr;
  }
  Tcp::endpoint endpoint = found.begin()->endpoint();
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT. Each
  // step runs only if the one before succeeded, so ec keeps the first error.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + where + ": " + ec.message();
    return nullptr;
  }
  // Asked of the socket, since port 0 in the options lets the system choose. Clients can connect
  // from here on, but are served only once run() starts.
  impl->port = acceptor.local_endpoint(ec).port();
  impl->accept();
  return std::unique_ptr<HttpFront>(new HttpFront(std::move(impl)));
}

HttpFront::HttpFront(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// run() must have returned before this, since the loop is destroyed with impl_. The join waits for
// handlers still running, which use Impl and post to its loop.
HttpFront::~HttpFront() {
  stop();
  impl_->pool.join();
}

int HttpFront::port() const { return impl_->port; }

bool HttpFront::tls() const { return impl_->tls.has_value(); }

void HttpFront::run() { impl_->io.run(); }

// Only queues the shutdown, so that stopping and connections change on the loop's thread; a stop
// before run() waits in the queue and ends run() soon after it starts.
void HttpFront::stop() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->shutdown(); });
}

}  // namespace server
