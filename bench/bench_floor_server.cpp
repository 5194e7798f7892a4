#include "bench_floor_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <thread>

namespace qpbench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Tcp = asio::ip::tcp;

struct Reply {
  int status;
  std::string body;
};

// One client connection: read a request, write the fixed answer, again until the client goes.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Tcp::socket socket, const Reply& reply) : stream_(std::move(socket)), reply_(reply) {}
  void read() {
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec) self->write();
    });
  }

 private:
  void write() {
    res_ = {};
    res_.result(static_cast<http::status>(reply_.status));
    res_.version(req_.version());
    res_.set(http::field::content_type, "application/json");
    res_.keep_alive(req_.keep_alive());
    res_.body() = reply_.body;
    res_.prepare_payload();
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (!ec && self->res_.keep_alive()) self->read();
    });
  }

  beast::tcp_stream stream_;
  const Reply& reply_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  http::response<http::string_body> res_;
};

}  // namespace

struct FloorServer::Impl {
  Reply reply;
  asio::io_context io{1};
  Tcp::acceptor acceptor{io};
  int port = 0;
  std::thread loop;

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, Tcp::socket socket) {
      if (ec) return;
      socket.set_option(Tcp::no_delay(true), ec);
      std::make_shared<Connection>(std::move(socket), reply)->read();
      accept();
    });
  }
};

FloorServer::FloorServer(int status, std::string body) : impl_(std::make_unique<Impl>()) {
  impl_->reply = Reply{status, std::move(body)};
  beast::error_code ec;
  Tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(at.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(at, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return;
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->loop = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FloorServer::~FloorServer() {
  impl_->io.stop();
  if (impl_->loop.joinable()) impl_->loop.join();
}

std::string FloorServer::url() const {
  return impl_->port == 0 ? std::string() : "http://127.0.0.1:" + std::to_string(impl_->port);
}

}  // namespace qpbench
