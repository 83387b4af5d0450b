#!/usr/bin/env python3
"""Runs a command and measures it with every process it starts (a browser's too).

  tree_usage.py OUT -- CMD...

Writes "WALL PEAK_RSS_KIB PEAK_PSS_KIB STATUS" to OUT: the wall time in seconds, and the peak over
time of the sum of the resident (and proportional) set sizes of the command and its descendants,
sampled every 50 ms. RSS counts pages the processes share once per process (Chromium's share many);
PSS divides them among the sharers.
"""

import os
import subprocess
import sys
import time


def children_of():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(name))
    return kids


def tree_of(pid):
    kids = children_of()
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(kids.get(p, []))
    return tree


def memory_of(pid):
    rss = pss = 0
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def main():
    out = sys.argv[1]
    command = sys.argv[sys.argv.index("--") + 1:]
    started = time.monotonic()
    child = subprocess.Popen(command, stdout=sys.stdout, stderr=sys.stderr)
    peak_rss = peak_pss = 0
    while child.poll() is None:
        rss = pss = 0
        for pid in tree_of(child.pid):
            r, p = memory_of(pid)
            rss += r
            pss += p
        peak_rss, peak_pss = max(peak_rss, rss), max(peak_pss, pss)
        time.sleep(0.05)
    wall = time.monotonic() - started
    with open(out, "w") as f:
        f.write("%.2f %d %d %d\n" % (wall, peak_rss, peak_pss, child.returncode))


if __name__ == "__main__":
    main()
