// Shared pieces of the command handlers.
#include "cli/common.hpp"

#include "base/json_write.hpp"
#include "base/terminal.hpp"
#include "base/text.hpp"

namespace kivo::cli {

gitea::Printer printer(Env& env) {
  return gitea::Printer{env.Globals.Output, &env.Out, terminal::Columns(env.Out.Fd()).value_or(0)};
}

Status printJSON(Writer& w, std::string_view compactJSON) {
  std::string text = json::Indent(compactJSON);
  text += '\n';
  return w.Write(text);
}

std::string joinOrEmpty(const gitea::Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* list = std::get_if<std::vector<std::string>>(&v)) return Join(*list, ",");
  return gitea::defaultText(v);
}

}  // namespace kivo::cli
