// Notes after a failure's message and the KIVO_DEBUG lines.
#include "cli/notes.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/terminal.hpp"
#include "base/text.hpp"
#include "gitea/auth.hpp"
#include "gitea/engine.hpp"

namespace kivo::cli {

namespace {

// The longest server message a note shows.
constexpr size_t kShownMessage = 200;

// The first error of the chain that is a server's answer (one with a status).
const Error* answered(const Error& e) {
  for (const Error* at = &e; at != nullptr; at = at->cause()) {
    if (at->kind() == ErrorKind::API && at->statusCode() != 0) return at;
  }
  return nullptr;
}

// The first note of the chain, or empty.
const std::string& noteOf(const Error& e) {
  for (const Error* at = &e; at != nullptr; at = at->cause()) {
    if (!at->note().empty()) return at->note();
  }
  return e.note();
}

}  // namespace

bool debugRequested() {
  const char* value = std::getenv("KIVO_DEBUG");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

RequestLines::RequestLines(Env& env) {
  if (!debugRequested()) return;
  Writer& err = env.err;
  gitea::setRequestLog([&err](std::string_view line) {
    // A line that cannot be written is not worth an error of its own.
    (void)err.write(std::string(line) + "\n");
  });
  active_ = true;
}

RequestLines::~RequestLines() {
  if (active_) gitea::setRequestLog({});
}

void writeFailureNotes(Env& env, const Error& e) {
  std::string lines;
  if (const std::string& note = noteOf(e); !note.empty()) lines += "  " + visibleText(note) + "\n";
  if (terminal::isTerminal(env.err.fd())) {
    if (const Error* answer = answered(e)) {
      if (!answer->serverMessage().empty()) {
        lines += "  伺服器訊息：" + visibleLine(answer->serverMessage(), kShownMessage) + "\n";
      }
      if (answer->statusCode() == 401 && !answer->tokenSent()) {
        lines += "  找不到 " + visibleText(gitea::hostOf(env.globals.url)) +
                 " 的 token：以 kivo login add 新增登入，或設定環境變數 KIVO_TOKEN\n";
      }
    }
  }
  if (!lines.empty()) (void)env.err.write(lines);
}

}  // namespace kivo::cli
