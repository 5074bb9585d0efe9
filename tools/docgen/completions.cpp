// The completion scripts. All three walk the words before the cursor the way kivo reads them:
// global options (two dashes) may stand anywhere and take a value; the first other word is the
// command; a router's subcommand is the first word after the command that is not a global
// option; a flag that takes a value takes the next word whatever it looks like. Then they offer
// the commands, the subcommands, the flags of the command path and the global options, or the
// values a flag's help text names ("狀態：open|closed|all").
#include <string>
#include <vector>

#include "base/text.hpp"
#include "docgen/render.hpp"

namespace kivo::docgen {

namespace {

// One shape for a command's flags, the global options and the help words, so that the three
// writers below can treat them alike. globals() and paths() fill it from the model. The bash
// script prints no help text but still depends on it, since valueHint reads the value words out of
// it.
struct FlagView {
  std::string name;  // without dashes
  bool value = false;
  // valueHint sees this line alone, so a value list on a later help line has no effect. It also
  // keeps a zsh entry or a fish description on one line of the script.
  std::string help;  // first line of the help text
};

// A command path and what it offers; the path "" is the command line before the command word.
struct PathView {
  // The words joined by single spaces, the same string the shell walkers build as "$cmd $w"; the
  // generated case arms match it literally.
  std::string path;
  std::vector<FlagView> flags;
  // Last words only, without the router's name. The entry at index i belongs to summaries[i], and
  // the zsh and fish writers index both lists with one counter, so the two must grow together.
  std::vector<std::string> subcommands;
  std::vector<std::string> summaries;  // of the subcommands, in their order
};

std::string firstLine(std::string_view s) { return std::string(s.substr(0, s.find('\n'))); }

// Prefers the first name with two dashes: {"-h", "--help"} gives help. With short names alone the
// first one loses its single dash, -h giving h. The list must not be empty, since front() is taken
// without a test.
std::string longName(const Option& o) {
  for (const std::string& n : o.names) {
    if (hasPrefix(n, "--")) return n.substr(2);
  }
  return std::string(trimSpace(o.names.front())).substr(1);
}

std::vector<FlagView> globals(const Model& m) {
  std::vector<FlagView> out;
  for (const Option& o : m.globals) {
    out.push_back({longName(o), !o.placeholder.empty(), firstLine(o.help)});
  }
  return out;
}

// Puts the path "" first, then each command followed by its subcommands. The walk goes two levels
// deep, as the shell walkers do: they extend the path at most once, with the first word after the
// command.
std::vector<PathView> paths(const Model& m) {
  PathView top{.path = ""};
  // The help words become flags of the empty path, without values, so they are offered before a
  // command word and drop out once the path holds one. The command words are not put in
  // top.subcommands; each writer lists them from m.commands.
  for (const Option& o : m.helpWords) top.flags.push_back({longName(o), false, firstLine(o.help)});
  std::vector<PathView> out{top};
  auto add = [&](const Node& n) {
    PathView v{.path = n.path()};
    for (const Flag& f : n.help.flags) {
      v.flags.push_back({f.name, f.takesValue(), firstLine(f.help)});
    }
    for (const Node& s : n.subcommands) {
      // words holds the whole path, so its last entry is the subcommand's own name.
      v.subcommands.push_back(s.words.back());
      v.summaries.push_back(s.help.summary);
    }
    out.push_back(std::move(v));
  };
  for (const Node& c : m.commands) {
    add(c);
    for (const Node& s : c.subcommands) add(s);
  }
  return out;
}

// Bytes of Chinese characters, spaces and capitals fail this test, and so mark where a value list
// begins and ends inside running help text. The bar is left out because valueHint handles it
// itself.
bool valueChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// What may follow a flag: the words of a "a|b|c" list in its help text, else "-d" for a
// directory ("目錄"), "-f" for a file ("路徑", "檔"), else nothing.
std::vector<std::string> valueHint(std::string_view help) {
  // In "狀態：open|closed|all" the first bar follows open: start walks back over those four letters
  // and stops behind "：", end walks forward over letters and bars to the end of the text, and the
  // split gives open, closed and all. A second list further on is not looked at.
  size_t bar = help.find('|');
  if (bar != std::string_view::npos) {
    size_t start = bar;
    while (start > 0 && valueChar(help[start - 1])) --start;
    size_t end = bar;
    while (end < help.size() && (valueChar(help[end]) || help[end] == '|')) ++end;
    std::vector<std::string> words;
    for (std::string& w : split(help.substr(start, end - start), "|")) {
      if (!w.empty()) words.push_back(std::move(w));
    }
    // One word is no choice: "x|" leaves just x, and the text goes on to the directory and file
    // tests.
    if (words.size() > 1) return words;
  }
  // Tested before the file words, so a text that names both a directory and a file is completed as
  // a directory.
  if (help.find("目錄") != std::string_view::npos) return {"-d"};
  if (help.find("路徑") != std::string_view::npos || help.find("檔") != std::string_view::npos) {
    return {"-f"};
  }
  return {};
}

// The shells split this list again at spaces, which works because checkName in model.cpp admits no
// space in command and flag names, and valueChar none in value words.
std::string words(const std::vector<std::string>& ws) { return join(ws, " "); }

// Single-quoted for sh, zsh and fish (fish also wants the backslash escaped).
std::string shQuote(std::string_view s) {
  std::string out = "'";
  // A single-quoted shell string cannot contain a quote, so the string is closed, an escaped quote
  // added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}
// Inside fish single quotes a backslash escapes a quote or another backslash, so both get one in
// front: it's becomes 'it\'s'.
std::string fishQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// "pattern) body ;;" lines of a case statement keyed on "<path> --<flag>", for the flags whose
// values are known; globals keyed on "--<flag>" alone.
struct ValueCase {
  std::string key;
  std::vector<std::string> values;
};
// Collects the flags whose help yields a hint; one without a hint gets no arm and falls to the
// empty default. The path entries come back even with withGlobals set, so a caller that wants the
// global ones filters on the leading dashes.
std::vector<ValueCase> valueCases(const Model& m, bool withGlobals) {
  std::vector<ValueCase> out;
  for (const PathView& p : paths(m)) {
    for (const FlagView& f : p.flags) {
      if (!f.value) continue;
      std::vector<std::string> hint = valueHint(f.help);
      if (!hint.empty()) out.push_back({p.path + " --" + f.name, hint});
    }
  }
  if (withGlobals) {
    for (const FlagView& g : globals(m)) {
      std::vector<std::string> hint = valueHint(g.help);
      if (g.value && !hint.empty()) out.push_back({"--" + g.name, hint});
    }
  }
  return out;
}

std::string header(std::string_view shell) {
  return "# " + std::string(shell) +
         " completion for kivo.\n"
         "# Generated at build time by kivo-docgen from kivo's command table and the flag "
         "listings\n# of its commands: change the program, not this file.\n";
}

}  // namespace

// The lookup functions answer in REPLY instead of printing, which saves a subshell per call. _kivo
// declares REPLY local, and bash's dynamic scoping makes assignments in the functions it calls
// land in that variable. The tables written first hold the data from the model; the raw text at
// the end is fixed and walks the line with them.
std::string bashCompletion(const Model& m) {
  std::vector<PathView> ps = paths(m);
  std::string s = header("bash") + "\n";

  s += "# The command words (\"\"), and the subcommand words of each router.\n";
  s += "_kivo_words() {\n  case $1 in\n";
  std::vector<std::string> cmds;
  for (const Node& c : m.commands) cmds.push_back(c.words.front());
  // Written apart from the loop because the empty path has no subcommands in ps, and the loop
  // skips such paths.
  s += "    '') REPLY=" + shQuote(words(cmds)) + " ;;\n";
  for (const PathView& p : ps) {
    if (!p.subcommands.empty()) {
      s += "    " + shQuote(p.path) + ") REPLY=" + shQuote(words(p.subcommands)) + " ;;\n";
    }
  }
  // The default arm must clear REPLY, which may still hold the answer of an earlier lookup; _kivo
  // would otherwise take the old list for this one.
  s += "    *) REPLY='' ;;\n  esac\n}\n\n";

  s += "# The flags of a command path, and those of them that take a value.\n";
  s += "_kivo_flags() {\n  case $1 in\n";
  // The empty path is in this list too, so the '' arm offers the help words before a command.
  for (const PathView& p : ps) {
    std::vector<std::string> names;
    for (const FlagView& f : p.flags) names.push_back(f.name);
    if (!names.empty())
      s += "    " + shQuote(p.path) + ") REPLY=" + shQuote(words(names)) + " ;;\n";
  }
  s += "    *) REPLY='' ;;\n  esac\n}\n";
  s += "_kivo_valued() {\n  case $1 in\n";
  for (const PathView& p : ps) {
    std::vector<std::string> names;
    for (const FlagView& f : p.flags) {
      if (f.value) names.push_back(f.name);
    }
    if (!names.empty())
      s += "    " + shQuote(p.path) + ") REPLY=" + shQuote(words(names)) + " ;;\n";
  }
  s += "    *) REPLY='' ;;\n  esac\n}\n\n";

  std::vector<std::string> gnames;
  for (const FlagView& g : globals(m)) gnames.push_back(g.name);
  s += "# The global options; each takes a value.\n";
  // The walker takes the word after a name in this list as its value unless the option is written
  // with "=", and does not look at FlagView::value. A global option without a value would need
  // separate treatment here and in the zsh and fish scripts.
  s += "_kivo_globals=" + shQuote(words(gnames)) + "\n\n";

  s += "# What a flag's value may be: words, -f (a file) or -d (a directory).\n";
  s += "_kivo_values() {\n  case \"$1 --$2\" in\n";
  for (const ValueCase& c : valueCases(m, false)) {
    // The return makes a command's own flag win over a global option of the same name; without it
    // the second case would run too and overwrite REPLY.
    s += "    " + shQuote(c.key) + ") REPLY=" + shQuote(words(c.values)) + "; return ;;\n";
  }
  s += "  esac\n  case \"--$2\" in\n";
  for (const ValueCase& c : valueCases(m, true)) {
    // Path keys start with a command word, or with a space for the empty path, so two leading
    // dashes mark a global option.
    if (hasPrefix(c.key, "--")) {
      s += "    " + shQuote(c.key) + ") REPLY=" + shQuote(words(c.values)) + " ;;\n";
    }
  }
  s += "    *) REPLY='' ;;\n  esac\n}\n\n";

  // Words are read from COMP_LINE, so --state=op stays one word where bash, breaking at "=", has
  // just op. Here cur has 10 characters and bash's word 2, so keep is 8 and the candidate
  // --state=open is cut to open; uncut, the flag would be inserted twice. In the walk a global
  // option leaves first set, while a command flag clears it, so no subcommand is expected after a
  // command flag.
  s += R"BASH(# Candidates for a flag's value; $3 is what stands before the value in the word.
_kivo_value() {
  local v
  _kivo_values "$1" "$2"
  case $REPLY in
    -f) COMPREPLY=($(compgen -f -- "$4")); compopt -o filenames 2>/dev/null ;;
    -d) COMPREPLY=($(compgen -d -- "$4")); compopt -o filenames 2>/dev/null ;;
    *) COMPREPLY=($(compgen -W "$REPLY" -- "$4")) ;;
  esac
  for v in "${!COMPREPLY[@]}"; do COMPREPLY[v]=$3${COMPREPLY[v]}; done
}

_kivo() {
  local line=${COMP_LINE:0:COMP_POINT} cur='' REPLY w name i
  local -a words
  read -ra words <<<"$line"
  if [[ $line != *[[:space:]] && ${#words[@]} -gt 1 ]]; then
    cur=${words[-1]}
    unset 'words[-1]'
  fi
  # cmd: the command word; path: the command and its subcommand; first: the next word may be
  # the subcommand; pending: the flag whose value comes next.
  local cmd='' path='' first='' pending=''
  for ((i = 1; i < ${#words[@]}; i++)); do
    w=${words[i]}
    if [[ -n $pending ]]; then pending=''; continue; fi
    if [[ $w == -?* ]]; then
      name=${w#-}; name=${name#-}; name=${name%%=*}
      if [[ $w == --* && " $_kivo_globals " == *" $name "* ]]; then
        [[ $w == *=* ]] || pending=$name
        continue
      fi
      first=''
      _kivo_valued "$path"
      [[ $w != *=* && " $REPLY " == *" $name "* ]] && pending=$name
      continue
    fi
    if [[ -z $cmd ]]; then cmd=$w; path=$w; first=1; continue; fi
    if [[ -n $first ]]; then
      first=''
      _kivo_words "$cmd"
      [[ " $REPLY " == *" $w "* ]] && path="$cmd $w"
    fi
  done

  COMPREPLY=()
  if [[ -n $pending ]]; then
    _kivo_value "$path" "$pending" '' "$cur"
  elif [[ $cur == -*=* ]]; then
    name=${cur%%=*}; name=${name#-}; name=${name#-}
    _kivo_value "$path" "$name" "${cur%%=*}=" "${cur#*=}"
  elif [[ $cur == -* ]]; then
    local list=''
    _kivo_flags "$path"
    for w in $REPLY; do list+=" --$w"; done
    for w in $_kivo_globals; do [[ " $REPLY " == *" $w "* ]] || list+=" --$w"; done
    COMPREPLY=($(compgen -W "$list" -- "$cur"))
  elif [[ -z $cmd || -n $first ]]; then
    _kivo_words "$cmd"
    COMPREPLY=($(compgen -W "$REPLY" -- "$cur"))
  fi
  # bash replaces only its own current word, which ends the line before the cursor but may be
  # shorter than ours (it breaks words at "=" and ":"): drop what it keeps.
  local keep=$((${#cur} - ${#COMP_WORDS[COMP_CWORD]}))
  if ((keep > 0)); then
    for i in "${!COMPREPLY[@]}"; do COMPREPLY[i]=${COMPREPLY[i]:keep}; done
  fi
}

complete -F _kivo kivo
)BASH";
  return s;
}

// Entries have the form word:text, which _describe reads. ${reply%%:*} cuts at the first colon to
// get the words back, so a help text may contain colons but a name may not; checkName sees to that
// for commands and flags.
std::string zshCompletion(const Model& m) {
  std::vector<PathView> ps = paths(m);
  // compinit looks for #compdef on the first line of the file, so the tag goes before the header.
  std::string s = "#compdef kivo\n" + header("zsh") + "\n";

  s += "# The command words (\"\") and the subcommands of each router, with their texts.\n";
  s += "_kivo_words() {\n  case $1 in\n";
  s += "    ('') reply=(\n";
  for (const Node& c : m.commands)
    s += "      " + shQuote(c.words.front() + ":" + c.help.summary) + "\n";
  s += "    ) ;;\n";
  for (const PathView& p : ps) {
    if (p.subcommands.empty()) continue;
    s += "    (" + shQuote(p.path) + ") reply=(\n";
    for (size_t i = 0; i < p.subcommands.size(); ++i) {
      s += "      " + shQuote(p.subcommands[i] + ":" + p.summaries[i]) + "\n";
    }
    s += "    ) ;;\n";
  }
  s += "    (*) reply=() ;;\n  esac\n}\n\n";

  s += "# The flags of a command path with their help texts, and those that take a value.\n";
  s += "_kivo_flags() {\n  case $1 in\n";
  for (const PathView& p : ps) {
    if (p.flags.empty()) continue;
    s += "    (" + shQuote(p.path) + ") reply=(\n";
    for (const FlagView& f : p.flags) s += "      " + shQuote("--" + f.name + ":" + f.help) + "\n";
    s += "    ) ;;\n";
  }
  s += "    (*) reply=() ;;\n  esac\n}\n";
  s += "_kivo_valued() {\n  case $1 in\n";
  for (const PathView& p : ps) {
    std::vector<std::string> names;
    for (const FlagView& f : p.flags) {
      if (f.value) names.push_back(f.name);
    }
    // These names, like the value words further down, go into the array unquoted, one element per
    // word; checkName and valueChar limit them to letters, digits and dashes.
    if (!names.empty()) s += "    (" + shQuote(p.path) + ") reply=(" + words(names) + ") ;;\n";
  }
  s += "    (*) reply=() ;;\n  esac\n}\n";
  s += "# The global options, each taking a value.\n_kivo_globals() {\n  reply=(\n";
  for (const FlagView& g : globals(m)) s += "    " + shQuote("--" + g.name + ":" + g.help) + "\n";
  s += "  )\n}\n\n";

  s += "# What a flag's value may be: words, -f (a file) or -d (a directory).\n";
  s += "_kivo_values() {\n  case \"$1 --$2\" in\n";
  for (const ValueCase& c : valueCases(m, false)) {
    s += "    (" + shQuote(c.key) + ") reply=(" + words(c.values) + "); return ;;\n";
  }
  s += "  esac\n  case \"--$2\" in\n";
  for (const ValueCase& c : valueCases(m, true)) {
    if (hasPrefix(c.key, "--")) {
      s += "    (" + shQuote(c.key) + ") reply=(" + words(c.values) + ") ;;\n";
    }
  }
  s += "    (*) reply=() ;;\n  esac\n}\n\n";

  // words counts from 1 with kivo first, so the walk starts at 2 and stops before CURRENT, the
  // word being completed. An (Ie) subscript gives the position of an exact match, or 0. compset -P
  // '*=' takes --state= out of the part to match, so the values are compared with what follows it.
  // specs starts with the command's own flags and gains a global option if that name is not there
  // yet. The last lines serve both ways of loading: autoloaded, the file must run _kivo itself;
  // sourced, it registers it.
  s += R"ZSH(_kivo_value() {
  local -a reply
  _kivo_values "$1" "$2"
  case $reply[1] in
    (-f) _files ;;
    (-d) _files -/ ;;
    ('') _message "value for --$2" ;;
    (*) compadd -a reply ;;
  esac
}

_kivo() {
  local -a reply gnames specs
  local cmd= path= first= pending= w name i
  _kivo_globals
  gnames=(${${reply%%:*}#--})
  for (( i = 2; i < CURRENT; i++ )); do
    w=$words[i]
    if [[ -n $pending ]]; then pending=; continue; fi
    if [[ $w == -?* ]]; then
      name=${${${w#-}#-}%%=*}
      if [[ $w == --* && ${gnames[(Ie)$name]} -gt 0 ]]; then
        [[ $w == *=* ]] || pending=$name
        continue
      fi
      first=
      _kivo_valued "$path"
      [[ $w != *=* && ${reply[(Ie)$name]} -gt 0 ]] && pending=$name
      continue
    fi
    if [[ -z $cmd ]]; then cmd=$w; path=$w; first=1; continue; fi
    if [[ -n $first ]]; then
      first=
      _kivo_words "$cmd"
      [[ ${${reply%%:*}[(Ie)$w]} -gt 0 ]] && path="$cmd $w"
    fi
  done

  if [[ -n $pending ]]; then
    _kivo_value "$path" "$pending"
  elif [[ $PREFIX == -*=* ]]; then
    name=${${${PREFIX%%=*}#-}#-}
    compset -P '*='
    _kivo_value "$path" "$name"
  elif [[ $PREFIX == -* ]]; then
    _kivo_flags "$path"
    specs=($reply)
    _kivo_globals
    for w in $reply; do
      [[ ${specs[(I)${w%%:*}:*]} -gt 0 ]] || specs+=($w)
    done
    _describe -t options 'kivo option' specs
  elif [[ -z $cmd || -n $first ]]; then
    _kivo_words "$cmd"
    (( $#reply )) && _describe -t commands 'kivo command' reply
  fi
}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _kivo "$@"
else
  compdef _kivo kivo
fi
)ZSH";
  return s;
}

// Fish gets no function that produces the candidates: commands, subcommands and flags are
// registered one by one with complete, and the conditions on them run __kivo_state on the current
// line. Just the lists which that walk needs are written out first.
std::string fishCompletion(const Model& m) {
  std::vector<PathView> ps = paths(m);
  std::string s = header("fish") + "\n";

  std::vector<std::string> gnames;
  for (const FlagView& g : globals(m)) gnames.push_back(g.name);
  // Unquoted, the names become separate list elements, which contains needs to find one of them.
  s += "set -g __kivo_globals " + words(gnames) + "\n\n";

  s += "# The subcommands of a router.\nfunction __kivo_subcommands\n    switch $argv[1]\n";
  for (const PathView& p : ps) {
    if (!p.subcommands.empty()) {
      // echo prints the words on one line, and fish splits command output at newlines, not spaces;
      // __kivo_state therefore passes it through string split ' '.
      s +=
          "        case " + fishQuote(p.path) + "\n            echo " + words(p.subcommands) + "\n";
    }
  }
  s += "    end\nend\n\n";
  s += "# The flags of a command path that take a value.\nfunction __kivo_valued\n"
       "    switch $argv[1]\n";
  for (const PathView& p : ps) {
    std::vector<std::string> names;
    for (const FlagView& f : p.flags) {
      if (f.value) names.push_back(f.name);
    }
    if (!names.empty()) {
      s += "        case " + fishQuote(p.path) + "\n            echo " + words(names) + "\n";
    }
  }
  s += "    end\nend\n\n";

  // __kivo_state prints the path on its first line, empty before a command, and first on a second
  // line when a subcommand may follow; the conditions read them as state[1] and state[2].
  // commandline -opc leaves out the token under the cursor, and kivo itself is erased. The closing
  // complete -f turns file names off for kivo, so a flag that takes a file has to turn them on
  // again.
  s +=
      R"FISH(# The command path of the words before the cursor, then "first" when the next word may be
# the router's subcommand.
function __kivo_state
    set -l words (commandline -opc)
    set -e words[1]
    set -l cmd
    set -l path
    set -l first 0
    set -l pending 0
    for w in $words
        if test $pending = 1
            set pending 0
            continue
        end
        if string match -q -- '-?*' $w
            set -l name (string replace -r -- '^--?' '' $w | string replace -r -- '=.*' '')
            if string match -q -- '--*' $w; and contains -- $name $__kivo_globals
                string match -q -- '*=*' $w; or set pending 1
                continue
            end
            set first 0
            if not string match -q -- '*=*' $w; and contains -- $name (string split ' ' -- (__kivo_valued "$path"))
                set pending 1
            end
            continue
        end
        if test -z "$cmd"
            set cmd $w
            set path $w
            set first 1
            continue
        end
        if test $first = 1
            set first 0
            if contains -- $w (string split ' ' -- (__kivo_subcommands $cmd))
                set path "$cmd $w"
            end
        end
    end
    echo $path
    test $first = 1; and echo first
end

function __kivo_at
    set -l state (__kivo_state)
    test "$state[1]" = "$argv[1]"
end

function __kivo_subcommand_of
    set -l state (__kivo_state)
    test "$state[1]" = "$argv[1]"; and test "$state[2]" = first
end

complete -c kivo -f
)FISH";

  auto flagLine = [&](const std::string& cond, const FlagView& f) {
    std::string line = "complete -c kivo";
    // An empty condition, used for the global options, leaves out -n, so they are offered at any
    // place.
    if (!cond.empty()) line += " -n " + fishQuote(cond);
    line += " -l " + f.name;
    if (f.value) {
      std::vector<std::string> hint = valueHint(f.help);
      if (hint == std::vector<std::string>{"-f"}) {
        // -r demands a value, and -F brings file names back against the general complete -c kivo
        // -f.
        line += " -r -F";
      } else if (hint == std::vector<std::string>{"-d"}) {
        line += " -x -a '(__fish_complete_directories)'";
      } else {
        // -x demands a value and offers no files. The list open|closed|all adds -a 'open closed
        // all'; without a hint nothing is suggested.
        line += " -x";
        if (!hint.empty()) line += " -a " + fishQuote(words(hint));
      }
    }
    return line + " -d " + fishQuote(f.help) + "\n";
  };

  s += "\n# The global options, anywhere on the line.\n";
  for (const FlagView& g : globals(m)) s += flagLine("", g);
  s += "\n# The command words, and the help and version words in front of them.\n";
  for (const Node& c : m.commands) {
    // The condition holds while the path is empty. Global options and their values leave it empty,
    // so command words are still offered after them.
    s += "complete -c kivo -n '__kivo_at \"\"' -a " + c.words.front() + " -d " +
         fishQuote(c.help.summary) + "\n";
  }
  for (const PathView& p : ps) {
    if (!p.subcommands.empty()) {
      s += "\n# " + p.path + "\n";
      for (size_t i = 0; i < p.subcommands.size(); ++i) {
        // Two layers of quoting: shQuote wraps the path, then fishQuote the whole condition,
        // giving '__kivo_subcommand_of \'repo\'' for a router repo. shQuote serves for fish here
        // because a checked path has no quote or backslash.
        s += "complete -c kivo -n " + fishQuote("__kivo_subcommand_of " + shQuote(p.path)) +
             " -a " + p.subcommands[i] + " -d " + fishQuote(p.summaries[i]) + "\n";
      }
    } else if (!p.flags.empty()) {
      s += "\n# " + (p.path.empty() ? std::string("(before the command)") : p.path) + "\n";
    }
    for (const FlagView& f : p.flags) {
      // The path must match exactly, so a router's own flags are not offered after one of its
      // subcommands, nor the help words after a command.
      s += flagLine("__kivo_at " + shQuote(p.path), f);
    }
  }
  return s;
}

}  // namespace kivo::docgen
