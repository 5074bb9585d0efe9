// Shared pieces of the command handlers.
#include "cli/common.hpp"

#include "base/json_write.hpp"
#include "base/terminal.hpp"
#include "base/text.hpp"

namespace kivo::cli {

// Gives command handlers their printer, indented JSON output and list cell text; a width of 0
// stands for output whose column count is unknown.
gitea::Printer printer(Env& env) {
  return gitea::Printer{env.globals.output, &env.out, terminal::columns(env.out.fd()).value_or(0)};
}

Status printJSON(Writer& w, std::string_view compactJSON) {
  std::string text = json::indent(compactJSON);
  text += '\n';
  return w.write(text);
}

std::string joinOrEmpty(const gitea::Value& v) {
  // A text passes unchanged, {"ui", "bug"} becomes "ui,bug", and other kinds fall through to
  // defaultText.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* list = std::get_if<std::vector<std::string>>(&v)) return join(*list, ",");
  return gitea::defaultText(v);
}

}  // namespace kivo::cli
