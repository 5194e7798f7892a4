/*
 * Builds errors as chains: each level holds its own kind and message, and a shared, const cause
 * holds the level beneath. The factories fill in the levels, text() joins their messages from the
 * outermost inwards, and findKind() walks the same links. A level may carry a kind with an empty
 * message, which lets callers branch on it without altering the text.
 */
#include "util/error.h"

#include <fmt/format.h>

namespace qp {

std::string Error::text() const {
  if (!cause) return message;
  // Recursion gives the whole chain below: "a" over "b" over "c" reads "a: b: c". An empty level
  // adds no stray ": ".
  std::string inner = cause->text();
  if (message.empty()) return inner;
  if (inner.empty()) return message;
  return message + ": " + inner;
}

Error makeError(std::string message) { return makeError(ErrorKind::plain, std::move(message)); }

Error makeError(ErrorKind kind, std::string message) {
  Error e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// The new level stays plain, and status, code and number remain on the cause, so read them through
// findKind().
Error wrap(std::string context, Error cause) {
  Error e;
  e.message = std::move(context);
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(makeError(std::move(message))); }

Error apiError(int status, std::string code, std::string message) {
  Error e;
  e.kind = ErrorKind::api;
  e.status = status;
  e.code = std::move(code);
  e.apiMessage = std::move(message);
  // Reads the fields, as the parameters have been moved from by now.
  e.message = e.code.empty() ? fmt::format("{} (HTTP {})", e.apiMessage, status)
                             : fmt::format("{} ({}, HTTP {})", e.apiMessage, e.code, status);
  return e;
}

Error netError(std::string base, Error cause) {
  Error e;
  e.kind = ErrorKind::net;
  e.message = fmt::format("could not reach {}", base);
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error noAnswerError(std::string host, Error cause) {
  Error inner = makeError(ErrorKind::noAnswer, fmt::format("no answer from {}", host));
  inner.cause = std::make_shared<const Error>(std::move(cause));
  // The outer net level has no message, so the text is the inner one's while both kinds are found.
  Error e;
  e.kind = ErrorKind::net;
  e.cause = std::make_shared<const Error>(std::move(inner));
  return e;
}

Error noAnswerTimeout(std::string host, long timeoutMs) {
  // Rounds up to whole seconds: 1500 ms gives 2, 1 ms gives 1.
  long seconds = (timeoutMs + 999) / 1000;
  Error inner = makeError(ErrorKind::noAnswer, fmt::format("no answer from {} within {} s", host, seconds));
  // The empty message keeps the text ending at "within N s", yet isKind() still finds timeout.
  inner.cause = std::make_shared<const Error>(makeError(ErrorKind::timeout, ""));
  Error e;
  e.kind = ErrorKind::net;
  e.cause = std::make_shared<const Error>(std::move(inner));
  return e;
}

Error sendError(std::string code, std::string message, std::int64_t number) {
  Error e;
  e.kind = ErrorKind::send;
  // Must come before code and message are moved away.
  e.message = code + ": " + message;
  e.code = std::move(code);
  e.apiMessage = std::move(message);
  e.number = number;
  return e;
}

Error errNotFound() { return makeError(ErrorKind::notFound, "not found"); }

Error errRelayRunning() {
  return makeError(ErrorKind::relayRunning,
                   "another quillpost relay is already running on this Mac (the LaunchAgent?). Stop it first: "
                   "quillpost relay uninstall");
}

Error errThisMacWasRemoved() { return makeError(ErrorKind::thisMacWasRemoved, "this Mac was removed from Quillpost"); }

Error errChatNoAccess(std::string detail) {
  Error e = makeError(ErrorKind::chatNoAccess, "no access to chat.db");
  if (!detail.empty()) e.message += ": " + detail;
  return e;
}

Error errChatMissing(std::string path) {
  Error e = makeError(ErrorKind::chatMissing, "chat.db not found");
  if (!path.empty()) e.message += " at " + path;
  return e;
}

Error errCancelled() { return makeError(ErrorKind::cancelled, "context canceled"); }

// The pointer leads into e's own chain, so it must not outlive e.
const Error* findKind(const Error& e, ErrorKind kind) {
  for (const Error* p = &e; p != nullptr; p = p->cause.get()) {
    if (p->kind == kind) return p;
  }
  return nullptr;
}

}  // namespace qp
