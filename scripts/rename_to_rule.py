#!/usr/bin/env python3
"""The steps of scripts/rename-to-rule that read clang-tidy's and clang-rename's output.

  map LOG FIXES      the renames clang-tidy makes: kind, old name, new name (tab-separated)
  apply FIXES...     applies the exported replacements, each once
  refused FIXES UNITS
                     the names it refuses because the new one would be a keyword: file, line,
                     column, kind, old name, a unit that reads it
  pairs REFUSED CLANG_RENAME DB OUT
                     renames those by the table: in OUT clang-rename's fixes for the ones
                     declared in a source file and its input (pairs.yaml) for the others;
                     prints their map lines
  macros MAP         rewrites the renamed names in the bodies of #define lines
  leftover LOG MAP   renames, within its own file, a member declared in a source file that
                     clang-tidy flagged with no fix; prints their map lines
  count MAP          the number of names renamed by kind
"""
import collections
import glob
import os
import re
import subprocess
import sys

import yaml

# A new name the rule would spell as a keyword, and the one it gets instead.
KEYWORD_NAMES = {
    "Default": "isDefault",  # a login or a record marked as the default one
    "Private": "isPrivate",  # a repository's flag
    "Bool": "boolean",  # a flag set's and the stand-in's readers of a boolean
    "Int": "integer",
    "New": "create",  # the client's factory
    "do_": "doRequest",  # the client's one request routine
    "signed_": "hasSign",
    # ... or a macro of the C library.
    "Stdin": "readStdin",  # the factory's reader of standard input
    "Unix": "unixSeconds",  # the stand-in's reading of a time stamp
}

# A local or a parameter whose name a renamed function or member takes in its scope (`auto rows =
# Rows()`, where `rows` would then hide the function) is renamed first, to the name here; one not
# in the table gets its name with "Here" (a clash is reported in the run's log).
LOCAL_NAMES = {
    "rows": "tableRows",
    "fields": "fieldList",
    "page": "pageItems",
    "lines": "lineList",
    "out": "rendered",
    "orgs": "orgNames",
    "search": "useSearch",
    "log": "logLines",
    "org": "orgFound",
    "team": "teamFound",
    "repo": "repoFound",
    "client": "source",
    "args": "argList",
    "body": "bodyText",
    "items": "itemList",
    "issue": "issueFound",
    "review": "reviewFound",
    "lastComment": "newest",
    "asksATeam": "teamAsked",
    "perPath": "counts",
}

# A name whose spelling by the rule is another declaration's (a member and a method, two
# functions, in case only), by the file that declares it: the name it gets instead.
RULE_NAMES = {
    ("src/gitea/curl_library.hpp", "OpenSocket"): "openCloseOnExecSocket",  # the engine's openSocket
    ("testing/fakegitea/model.hpp", "UpdatedAt"): "updatedOrSubmittedAt",  # the member updatedAt
    ("src/workflow/judge.hpp", "TeamsAsked"): "askedTeamIDs",  # the scanner's teamsAsked
}

# A data member already by the rule that a renamed method would meet (by its file): its new name.
MEMBER_NAMES = {
    ("tests/workflow/fake_source.hpp", "currentUser"): "userName",  # its CurrentUser()
}

# Uses no tool follows (a member called in a concept's requires-expression), by file: the names
# renamed there by the map.
UNFOLLOWED = {
    "src/base/json_write.hpp": ["MarshalJSON"],
    "cmake/build_commit.cmake": ["BuildCommit"],  # writes the source that defines it
}

WARNING = re.compile(r"^(?P<file>[^:\s]+):(?P<line>\d+):(?P<col>\d+): (?:warning|error): "
                     r"invalid case style for (?P<kind>[a-z ]+) '(?P<name>[^']+)'(?P<rest>.*)$")


def warnings(log):
    seen = set()
    for line in open(log, errors="replace"):
        m = WARNING.match(line.rstrip("\n"))
        if m and (m["file"], m["line"], m["col"]) not in seen:
            seen.add((m["file"], m["line"], m["col"]))
            yield m


def cmd_map(log, fixes):
    # The new spelling of each declaration, from the replacement at the place the warning names.
    kinds = {}
    for m in warnings(log):
        if "cannot be fixed" not in m["rest"]:
            kinds[m["name"], m["kind"]] = True
    out = set()
    for path in glob.glob(f"{fixes}/*.yaml"):
        doc = yaml.safe_load(open(path)) or {}
        for d in doc.get("Diagnostics", []):
            msg = d.get("DiagnosticMessage", {})
            m = re.match(r"invalid case style for ([a-z ]+) '([^']+)'", msg.get("Message", ""))
            if not m:
                continue
            for r in msg.get("Replacements", []):
                if r["FilePath"] == msg["FilePath"] and r["Offset"] == msg["FileOffset"]:
                    out.add((m[1], m[2], r["ReplacementText"]))
    for kind, old, new in sorted(out):
        print(f"{kind}\t{old}\t{new}")


def cmd_choose(fixes):
    # The table's names in place of the rule's, in every unit's fixes.
    root = os.getcwd() + "/"
    for path in sorted(glob.glob(f"{fixes}/*.yaml")):
        doc = yaml.safe_load(open(path)) or {}
        changed = False
        for d in doc.get("Diagnostics", []):
            msg = d.get("DiagnosticMessage", {})
            m = re.match(r"invalid case style for [a-z ]+ '([^']+)'", msg.get("Message", ""))
            file = msg.get("FilePath", "")
            if not m or not file.startswith(root) or (file[len(root):], m[1]) not in RULE_NAMES:
                continue
            for r in msg.get("Replacements", []):
                r["ReplacementText"] = RULE_NAMES[file[len(root):], m[1]]
                changed = True
        if changed:
            yaml.safe_dump(doc, open(path, "w"))


def cmd_apply(*dirs):
    # Every translation unit proposes the renames of the headers it reads; the same rename comes
    # from many. A replacement is kept only where the text it replaces is the name its warning
    # names: in an instantiated template clang-tidy also proposes the record a dependent name
    # stood for there, which must not win. With --notes first, the fixes clang-tidy attaches to
    # a diagnostic's notes are taken too (a declaration's parameter names that follow its
    # definition's come that way).
    notes = bool(dirs) and dirs[0] == "--notes"
    if notes:
        dirs = dirs[1:]
    edits = collections.defaultdict(dict)  # file -> (offset, length) -> text
    clashes = 0
    for d in dirs:
        for path in sorted(glob.glob(f"{d}/*.yaml")):
            doc = yaml.safe_load(open(path))
            if not isinstance(doc, dict):
                continue  # clang-rename's input beside its fixes
            rows = [(None, r) for r in doc.get("Replacements", [])]
            for diag in doc.get("Diagnostics", []):
                msg = diag.get("DiagnosticMessage", {})
                m = re.match(r"invalid case style for [a-z ]+ '([^']+)'", msg.get("Message", ""))
                rows += [(m[1] if m else None, r) for r in msg.get("Replacements", [])]
                if notes:
                    rows += [(None, r) for note in diag.get("Notes", []) or []
                             for r in note.get("Replacements", []) or []]
            for old, r in rows:
                edits[r["FilePath"]].setdefault((r["Offset"], r["Length"]), {})[r["ReplacementText"]] = old
    for path, spans in edits.items():
        data = open(path, "rb").read()
        chosen = []
        for (off, length), texts in spans.items():
            here = data[off:off + length].decode()
            fit = {t for t, old in texts.items() if old is None or old == here}
            if not fit:
                continue
            if len(fit) > 1:
                clashes += 1
                print(f"rename-to-rule: {path} at {off}: '{here}' has the renames {sorted(texts)}",
                      file=sys.stderr)
                continue
            chosen.append((off, length, fit.pop()))
        chosen.sort(reverse=True)
        end = len(data) + 1
        for off, length, text in chosen:
            if off + length > end:
                clashes += 1
                print(f"rename-to-rule: {path} at {off}: overlapping renames", file=sys.stderr)
                continue
            data = data[:off] + text.encode() + data[off + length:]
            end = off
        open(path, "wb").write(data)
    if clashes:
        sys.exit(1)


def load_map(map_path):
    news = collections.defaultdict(set)
    for row in open(map_path):
        _, old, new = row.rstrip("\n").split("\t")
        news[old].add(new)
    return {old: next(iter(n)) for old, n in news.items() if len(n) == 1}, news


def cmd_errors(fixes, map_path):
    # The uses the check could not follow break the build where the old name is still spelled:
    # the compiler's own "did you mean" correction is taken when it is one of the renames, and
    # a member it cannot find is renamed by the map at the place it names.
    unique, news = load_map(map_path)
    unique = {o: n for o, n in unique.items() if o != n}
    root = os.getcwd() + "/"
    texts = {}
    edits = collections.defaultdict(dict)
    for path in sorted(glob.glob(f"{fixes}/*.yaml")):
        doc = yaml.safe_load(open(path)) or {}
        for diag in doc.get("Diagnostics", []):
            if diag.get("DiagnosticName") != "clang-diagnostic-error":
                continue
            msg = diag["DiagnosticMessage"]
            m = re.search(r"'([A-Za-z_]\w*)'; did you mean '([^']*)'", msg["Message"])
            if m and m[2] in news.get(m[1], ()):
                for r in msg.get("Replacements", []):
                    if r["ReplacementText"] in news.get(m[1], ()) or r["ReplacementText"].endswith(m[2]):
                        edits[r["FilePath"]][r["Offset"], r["Length"]] = r["ReplacementText"]
                if msg.get("FilePath"):
                    at = token_at(msg["FilePath"], msg["FileOffset"], m[1], texts)
                    if at is not None:
                        edits[msg["FilePath"]][at, len(m[1])] = m[2]
                continue
            m = re.match(r"no member named '([A-Za-z_]\w*)' in '[^']*'; did you mean '(\w+)'", msg["Message"])
            if m and m[2] in news.get(m[1], ()) and msg.get("FilePath"):
                at = token_at(msg["FilePath"], msg["FileOffset"], m[1], texts)
                if at is not None:
                    edits[msg["FilePath"]][at, len(m[1])] = m[2]
                continue
            m = re.match(r"no member named '([A-Za-z_]\w*)' in", msg["Message"])
            if m and m[1] in unique and msg.get("FilePath"):
                # The place named may be the start of a qualified name (&Review::Team).
                at = token_at(msg["FilePath"], msg["FileOffset"], m[1], texts)
                if at is not None:
                    edits[msg["FilePath"]][at, len(m[1])] = unique[m[1]]
                continue
            path, off = msg.get("FilePath"), msg.get("FileOffset")
            if not path or not path.startswith(root):
                continue
            if path not in texts:
                texts[path] = open(path, "rb").read()
            data = texts[path]
            if "override" in msg["Message"] or "does not override" in msg["Message"]:
                # An override that kept the old name of the function it overrode: the last
                # renamed name before a parenthesis in the declaration, up to the place named.
                start = max(data.rfind(c, 0, off) for c in (b";", b"{", b"}")) + 1
                names = [n for n in re.finditer(rb"([A-Za-z_]\w*)\s*\(", data[start:off])
                         if n[1].decode() in unique]
                if names:
                    n = names[-1]
                    edits[path][start + n.start(1), len(n[1])] = unique[n[1].decode()]
                continue
            # Any other error at an old name: the old name was a use the check did not follow.
            t = re.match(rb"[A-Za-z_]\w*", data[off:off + 200])
            if t and t[0].decode() in unique and (off == 0 or not re.match(rb"\w", data[off - 1:off])):
                edits[path][off, len(t[0])] = unique[t[0].decode()]
    changed = 0
    for path, spans in edits.items():
        data = open(path, "rb").read()
        for (off, length), text in sorted(spans.items(), reverse=True):
            if (re.fullmatch(rb"[A-Za-z_]\w*", data[off:off + length])
                    and not re.match(rb"\w", data[off + length:off + length + 1])
                    and not (off > 0 and re.match(rb"\w", data[off - 1:off]))):
                data = data[:off] + text.encode() + data[off + length:]
                changed += 1
        open(path, "wb").write(data)
    print(changed)


def token_at(path, off, name, texts):
    # The offset of the identifier name at off or after it on the same line, if any.
    if path not in texts:
        texts[path] = open(path, "rb").read()
    data = texts[path]
    end = data.find(b"\n", off)
    m = re.compile(rb"(?<![\w])" + re.escape(name.encode()) + rb"(?!\w)").search(
        data, off, len(data) if end < 0 else end)
    return m.start() if m else None


def cmd_refused(fixes, units):
    # From each unit's own log, so that the unit that reads the declaration is known.
    names = open(units).read().split()
    seen = set()
    for n, unit in enumerate(names, 1):
        if not os.path.exists(f"{fixes}/{n}.yaml.log"):
            continue  # a unit left out
        for m in warnings(f"{fixes}/{n}.yaml.log"):
            if "would conflict with a" in m["rest"] and (m["file"], m["line"]) not in seen:
                seen.add((m["file"], m["line"]))
                print("\t".join([m["file"], m["line"], m["col"], m["kind"], m["name"], unit]))


def offset_of(path, line, col):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    return sum(len(l) + 1 for l in lines[: line - 1]) + col - 1


def declared_name(clang_check, db, unit, path, line, col, name):
    # The qualified name of the declaration at path:line:col, from the AST of a unit that reads it.
    dump = subprocess.run([clang_check, "-p", db, unit, "--ast-dump", f"--ast-dump-filter={name}"],
                          capture_output=True, text=True).stdout.split("\n")
    for i, head in enumerate(dump[:-1]):
        m = re.match(r"Dumping (.+):$", head)
        if not m or not m[1].endswith("::" + name):
            continue
        loc = re.search(r"<([^:>]+):(\d+):\d+[^>]*> (?:(col):(\d+)|line:(\d+):(\d+)|([^: ]+):(\d+):(\d+))",
                        dump[i + 1])
        if not loc or loc[1] != path:
            continue
        if loc[3]:
            at = (int(loc[2]), int(loc[4]))
        elif loc[5]:
            at = (int(loc[5]), int(loc[6]))
        else:
            at = (int(loc[8]), int(loc[9])) if loc[7] == path else None
        if at == (line, col):
            return m[1]
    return None


def cmd_pairs(refused, clang_rename, db, out):
    # A name declared in a source file is renamed in that file by its place; one declared in a
    # header by its qualified name, in every unit (the shell's part).
    clang_check = clang_rename.replace("clang-rename", "clang-check")
    pairs = {}
    for n, row in enumerate(open(refused)):
        path, line, col, kind, old, unit = row.rstrip("\n").split("\t")
        if old not in KEYWORD_NAMES:
            print(f"rename-to-rule: no new name for {kind} '{old}' ({path}:{line})",
                  file=sys.stderr)
            continue
        new = KEYWORD_NAMES[old]
        if path.endswith(".cpp"):
            subprocess.run([clang_rename, "-p", db, f"--offset={offset_of(path, int(line), int(col))}",
                            f"--new-name={new}", f"--export-fixes={out}/at{n}.yaml", path],
                           check=True, capture_output=True)
            print(f"keyword\t{old}\t{new}")
            continue
        q = declared_name(clang_check, db, unit, path, int(line), int(col), old)
        if q is None or "(anonymous" in q:
            print(f"rename-to-rule: no qualified name for {kind} '{old}' at {path}:{line}:{col}",
                  file=sys.stderr)
            sys.exit(1)
        pairs[q] = new
        print(f"keyword\t{old}\t{new}")
    yaml.safe_dump([{"QualifiedName": q, "NewName": n} for q, n in sorted(pairs.items())],
                   open(f"{out}/pairs.yaml", "w"), explicit_start=True)


def masked(text):
    # The text with comments and string and character literals blanked, offsets kept.
    out = list(text)
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            j = n if j < 0 else j + len(delim) + 2
        elif c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j += 1
        else:
            i += 1
            continue
        for k in range(i, min(j, n)):
            if out[k] != "\n":
                out[k] = " "
        i = j
    return "".join(out)


def scope(text, off, parameter):
    # Where a name declared at off is seen: to its block's closing brace, or for a parameter its
    # function's body (not its initializers: `client(std::move(client))` names the member);
    # conservative (a loop's variable runs to its block's end).
    depth, paren, start = 0, 0, None if parameter else off
    for i in range(off, len(text)):
        c = text[i]
        if start is None:
            if c == "(":
                paren += 1
            elif c == ")":
                paren -= 1
            elif c == ";" and paren < 0:
                return off, off
            elif c == "{" and paren < 0 and depth == 0:
                # A body, unless the brace opens a member's initializer (`m{x}`).
                j = i - 1
                while j > 0 and text[j].isspace():
                    j -= 1
                if text[j] == ")" or text[j].isalpha() and text[j - 5:j + 1].endswith(("const", "override", "noexcept", "mutable", "final")):
                    start, depth = i, 1
                else:
                    depth = 1
            elif c == "}" and depth:
                depth -= 1
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth < 0 or (parameter and depth == 0):
                return start, i
    return (off if start is None else start), len(text)


def cmd_shadows(rule_fixes, local_fixes, out):
    # Where the rule renames a name (from the first pass's replacements): file -> offset -> new.
    uses = collections.defaultdict(dict)
    for path in glob.glob(f"{rule_fixes}/*.yaml"):
        doc = yaml.safe_load(open(path)) or {}
        for d in doc.get("Diagnostics", []):
            msg = d.get("DiagnosticMessage", {})
            m = re.match(r"invalid case style for ([a-z ]+) '([^']+)'", msg.get("Message", ""))
            if not m or "local" in m[1] or "parameter" in m[1]:
                continue
            for r in msg.get("Replacements", []):
                if r["ReplacementText"] != m[2]:
                    uses[r["FilePath"]][r["Offset"]] = r["ReplacementText"]
    news = {n for spans in uses.values() for n in spans.values()}
    root = os.getcwd() + "/"
    texts, chosen = {}, {}
    for path in sorted(glob.glob(f"{local_fixes}/*.yaml")):
        doc = yaml.safe_load(open(path)) or {}
        for d in doc.get("Diagnostics", []):
            msg = d.get("DiagnosticMessage", {})
            m = re.match(r"invalid case style for ([a-z ]+) '([^']+)'", msg.get("Message", ""))
            if not m or not msg.get("FilePath"):
                continue
            file, off = msg["FilePath"], msg["FileOffset"]
            if (file, off) in chosen:
                # A header's name: each unit that reads it gives the uses it sees.
                chosen[file, off][2].extend(msg.get("Replacements", []))
                continue
            if "member" in m[1]:
                key = (file[len(root):], m[2])
                if file.startswith(root) and key in MEMBER_NAMES:
                    chosen[file, off] = (m[2], MEMBER_NAMES[key], msg.get("Replacements", []))
                    print(f"rename-to-rule: {file}: the {m[1]} '{m[2]}' becomes '{MEMBER_NAMES[key]}'",
                          file=sys.stderr)
                continue
            if m[2] not in news:
                continue
            if file not in texts:
                raw = open(file, "rb").read().decode("latin-1")  # a byte a character
                texts[file] = (raw, masked(raw))
            raw, text = texts[file]
            begin, end = scope(text, off, "parameter" in m[1])
            # A use the rule renames to this name, in the scope and not after `.`, `->` or `::`.
            hit = [o for o, n in uses.get(file, {}).items()
                   if n == m[2] and begin <= o < end and o != off and raw[o - 1] not in ".>:"]
            if not hit:
                continue
            for new in (LOCAL_NAMES.get(m[2], m[2] + "Here"), m[2] + "Here", m[2] + "Local"):
                if not re.search(r"\b" + re.escape(new) + r"\b", text):
                    break
            else:
                print(f"rename-to-rule: {file}: no free name for '{m[2]}'", file=sys.stderr)
                sys.exit(1)
            chosen[file, off] = (m[2], new, msg.get("Replacements", []))
            print(f"rename-to-rule: {file}: the {m[1]} '{m[2]}' becomes '{new}'", file=sys.stderr)
    reps = []
    for (_, _), (old, new, rs) in sorted(chosen.items()):
        reps += [{"FilePath": r["FilePath"], "Offset": r["Offset"], "Length": r["Length"],
                  "ReplacementText": new} for r in rs]
    yaml.safe_dump({"Replacements": reps}, open(f"{out}/shadows.yaml", "w"))
    print(len(chosen))


def cmd_gcc_commands(db, logs):
    # The g++ commands of the units built with -Wshadow (kivo_strict_warnings), syntax only.
    import json
    import shlex
    for n, e in enumerate(json.load(open(db))):
        args = e.get("arguments") or shlex.split(e["command"])
        if "-Wshadow" not in args:
            continue
        out, skip = [], False
        for a in args:
            if skip:
                skip = False
                continue
            if a == "-o":
                skip = True
                continue
            out.append(a)
        out.insert(1, "-fsyntax-only")
        print(f"cd {shlex.quote(e['directory'])} && {shlex.join(out)} >{logs}/{n}.log 2>&1 || true")


SHADOW = re.compile(r"^(?P<file>[^:\s]+):(?P<line>\d+):(?P<col>\d+): (?:warning|error): declaration of "
                    r"['\u2018](?:[^'\u2019]*\s)?(?P<name>\w+)['\u2019] shadows a (?P<what>[a-z ]+)")


def cmd_gcc_shadows(logs, local_fixes, out):
    # A local or parameter g++ finds shadowing a member (the member renamed to its name): renamed
    # as LOCAL_NAMES says, else with "Value", from the pass that flags every local and parameter.
    at = {}
    for path in glob.glob(f"{logs}/*.log"):
        for line in open(path, errors="replace"):
            m = SHADOW.match(line.strip())
            if m:
                f = os.path.realpath(m["file"])
                at[f, int(m["line"]), int(m["col"])] = m["name"]
    lines = {}
    chosen = {}
    for path in sorted(glob.glob(f"{local_fixes}/*.yaml")):
        doc = yaml.safe_load(open(path)) or {}
        for d in doc.get("Diagnostics", []):
            msg = d.get("DiagnosticMessage", {})
            m = re.match(r"invalid case style for ([a-z ]+) '([^']+)'", msg.get("Message", ""))
            if not m or not msg.get("FilePath"):
                continue
            file, off = msg["FilePath"], msg["FileOffset"]
            if file not in lines:
                data = open(file, "rb").read()
                lines[file] = (data, [0] + [i + 1 for i, c in enumerate(data) if c == 10])
            data, starts = lines[file]
            import bisect
            ln = bisect.bisect_right(starts, off)
            col = off - starts[ln - 1] + 1
            if (file, off) in chosen:
                chosen[file, off][1].extend(msg.get("Replacements", []))
                continue
            if (file, ln, col) not in at:
                continue
            text = masked(data.decode("latin-1"))
            for new in (LOCAL_NAMES.get(m[2], m[2] + "Value"), m[2] + "Value", m[2] + "Here"):
                if not re.search(r"\b" + re.escape(new) + r"\b", text):
                    break
            chosen[file, off] = (new, msg.get("Replacements", []))
            print(f"rename-to-rule: {file}:{ln}: the {m[1]} '{m[2]}' (g++: shadows a member) becomes '{new}'",
                  file=sys.stderr)
    reps = []
    for _, (new, rs) in sorted(chosen.items()):
        reps += [{"FilePath": r["FilePath"], "Offset": r["Offset"], "Length": r["Length"],
                  "ReplacementText": new} for r in rs]
    yaml.safe_dump({"Replacements": reps}, open(f"{out}/gcc-shadows.yaml", "w"))
    print(len(chosen))


def cmd_macros(map_path):
    news = collections.defaultdict(set)
    for row in open(map_path):
        _, old, new = row.rstrip("\n").split("\t")
        news[old].add(new)
    renames = {old: next(iter(n)) for old, n in news.items() if len(n) == 1}
    files = subprocess.run(["git", "ls-files", "*.cpp", "*.hpp"], capture_output=True,
                           text=True, check=True).stdout.split()
    word = re.compile(r"(?<![\w.>])([A-Za-z_]\w*)\b")
    for path, names in UNFOLLOWED.items():
        if os.path.exists(path):
            text = open(path).read()
            for n in names:
                if n in renames:
                    text = re.sub(r"\b" + n + r"\b", renames[n], text)
            open(path, "w").write(text)
    for path in files:
        text = open(path).read()
        lines = text.split("\n")
        changed, inside = False, False
        for i, l in enumerate(lines):
            if inside or l.lstrip().startswith("#define"):
                # The macro's name and its parameters stay; its body's uses follow the map.
                head = ""
                if not inside:
                    m = re.match(r"(\s*#define\s+\w+(\([^)]*\))?)", l)
                    head, l = m[1], l[len(m[1]):]
                body = word.sub(lambda m: renames.get(m[1], m[1]), l)
                new = head + body
                if new != lines[i]:
                    lines[i], changed = new, True
                inside = lines[i].endswith("\\")
        if changed:
            open(path, "w").write("\n".join(lines))


def camel_back(name):
    # The rule's camelBack spelling: words split at case changes, the first lower-case
    # (`ID` -> `id`, `UserName` -> `userName`, `HTMLURL` -> `htmlurl`).
    words = re.findall(r"[A-Z]+(?![a-z])|[A-Z]?[a-z]+|\d+", name)
    if not words or "".join(words) != name:
        return None
    return words[0].lower() + "".join(w[:1].upper() + w[1:].lower() for w in words[1:])


def cmd_leftover(log, map_path):
    # A member of a record declared in a source file, flagged with no fix (clang-tidy offers
    # none for some members read only through a pointer to member in a source file's table): the
    # declaration and every use are in that file, so the name is rewritten there, outside
    # comments and literals, to the map's spelling or the rule's. Anything else left is an error.
    unique, _ = load_map(map_path)
    by_file = collections.defaultdict(dict)
    failed = False
    for m in warnings(log):
        kind, name, file = m["kind"], m["name"], m["file"]
        new = unique.get(name) or camel_back(name)
        if (kind not in ("public member", "member", "class member") or not file.endswith(".cpp")
                or new is None or new == name):
            print(f"rename-to-rule: no fallback for {kind} '{name}' ({file}:{m['line']})",
                  file=sys.stderr)
            failed = True
            continue
        by_file[file][name] = new
    if failed:
        sys.exit(1)
    for file, names in sorted(by_file.items()):
        raw = open(file, "rb").read().decode("latin-1")
        text = masked(raw)
        for old, new in sorted(names.items()):
            if re.search(r"(?<!\w)" + re.escape(new) + r"(?!\w)", text):
                print(f"rename-to-rule: {file}: '{new}' is already spelled there; '{old}' is renamed "
                      "to it all the same (the build checks it)", file=sys.stderr)
        pattern = re.compile(r"(?<!\w)(" + "|".join(map(re.escape, names)) + r")(?!\w)")
        out, last, count = [], 0, 0
        for hit in pattern.finditer(text):
            out.append(raw[last:hit.start()])
            out.append(names[hit[1]])
            last = hit.end()
            count += 1
        out.append(raw[last:])
        open(file, "wb").write("".join(out).encode("latin-1"))
        print(f"rename-to-rule: {file}: {count} uses of {len(names)} members renamed in the file "
              f"({', '.join(sorted(names))})", file=sys.stderr)
        for old, new in sorted(names.items()):
            print(f"public member\t{old}\t{new}")


def cmd_count(map_path):
    by = collections.Counter(row.split("\t")[0] for row in open(map_path))
    total = sum(by.values())
    print("rename-to-rule: " + ", ".join(f"{n} {k}" for k, n in by.most_common())
          + f"; {total} names")


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    {"map": cmd_map, "refused": cmd_refused, "pairs": cmd_pairs, "apply": cmd_apply, "errors": cmd_errors, "shadows": cmd_shadows, "choose": cmd_choose, "gcc-commands": cmd_gcc_commands,
     "gcc-shadows": cmd_gcc_shadows,
     "macros": cmd_macros, "leftover": cmd_leftover, "count": cmd_count}[cmd](*args)
