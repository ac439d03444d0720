#!/usr/bin/env bash
# Checks that every channel name the pages pass literally to invoke() or send() in web/src is
# one the native side answers: an invoke name of the channel table, or a one-way name handled
# in place or forwarded (by name or prefix). Names the page bridge answers itself are left out.
# Exits 77 (skipped) while web/src holds no page sources.
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
web="$root/web/src"
table="$root/src/ipc/channel_table.cpp"
one_way="$root/src/ipc/one_way_channels.cpp"

# (find -print -quit rather than a pipe into grep -q: grep leaving early makes find fail under
# pipefail once there are many sources, which would skip the check.)
if [[ ! -d "$web" ]] || [[ -z "$(find "$web" -type f \( -name '*.js' -o -name '*.ts' -o -name '*.vue' -o -name '*.mjs' \) -print -quit)" ]]; then
  echo "skipped: no page sources in web/src"
  exit 77
fi
for file in "$table" "$one_way"; do
  [[ -f "$file" ]] || { echo "missing $file" >&2; exit 1; }
done

python3 - "$web" "$table" "$one_way" <<'PY'
import pathlib, re, sys

web, table, one_way = sys.argv[1:4]
bridge_invoke = {"check-for-update", "select-files", "select-directory", "video:get-meta"}
bridge_send = {"menu-update-recent-transfers", "check-for-updates", "download-update", "install-update"}

invoke_names = set(re.findall(r'^\s*\{"([^"]+)",', pathlib.Path(table).read_text(), re.M))
source = pathlib.Path(one_way).read_text()
in_place = set(re.findall(r'InPlaceChannel\{"([^"]+)"', source))
forwarded = set(re.findall(r'"([^"]+)"', source[source.index("kForwardedNames"):source.index("kAwaitedPrefixes")]))
prefixes = set(re.findall(r'"([^"]+-)"', source[source.index("kAwaitedPrefixes"):source.index("}  // namespace\n")]))

call = re.compile(r'\b(invoke|send)\(\s*(?:\'([^\']*)\'|"([^"]*)"|`([^`$]*)(\$\{)?)')
problems = []
count = 0
for path in sorted(pathlib.Path(web).rglob("*")):
    if path.suffix not in {".js", ".ts", ".vue", ".mjs"} or not path.is_file():
        continue
    for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        for match in call.finditer(line):
            kind = match.group(1)
            name = match.group(2) or match.group(3) or match.group(4) or ""
            templated = match.group(5) is not None
            if not name:
                continue
            count += 1
            where = f"{path.relative_to(web)}:{number}"
            if kind == "invoke":
                if name in bridge_invoke or name in invoke_names:
                    continue
                problems.append(f"{where}: invoke of unknown channel {name!r}")
            else:
                if name in bridge_send or name in in_place or name in forwarded:
                    continue
                if any(name.startswith(p) for p in prefixes):
                    continue
                if templated and any(p.startswith(name) or name.startswith(p) for p in prefixes):
                    continue
                problems.append(f"{where}: send of unknown channel {name!r}")
for problem in problems:
    print(problem)
print(f"{count} channel names checked, {len(problems)} unknown")
sys.exit(1 if problems else 0)
PY
