#include "api/stream.h"

#include <fmt/format.h>

#include "api/http_transport.h"
#include "util/strings.h"

namespace qp {
namespace {

struct StreamState {
  const LineHandler* onLine = nullptr;
  size_t maxLine = 0;
  long status = 0;
  bool tooLong = false;
  bool notOk = false;
  bool began = false;
  std::string pending;
  CURL* easy = nullptr;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<StreamState*>(user);
  size_t n = size * count;
  if (!st->began) {
    st->began = true;
    curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &st->status);
    if (st->status != 200) {
      st->notOk = true;
      return 0;
    }
  }
  std::string_view chunk(data, n);
  while (!chunk.empty()) {
    size_t nl = chunk.find('\n');
    if (nl == std::string_view::npos) {
      st->pending.append(chunk);
      if (st->pending.size() > st->maxLine) {
        st->tooLong = true;
        return 0;
      }
      break;
    }
    st->pending.append(chunk.substr(0, nl));
    chunk.remove_prefix(nl + 1);
    if (st->pending.size() > st->maxLine) {
      st->tooLong = true;
      return 0;
    }
    std::string_view line = st->pending;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    (*st->onLine)(line);
    st->pending.clear();
  }
  return n;
}

// Marks the reply as begun once its final header block is in, even when no
// body byte has come yet, so that a status is known for empty bodies.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<StreamState*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &status);
    bool redirect = status >= 300 && status < 400;
    if (status >= 200 && !redirect && !st->began) {
      st->began = true;
      st->status = status;
      if (status != 200) st->notOk = true;
    }
  }
  return n;
}

}  // namespace

Error streamLines(StopToken stop, const std::string& url, const std::vector<std::string>& headers,
                  const LineHandler& onLine, const StreamOptions& options) {
  ensureCurlReady();
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (easy == nullptr || multi == nullptr) {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    return makeError("could not make an HTTP request");
  }
  HeaderList list;
  for (const auto& h : headers) list.add(h);
  Status ready = applyTransportSettings(easy, url);
  if (ready) ready = list.check();
  if (!ready) {
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return ready.error();
  }
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.list);

  StreamState st;
  st.onLine = &onLine;
  st.maxLine = options.maxLine;
  st.easy = easy;
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &st);
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);

  TransferOutcome outcome = runTransfer(stop, multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);

  if (st.notOk) return makeError(fmt::format("HTTP {}", st.status));
  if (st.tooLong) return makeError("line too long");
  if (outcome.cancelled) return st.began ? makeError("EOF") : errCancelled();
  if (outcome.code != CURLE_OK) return transportError(outcome.code, errorBuffer);
  if (!st.pending.empty()) onLine(st.pending);  // a last line without its line feed
  return makeError("EOF");
}

}  // namespace qp
