/*
 * Holds wake streams open over plain non-blocking sockets, in two ways. IdleStreams::open() drives
 * many connections through one epoll set, from connect to request to "open" line, and then leaves
 * them connected until the destructor. WatchedStream gives one stream its own thread, which shares
 * its findings with callers under mu_ and wakes them through cv_. Neither parses HTTP: both search
 * each line for an event marker, so response headers pass by as lines that don't match.
 */
#include "bench_wake_streams.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

namespace qpbench {
namespace {

// Matched as plain text, so the server must write these without a space after the colon.
constexpr std::string_view kOpenEvent = R"("event":"open")";
constexpr std::string_view kMessageEvent = R"("event":"message")";
constexpr size_t kStartingAtOnce = 4;

// A non-blocking socket with a connect to 127.0.0.1:port under way; -1 on failure.
int startConnect(int port, std::string& error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EINPROGRESS is the normal answer of a non-blocking connect; how it ended is learned later, in
  // sendRequest().
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    error = std::string("connect: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string streamRequest(int port, const std::string& topic) {
  return "GET /" + topic + "/json HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAccept: application/x-ndjson\r\n\r\n";
}

// Sends the whole (small) request once the connect has finished; false with `error` set when it failed.
bool sendRequest(int fd, const std::string& request, std::string& error) {
  int soError = 0;
  socklen_t len = sizeof soError;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
  // A socket also reports ready when its connect failed, so the outcome has to be read from
  // SO_ERROR before sending.
  if (soError != 0) {
    error = std::string("connect: ") + std::strerror(soError);
    return false;
  }
  // MSG_NOSIGNAL turns a closed connection into an error here, where SIGPIPE would end the whole
  // program.
  ssize_t n = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (n != static_cast<ssize_t>(request.size())) {
    error = n < 0 ? std::string("send: ") + std::strerror(errno) : "send: short write";
    return false;
  }
  return true;
}

// Takes the complete lines out of `pending` and calls `line` with each.
template <typename F>
void eachLine(std::string& pending, F&& line) {
  // With "a\nb\nc" pending, `line` gets "a" and "b", and "c" stays for the next read to complete.
  // The views point into `pending`, so they hold only during the call.
  size_t start = 0;
  for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
    line(std::string_view(pending).substr(start, nl - start));
    start = nl + 1;
  }
  pending.erase(0, start);
}

long msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped because epoll_wait takes a negative timeout as no limit.
  return left < 0 ? 0 : static_cast<long>(left);
}

}  // namespace

IdleStreams::~IdleStreams() {
  // Holds every socket open() started, including those whose stream failed, so this is the one
  // place they are closed.
  for (int fd : fds_) ::close(fd);
}

int IdleStreams::open(int port, const std::vector<std::string>& topics, Clock::time_point deadline,
                      std::string& error) {
  struct Conn {
    int fd;
    std::string request;
    bool sent = false;
    std::string pending;
  };
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    error = std::string("epoll: ") + std::strerror(errno);
    return 0;
  }
  std::vector<Conn> conns;
  conns.reserve(topics.size());
  // A few streams starting at a time, as Macs come and go: a burst beyond the server's
  // listen backlog loses SYNs, and their retries (1 s, 3 s, 7 s) would be measured
  // instead of the server. Starting ends with the "open" line or a failure.
  size_t starting = 0;
  auto startMore = [&] {
    // The first error stops further starts, so `error` must be empty when open() is called, or no
    // stream starts.
    while (starting < kStartingAtOnce && conns.size() < topics.size() && error.empty()) {
      int fd = startConnect(port, error);
      if (fd < 0) return;
      fds_.push_back(fd);
      conns.push_back(Conn{fd, streamRequest(port, topics[conns.size()]), false, {}});
      epoll_event ev{};
      ev.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
      // The index leads from an event back to its connection.
      ev.data.u64 = conns.size() - 1;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
      ++starting;
    }
  };
  int opened = 0;
  size_t finished = 0;
  std::vector<epoll_event> events(256);
  char buf[4096];
  startMore();
  while (finished < topics.size() && Clock::now() < deadline) {
    // After an error with topics still unstarted the count could never be reached, so the loop
    // gives up. Once all have started, the others may still finish.
    if (conns.size() < topics.size() && !error.empty()) break;
    int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), static_cast<int>(msUntil(deadline)));
    if (n < 0 && errno != EINTR) {
      error = std::string("epoll_wait: ") + std::strerror(errno);
      break;
    }
    for (int i = 0; i < n; ++i) {
      Conn& c = conns[events[i].data.u64];
      bool done = false;
      // Errors and hang-ups count too, so that a refused connect reaches sendRequest() and gets
      // its reason reported.
      if (!c.sent && (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        if (!sendRequest(c.fd, c.request, error)) {
          done = true;
        } else {
          c.sent = true;
          epoll_event ev{};
          // Write readiness is dropped once the request is out; an idle socket is nearly always
          // writable and would make every wait return at once.
          ev.events = EPOLLIN | EPOLLRDHUP;
          ev.data.u64 = events[i].data.u64;
          ::epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
        }
      }
      if (c.sent && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
        if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR))) {
          error = "the server closed a wake stream before its \"open\" line";
          done = true;
        } else if (got > 0) {
          c.pending.append(buf, static_cast<size_t>(got));
          bool open = false;
          // The "open" line may arrive split over several reads; the unfinished tail waits in
          // c.pending.
          eachLine(c.pending, [&](std::string_view line) { open = open || line.find(kOpenEvent) != line.npos; });
          if (open) {
            ++opened;
            done = true;
          }
        }
      }
      if (done) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
        // Leaving the epoll set does not close the socket. It ends the starting phase and frees a
        // slot for the next topic.
        ++finished;
        --starting;
      }
    }
    startMore();
  }
  ::close(ep);
  return opened;
}

WatchedStream::WatchedStream(int port, const std::string& topic) {
  reader_ = std::thread([this, port, topic] { run(port, topic); });
}

WatchedStream::~WatchedStream() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  // Joined after the lock is released: the reader takes mu_ to look at stop_, and would wait
  // forever if it were held here.
  reader_.join();
}

void WatchedStream::run(int port, std::string topic) {
  auto fail = [this](std::string why) {
    std::lock_guard lock(mu_);
    // The first reason is kept, and the notify lets waiting callers return before their bound.
    if (error_.empty()) error_ = std::move(why);
    cv_.notify_all();
  };
  auto stopping = [this] {
    std::lock_guard lock(mu_);
    return stop_;
  };
  std::string error;
  int fd = startConnect(port, error);
  if (fd < 0) return fail(error);
  bool sent = false;
  const std::string request = streamRequest(port, topic);
  std::string pending;
  char buf[4096];
  while (!stopping()) {
    // Waits for the connect first and for data afterwards.
    pollfd p{fd, static_cast<short>(sent ? POLLIN : POLLOUT), 0};
    // Short, so the destructor never waits long for this thread.
    int n = ::poll(&p, 1, 100);
    if (n < 0 && errno != EINTR) {
      fail(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (n <= 0) continue;
    if (!sent) {
      if (!sendRequest(fd, request, error)) {
        fail(error);
        break;
      }
      sent = true;
      continue;
    }
    ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    // Taken before locking and searching, so that neither delays the noted time. Lines from one
    // read share it.
    auto now = Clock::now();
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      fail("the server ended the wake stream");
      break;
    }
    if (got < 0) continue;
    pending.append(buf, static_cast<size_t>(got));
    std::lock_guard lock(mu_);
    eachLine(pending, [&](std::string_view line) {
      if (line.find(kOpenEvent) != line.npos) opened_ = true;
      if (line.find(kMessageEvent) != line.npos) messages_.push_back(now);
    });
    cv_.notify_all();
  }
  ::close(fd);
}

bool WatchedStream::waitOpen(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  // An error ends the wait early. A stream that opened and later ended still gives true.
  return cv_.wait_for(lock, bound, [this] { return opened_ || !error_.empty(); }) && opened_;
}

void WatchedStream::clear() {
  std::lock_guard lock(mu_);
  messages_.clear();
}

bool WatchedStream::nextMessage(std::chrono::milliseconds bound, Clock::time_point& at) {
  std::unique_lock lock(mu_);
  // Messages already queued are handed out even after the stream has failed; `at` is left alone
  // when the result is false.
  if (!cv_.wait_for(lock, bound, [this] { return !messages_.empty() || !error_.empty(); }) || messages_.empty())
    return false;
  at = messages_.front();
  messages_.pop_front();
  return true;
}

std::string WatchedStream::error() {
  std::lock_guard lock(mu_);
  return error_;
}

}  // namespace qpbench
