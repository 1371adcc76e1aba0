#!/usr/bin/env python3
"""Writes the seed inputs of the fuzzers of orvext-host's readers:

  DIR/scenario/    every example scenario and the tests' small scenarios;
  DIR/shard_file/  shard and worker files of a small scenario, written as
                   orvext-host writes them (sums and fingerprint right),
                   each after the fuzzer's mode byte (its lowest bit 0:
                   the harness reseals the sums, 1: read as it is; its
                   other bits the buffer of the file's reading: 0 the
                   merge's, else that many bytes, here 7 and 20, so that
                   parts and lines cross a buffer's edge).

Usage: make_host_seeds.py SOURCE_DIR DIR
"""
import glob
import os
import shutil
import struct
import sys

SMALL = (
    '{"time": {"start": 0, "stop": 2, "dt": 1}, "groups": {"durations": [5, 5]},\n'
    ' "population": {"initial": [1, 2], "mortality": [0.1, 0.2]},\n'
    ' "uncertainty": {"inputs": [{"field": "population.mortality", "as": "multiplier",\n'
    '   "distribution": {"type": "uniform", "min": 0.5, "max": 1.5}}]}}\n'
)
BAD_DRAW = (
    '{"time": {"start": 0, "stop": 10, "dt": 0.5}, "groups": {"durations": [5, 5]},\n'
    ' "population": {"initial": [1, 2], "mortality": [0.1, 1]},\n'
    ' "uncertainty": {"inputs": [{"field": "population.mortality", "as": "multiplier",\n'
    '   "distribution": {"type": "uniform", "min": 0.5, "max": 3}}]}}\n'
)
BAD_DT = ('{"time": {"start": 0, "stop": 10, "dt": -1}, "groups": {"durations": [5, 5]},\n'
          ' "population": {"initial": [1, 2]}}\n')


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xFFFFFFFF


def fingerprint(text, width, seed, runs, shards, inputs, values):
    f = 0xCBF29CE484222325
    data = text.encode() + b"\0" + width.encode()
    data += b"".join(struct.pack("<Q", x) for x in (seed, runs, shards, inputs, values))
    for b in data:
        f = ((f ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f


def bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def shard_file(runs, first, count, shard, shards, records, closed=True, seed=1):
    text, inputs, values = SMALL, 1, 3
    head = "orvext-host partial result 3\n"
    head += "fingerprint %016x\n" % fingerprint(text, "double", seed, runs, shards, inputs, values)
    head += "runs %d first %d count %d\nshard %d of %d\nseed %d\n" % (runs, first, count, shard, shards, seed)
    head += "record inputs %d values %d\nscenario-file small.json\n" % (inputs, values)
    head += "scenario-text %d\n%s\n" % (len(text.encode()), text)
    head += ("library-path /opt/orvext/libORVEXT.so\nlibrary-width double\nlibrary-version 51051\n"
             "library-interface 5\nlibrary-catalogue 11 functions\n")
    s = crc32c(head.encode())
    out = head + "end-header %08x\n" % s
    file_sum = crc32c(struct.pack("<I", s))
    for run, message in records:
        r = "run %d messages %d problems 0\ninputs %s\nvalues %s\n" % (
            run, 1 if message else 0, bits(1 + run / 100), " ".join(bits(run * 10 + k / 3) for k in range(values)))
        if message:
            r += "message at 1, COHORT SHIFT on \"population\": a message\n"
        s = crc32c(r.encode())
        out += r + "end %d %08x\n" % (run, s)
        file_sum = crc32c(struct.pack("<I", s), file_sum)
    if closed:
        out += "end-file %d %08x\n" % (len(records), file_sum)
    return out.encode()


def main():
    source, out = sys.argv[1], sys.argv[2]
    scen = os.path.join(out, "scenario")
    shard = os.path.join(out, "shard_file")
    for d in (scen, shard):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    for f in sorted(glob.glob(os.path.join(source, "examples", "*.json"))):
        shutil.copy(f, scen)
    for name, text in (("small.json", SMALL), ("bad-draw.json", BAD_DRAW), ("bad-dt.json", BAD_DT)):
        with open(os.path.join(scen, name), "w") as f:
            f.write(text)
    files = {
        "shard-1-of-3": shard_file(7, 0, 2, 1, 3, [(0, False), (1, True)]),
        "shard-2-of-3": shard_file(7, 2, 3, 2, 3, [(2, False), (3, False), (4, False)]),
        "shard-without-runs": shard_file(2, 2, 0, 9, 10, []),
        "worker-cut-short": shard_file(5, 0, 6, 0, 0, [(0, False), (1, False)], closed=False),
    }
    for name, data in files.items():
        for mode in (0, 1, 7 << 1, 20 << 1 | 1):
            with open(os.path.join(shard, "%s-%d" % (name, mode)), "wb") as f:
                f.write(bytes([mode]) + data)


if __name__ == "__main__":
    main()
