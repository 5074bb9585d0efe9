// Errors as values: Error, Result<T>, Status and the KIVO_TRY helpers.
// An Error is small and immutable; wrapping keeps the cause reachable so the
// exit status can be chosen by walking the chain (isUsage, FindAPI).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo {

enum class ErrorKind {
  Plain,  // ordinary failure: exit status 1
  Usage,  // wrong use of the command line: exit status 2
  API,    // server, transport or decoding failure: exit status 3
  Help,   // the help outcome of flag parsing: exit status 0
};

class Error {
 public:
  // A plain error with this message.
  explicit Error(std::string message);

  static Error plain(std::string message) { return Error(std::move(message)); }
  static Error usage(std::string message);
  // The shared help outcome ("help requested").
  static Error help();
  // "gitea: <op>: HTTP <status>", and " (<detail>)" after it when detail is not empty.
  static Error apiStatus(std::string_view op, int status, std::string_view detail = {});
  // "gitea: <op>: HTTP 403 (token lacks scope read:issue)": the server refused the token for
  // want of the scopes named (several joined by ", " after "scopes"; "a scope" for none).
  static Error apiMissingScope(std::string_view op, const std::vector<std::string>& scopes);
  // "gitea: <op>: <cause>", the cause kept reachable.
  static Error apiCause(std::string_view op, Error cause);
  // A plain error whose message is prefix + cause's message + suffix, the cause kept reachable.
  static Error wrap(std::string_view prefix, Error cause, std::string_view suffix = {});

  const std::string& message() const { return impl_->message; }
  ErrorKind kind() const { return impl_->kind; }
  // The wrapped cause, or nullptr.
  const Error* cause() const { return impl_->cause ? impl_->cause.get() : nullptr; }
  // For API errors: the HTTP status (0 when the failure has none).
  int statusCode() const { return impl_->status; }
  // For an API error made by APIMissingScope: the token lacks a scope the request needs.
  bool missingScope() const { return impl_->missingScope; }

  // For people, never part of the message: what the server said with an error answer (its
  // `message`, as sent) and whether the request carried a token. An error without one has an
  // empty message and counts as having carried a token.
  Error withServerReply(std::string serverMessage, bool tokenSent) const;
  const std::string& serverMessage() const { return impl_->serverMessage; }
  bool tokenSent() const { return impl_->tokenSent; }
  // A line for people to show after the message (why a value could not be found), or empty.
  Error withNote(std::string note) const;
  const std::string& note() const { return impl_->note; }

  bool isHelp() const { return impl_->kind == ErrorKind::Help; }
  // True when an error of the kind is anywhere in the chain, this one included.
  bool has(ErrorKind kind) const;
  bool isUsage() const { return has(ErrorKind::Usage); }
  bool isApi() const { return has(ErrorKind::API); }
  // The first API error in the chain, or nullptr.
  const Error* findApi() const;

 private:
  struct Impl {
    ErrorKind kind = ErrorKind::Plain;
    std::string message;
    std::shared_ptr<const Error> cause;
    int status = 0;
    bool missingScope = false;
    std::string serverMessage;
    bool tokenSent = true;
    std::string note;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> failUsage(std::string message) {
  return std::unexpected<Error>(Error::usage(std::move(message)));
}
inline std::unexpected<Error> failPlain(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace kivo

// Evaluates a Result/Status expression; on failure returns its error from the
// enclosing function, otherwise yields the value (GNU statement expression).
#define KIVO_TRY(expr)                                                               \
  ({                                                                                 \
    auto&& kivo_try_result_ = (expr);                                                \
    if (!kivo_try_result_) return ::kivo::fail(std::move(kivo_try_result_).error()); \
    std::move(kivo_try_result_).value();                                             \
  })

// Like KIVO_TRY for a Status whose value is not needed.
#define KIVO_CHECK(expr)                                          \
  do {                                                            \
    if (auto kivo_check_result_ = (expr); !kivo_check_result_)    \
      return ::kivo::fail(std::move(kivo_check_result_).error()); \
  } while (0)
