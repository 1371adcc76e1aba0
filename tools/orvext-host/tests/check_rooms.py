#!/usr/bin/env python3
"""The program's rooms and the one way their includes point.

orvext-host's sources live in rooms in the order of its flow (below); a
file may include headers of its own room and of the rooms before it, by
their path from tools/orvext-host ("scenario/series.h"), never of a room
after it, so that a reader can follow the program from its scenario to its
report without meeting a later part first.  The command line (main.cpp,
options.*) sits at the top and may include every room.  Prints every
include that breaks this and exits 1, or exits 0.
"""
import os
import re
import sys

ROOMS = ["common", "scenario", "run", "runs", "report"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main(host_dir):
    faults = []
    known = set()
    for room in ROOMS:
        for name in os.listdir(os.path.join(host_dir, room)):
            known.add(f"{room}/{name}")
    for entry in sorted(os.listdir(host_dir)):
        path = os.path.join(host_dir, entry)
        if os.path.isfile(path) and entry.endswith((".cpp", ".h")):
            if entry not in ("main.cpp", "options.cpp", "options.h"):
                faults.append(f"{entry}: a source outside the rooms {', '.join(ROOMS)}")
    for level, room in enumerate(ROOMS):
        for name in sorted(os.listdir(os.path.join(host_dir, room))):
            if not name.endswith((".cpp", ".h", ".in")):
                continue
            text = open(os.path.join(host_dir, room, name), encoding="utf-8").read()
            for included in INCLUDE.findall(text):
                if "/" not in included:
                    if included in {n.split("/")[1] for n in known}:
                        faults.append(f"{room}/{name}: includes \"{included}\" without its room")
                    continue
                other = included.split("/")[0]
                if other not in ROOMS:
                    continue  # another library's header (cohort/..., runtime/...)
                if ROOMS.index(other) > level:
                    faults.append(f"{room}/{name}: includes \"{included}\", of the later room {other}/")
                elif included not in known:
                    faults.append(f"{room}/{name}: includes \"{included}\", which is not there")
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")))
