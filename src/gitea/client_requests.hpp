// The client's requests in two steps, private to the client's own code (the paged listing in
// client.cpp) and to the tests that drive the engine through a client: Submit hands a formed
// request to the engine (it goes out when a place is free) and Take gives its answer, so that
// the caller's work runs beside the request.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "gitea/client.hpp"
#include "gitea/engine.hpp"

namespace kivo::gitea {

struct ClientRequests {
  // The request as the client forms it (Client::Submit); one that cannot be formed fails here.
  // With `stream`, a successful answer's body goes there as it arrives.
  static Result<Engine::Ticket> submit(Client& c, std::string_view method, std::string_view path,
                                       std::string_view rawQuery, std::string_view contentType,
                                       const std::string* payload,
                                       const BodyWriter* stream = nullptr) {
    return c.submit(method, path, rawQuery, contentType, payload, stream);
  }
  static Result<Response> take(Client& c, const Engine::Ticket& t) { return c.engine_.take(t); }
  // The answer is no longer wanted (Engine::Drop, Engine::Settle).
  static void drop(Client& c, const Engine::Ticket& t) { c.engine_.drop(t); }
  static void settle(Client& c, const Engine::Ticket& t) { c.engine_.settle(t); }
};

}  // namespace kivo::gitea
