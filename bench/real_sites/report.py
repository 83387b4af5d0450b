#!/usr/bin/env python3
"""Records the runs of bench/run-real-sites and prints one Markdown table per site.

  report.py record --results FILE --site S --tool LABEL --kind sitegrab|wget|wget2 --run N
                   --root DIR --time FILE --exit N --log FILE --list-out FILE
                   --time-limit S [--mem-limit-mib M]
  report.py table --results FILE --site S --docroot DIR [--examples 5]

Python 3 standard library only: the benchmark runs on a bare Debian 12.
"""

import argparse
import json
import os
import re
import statistics
import sys

# A path component that a link's fragment or an absolute URL leaked into.
SCHEME_IN_NAME = re.compile(r"(?i)(^[a-z][a-z0-9+.-]*:|(https?|ftp|file|mailto|javascript|data|tel):)")
# "sitegrab: 3 pages, 5 files, 1234 bytes, 0 failed requests, ..." - worded by another
# developer, so take "1 failed request" and "2 failed request(s)" as well.
SITEGRAB_FAILED = re.compile(r"(\d+)\s+failed\s+requests?(?:\(s\))?\b")
SITEGRAB_FAILED_WRITES = re.compile(r"(\d+)\s+failed\s+writes?(?:\(s\))?\b")
WGET_FAILED = re.compile(r"\bERROR \d+|\bfailed: ")


def is_junk(name):
    return any("#" in part or SCHEME_IN_NAME.search(part) for part in name.split("/"))


def stored_files(root):
    """Relative paths of the files under root, directories excluded; names as stored."""
    found = []
    if not os.path.isdir(root):
        return found
    for folder, dirs, files in os.walk(root):
        # sitegrab keeps its run state in the mirror's .sitegrab folder: no copied file.
        if folder == root and ".sitegrab" in dirs:
            dirs.remove(".sitegrab")
        rel = os.path.relpath(folder, root)
        for name in files:
            found.append(name if rel == "." else os.path.join(rel, name))
    found.sort()
    return found


def read_time(path):
    """GNU time -f '%e %U %S %M' puts "Command exited with ..." lines before the figures."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = [line.split() for line in f if line.strip()]
        for fields in reversed(lines):
            if len(fields) == 4:
                wall, user, system, rss = fields
                return float(wall), float(user) + float(system), int(rss)
    except (OSError, ValueError):
        pass
    return None, None, None


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def sitegrab_summary_count(text, pattern):
    summary = [line for line in text.splitlines() if line.startswith("sitegrab:")]
    counts = pattern.findall(summary[-1]) if summary else []
    return int(counts[0]) if counts else None


def failed_requests(kind, log_path):
    text = read_text(log_path)
    if kind == "sitegrab":
        return sitegrab_summary_count(text, SITEGRAB_FAILED)
    if kind == "wget":
        # -nv names the URL on the line before its error; robots.txt is wget's own request.
        lines = text.splitlines()
        return sum(1 for i, line in enumerate(lines)
                   if WGET_FAILED.search(line) and not (i and "/robots.txt" in lines[i - 1]))
    if kind == "wget2":
        # --stats-site=csv: ID,ParentID,URL,Status,...
        failed = 0
        for line in text.splitlines()[1:]:
            fields = line.split(",")
            if len(fields) < 4 or fields[2].endswith("/robots.txt"):
                continue
            if not fields[3].isdigit() or not 200 <= int(fields[3]) < 400:
                failed += 1
        return failed
    return None


def run_status(kind, exit_code, wall, rss_kib, log_text, time_limit, mem_limit_mib):
    if kind == "sitegrab" and mem_limit_mib:
        said_so = re.search(r"bad_alloc|cannot allocate memory|out of memory", log_text, re.I)
        near_limit = rss_kib is not None and rss_kib >= 0.8 * mem_limit_mib * 1024
        if said_so or (exit_code >= 128 and exit_code not in (124, 137) and near_limit):
            return "out of memory"
    # timeout(1) answers 124 after its INT ended the tool, 137 after the KILL that follows.
    if exit_code in (124, 137) and (wall is None or wall >= 0.98 * time_limit):
        return "timed out"
    return "ok" if exit_code == 0 else f"exit {exit_code}"


def record(args):
    wall, cpu, rss = read_time(args.time)
    log_text = read_text(args.log)
    files = stored_files(args.root)
    with open(args.list_out, "w", encoding="utf-8", errors="surrogateescape") as f:
        json.dump(files, f)
    entry = {
        "site": args.site, "tool": args.tool, "kind": args.kind, "run": args.run,
        "wall": wall, "cpu": cpu, "rss_kib": rss, "exit": args.exit,
        "status": run_status(args.kind, args.exit, wall, rss, log_text, args.time_limit,
                             args.mem_limit_mib),
        "failed": failed_requests(args.kind, args.log),
        "failed_writes": (sitegrab_summary_count(log_text, SITEGRAB_FAILED_WRITES)
                          if args.kind == "sitegrab" else None),
        "files": len(files), "list": args.list_out,
    }
    with open(args.results, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")
    print(f"  {args.site} run {args.run} {args.tool}: {entry['status']}, {len(files)} files, "
          f"{wall} s, {rss and rss // 1024} MiB", file=sys.stderr)


def median_run(runs):
    """The run whose wall time is the median (the lower middle one for an even count)."""
    ordered = sorted(runs, key=lambda r: (r["wall"] is None, r["wall"] or 0))
    return ordered[(len(ordered) - 1) // 2]


def fmt(value, pattern="{:.2f}"):
    return "n/a" if value is None else pattern.format(value)


def ratio(mine, theirs):
    return "n/a" if mine is None or not theirs else f"{mine / theirs:.2f}"


def examples(names, count):
    if not names:
        return "none"
    shown = ", ".join("`" + n.replace("`", "'") + "`" for n in names[:count])
    return shown + (", ..." if len(names) > count else "")


def status_of(runs, chosen):
    statuses = [r["status"] for r in runs]
    if len(set(statuses)) == 1:
        return chosen["status"]
    counts = {s: statuses.count(s) for s in dict.fromkeys(statuses)}
    return ", ".join(f"{s} x{n}" for s, n in counts.items())


def table(args):
    with open(args.results, encoding="utf-8") as f:
        entries = [json.loads(line) for line in f if line.strip()]
    entries = [e for e in entries if e["site"] == args.site]
    tools = list(dict.fromkeys(e["tool"] for e in entries))
    by_tool = {t: [e for e in entries if e["tool"] == t] for t in tools}
    chosen = {t: median_run(runs) for t, runs in by_tool.items()}

    def load(entry):
        with open(entry["list"], encoding="utf-8", errors="surrogateescape") as f:
            return json.load(f)

    baseline = chosen.get("wget")
    wget_files = set(load(baseline)) if baseline else set()
    on_disk = sum(len(files) for _, _, files in os.walk(args.docroot, followlinks=True))
    runs = len(next(iter(by_tool.values()))) if by_tool else 0

    print(f"### {args.site}: `{args.docroot}` ({on_disk} files on disk), median of {runs} "
          f"run{'s' if runs != 1 else ''}")
    print()
    print("| tool | status | files | in common with wget | share of wget's | only this tool "
          "| only wget | junk names | failed requests | wall s | CPU s | peak RSS MiB "
          "| wall / wget | RSS / wget |")
    print("|---" * 14 + "|")
    notes = []
    for tool in tools:
        entry = chosen[tool]
        files = load(entry)
        mine = set(files)
        common = len(mine & wget_files)
        only_mine = sorted(mine - wget_files)
        only_wget = sorted(wget_files - mine)
        junk = [n for n in files if is_junk(n)]
        failed = fmt(entry["failed"], "{}")
        if entry.get("failed_writes"):
            failed += f" (+{entry['failed_writes']} failed writes)"
        share = f"{100 * common / len(wget_files):.1f}%" if wget_files else "n/a"
        rss_mib = entry["rss_kib"] / 1024 if entry["rss_kib"] is not None else None
        print(f"| {tool} | {status_of(by_tool[tool], entry)} | {len(files)} | {common} | {share} "
              f"| {len(only_mine)} | {len(only_wget)} | {len(junk)} "
              f"| {failed} | {fmt(entry['wall'])} | {fmt(entry['cpu'])} "
              f"| {fmt(rss_mib, '{:.0f}')} "
              f"| {ratio(entry['wall'], baseline and baseline['wall'])} "
              f"| {ratio(entry['rss_kib'], baseline and baseline['rss_kib'])} |")
        if tool != "wget":
            notes.append(f"- {tool}: only it ({len(only_mine)}): {examples(only_mine, args.examples)}; "
                         f"only wget ({len(only_wget)}): {examples(only_wget, args.examples)}")
        if junk:
            notes.append(f"- {tool}: junk names ({len(junk)}): {examples(junk, args.examples)}")
    print()
    for line in notes:
        print(line)
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    rec = commands.add_parser("record")
    for name in ("results", "site", "tool", "root", "time", "log", "list-out"):
        rec.add_argument("--" + name, required=True)
    rec.add_argument("--kind", required=True, choices=("sitegrab", "wget", "wget2"))
    rec.add_argument("--run", type=int, required=True)
    rec.add_argument("--exit", type=int, required=True)
    rec.add_argument("--time-limit", type=float, required=True)
    rec.add_argument("--mem-limit-mib", type=int, default=0)
    tab = commands.add_parser("table")
    tab.add_argument("--results", required=True)
    tab.add_argument("--site", required=True)
    tab.add_argument("--docroot", required=True)
    tab.add_argument("--examples", type=int, default=5)
    args = parser.parse_args()
    record(args) if args.command == "record" else table(args)


if __name__ == "__main__":
    main()
