// Error construction and chain walking.
#include "base/error.hpp"

namespace kivo {

Error::Error(std::string message) {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(message);
  impl_ = std::move(impl);
}

Error Error::usage(std::string message) {
  auto impl = std::make_shared<Impl>();
  impl->kind = ErrorKind::Usage;
  impl->message = std::move(message);
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

Error Error::help() {
  // Built once, on the first call; later calls return copies of this one object.
  static const Error help = [] {
    auto impl = std::make_shared<Impl>();
    impl->kind = ErrorKind::Help;
    impl->message = "help requested";
    return Error(std::shared_ptr<const Impl>(std::move(impl)));
  }();
  return help;
}

// With op "get issue", status 404 and detail "gone" the message is "gitea: get issue: HTTP 404
// (gone)"; an empty detail drops the parentheses.
Error Error::apiStatus(std::string_view op, int status, std::string_view detail) {
  auto impl = std::make_shared<Impl>();
  impl->kind = ErrorKind::API;
  impl->message = "gitea: " + std::string(op) + ": HTTP " + std::to_string(status);
  if (!detail.empty()) impl->message.append(" (").append(detail).append(")");
  impl->status = status;
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

Error Error::apiMissingScope(std::string_view op, const std::vector<std::string>& scopes) {
  std::string detail = "token lacks ";
  if (scopes.empty()) detail += "a scope";
  for (size_t i = 0; i < scopes.size(); ++i) {
    // Two scopes a and b give "token lacks scopes a, b", one gives "token lacks scope a", none
    // "token lacks a scope".
    detail += i == 0 ? (scopes.size() == 1 ? "scope " : "scopes ") : ", ";
    detail += scopes[i];
  }
  Error e = apiStatus(op, 403, detail);
  // The Impl behind an Error is const, so the flag is set on a copy that keeps the 403 status and
  // the message.
  auto impl = std::make_shared<Impl>(*e.impl_);
  impl->missingScope = true;
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

Error Error::apiCause(std::string_view op, Error cause) {
  auto impl = std::make_shared<Impl>();
  impl->kind = ErrorKind::API;
  // The cause's text has to be copied here, before the cause is moved into the chain below.
  impl->message = "gitea: " + std::string(op) + ": " + cause.message();
  impl->cause = std::make_shared<const Error>(std::move(cause));
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

// Sets no kind of its own: the cause's kind stays reachable through has() and findApi(), which
// walk the chain.
Error Error::wrap(std::string_view prefix, Error cause, std::string_view suffix) {
  auto impl = std::make_shared<Impl>();
  impl->message.reserve(prefix.size() + cause.message().size() + suffix.size());
  impl->message.append(prefix).append(cause.message()).append(suffix);
  impl->cause = std::make_shared<const Error>(std::move(cause));
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

Error Error::withServerReply(std::string serverMessage, bool tokenSent) const {
  // Changes a copy, so this error and others sharing its Impl stay as they were; kind, status and
  // cause carry over.
  auto impl = std::make_shared<Impl>(*impl_);
  impl->serverMessage = std::move(serverMessage);
  impl->tokenSent = tokenSent;
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

Error Error::withNote(std::string note) const {
  auto impl = std::make_shared<Impl>(*impl_);
  impl->note = std::move(note);
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

bool Error::has(ErrorKind kind) const {
  // Starts with this error itself, then follows the causes inward.
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind() == kind) return true;
  }
  return false;
}

// Gives the outermost API error, or null if the chain has none. The result may be this very
// object, so it must not be used after this error is gone.
const Error* Error::findApi() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind() == ErrorKind::API) return e;
  }
  return nullptr;
}

}  // namespace kivo
