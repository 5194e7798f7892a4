// The wake channel: a long-lived stream whose lines only nudge a sync.
#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "api/stream.h"
#include "relay/relay.h"
#include "util/joining_thread.h"
#include "util/stop_token.h"
#include "util/strings.h"

namespace qp {

void Relay::wakeLoop(StopToken ctx) {
  std::string url;
  {
    std::lock_guard lock(mu_);
    url = cfg_.Wake.URL;
  }
  if (url.empty()) {
    logf(fmt::format("no wake channel in relay.json; polling every {} only", durationText(pollEvery())));
    return;
  }
  if (auto ok = normalizeServer(url); !ok) {
    logf(fmt::format("ignoring wake channel {}: {}; polling only", quote(url), ok.error().text()));
    return;
  }
  std::chrono::milliseconds delay{0};
  int count = 0;
  for (;;) {
    if (ctx.stop_requested()) return;
    auto start = std::chrono::steady_clock::now();
    Error err = wakeOnce(ctx);
    wakeConnected_.store(false);
    if (ctx.stop_requested()) return;
    if (std::chrono::steady_clock::now() - start > t_.reconnectReset) {
      delay = std::chrono::milliseconds(0);
      count = 0;
    }
    delay = delay.count() > 0 ? std::min(delay * 2, t_.reconnectMax) : t_.reconnectStart;
    ++count;
    if (count <= 3 || count % 20 == 0) {
      logf(fmt::format("wake stream closed ({}); reconnecting in {}", err.text(), durationText(delay)));
    }
    if (!sleepFor(ctx, delay)) return;
  }
}

Error Relay::wakeOnce(StopToken ctx) {
  std::string url;
  {
    std::lock_guard lock(mu_);
    url = cfg_.Wake.URL;
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/json";

  // The connection ends with the run, with this call, or when the watchdog
  // gives up on a silent stream.
  StopSource conn;
  StopCallback bridge(ctx, [&conn] { conn.request_stop(); });
  Signal life;
  std::atomic<bool> timedOut{false};
  std::atomic<bool> anyLine{false};
  JoiningThread watchdog([&, tok = conn.get_token()] {
    auto deadline = std::chrono::steady_clock::now() + t_.wakeOpenTimeout;
    for (;;) {
      if (life.waitUntil(tok, deadline)) {
        deadline = std::chrono::steady_clock::now() + t_.wakeSilence;
        continue;
      }
      if (tok.stop_requested()) return;
      timedOut.store(true);
      conn.request_stop();
      return;
    }
  });

  Error err = streamLines(conn.get_token(), url, {}, [&](std::string_view line) {
    anyLine.store(true);
    life.notify();
    auto j = parseJson(line);
    WakeEvent event;
    if (!j || !j->is_object() || !fromJson(*j, event)) return;
    if (event.Event == WakeEventKind::open) {
      if (!wakeConnected_.exchange(true)) logf("wake stream connected");
      trigger();
    } else if (event.Event == WakeEventKind::message) {
      trigger();
    }
  });
  conn.request_stop();
  watchdog.join();

  if (!timedOut.load()) return err;
  if (wakeConnected_.load()) return makeError("no keepalive for 100 s");
  if (!anyLine.load() && isKind(err, ErrorKind::cancelled)) {
    return makeError(fmt::format("no answer within {}", durationText(t_.wakeOpenTimeout)));
  }
  return makeError(fmt::format("no open event within {}", durationText(t_.wakeOpenTimeout)));
}

}  // namespace qp
