#!/usr/bin/env python3
"""Writes the host fuzzers' seed inputs: small model runs in the byte format
that fuzz/host_fuzzer.cpp reads (see its op_* functions).

Usage: make_seeds.py DIR
"""
import os
import struct
import sys

NA = -2.0 ** 110
INF = float("inf")
NAN = float("nan")

# Function indices.
CONTROL, CONTROL_INIT, CONTROL_INFLOW, CONTROL_TRANSFER, COUNT, SHIFT = range(6)
SS, SSMC, ADJUST, COPREV, LIFE = range(6, 11)


def real(v):
    q = v * 4
    if -32 <= q <= 95 and q == int(q) and not (v == 0 and str(v).startswith("-")):
        return bytes([int(q) + 0x20])
    return b"\xf0" + struct.pack("<d", v)


class Seed:
    """One input: the family sizes, then operations."""

    def __init__(self, sizes):
        self.sizes = dict(sizes)
        self.out = bytearray(self.sizes.get(f, 1) - 1 for f in (1, 2, 3, 4))
        self.arrays = 0

    def array(self, fams, values=None, mode=None):
        """A new array over the given families (0 to 2 of them); returns its index."""
        if mode is None:
            mode = 3 if values is not None else 1
        self.out += bytes([0, len(fams)] + [f - 1 for f in fams] + [mode])
        if mode == 3:
            count = 1
            for f in fams:
                count *= self.sizes[f]
            vals = list(values) + [0.0] * max(0, min(count, 16) - len(values))
            for v in vals[: min(count, 16)]:
                self.out += real(v)
        self.arrays += 1
        return self.arrays - 1

    def view(self, base, row, one_dimensional=False):
        self.out += bytes([1, base, row, 1 if one_dimensional else 0])
        self.arrays += 1
        return self.arrays - 1

    def dt(self, v):
        self.out += bytes([2]) + real(v)

    def time(self, t):
        self.out += bytes([3, 0]) + real(t)

    def current_time(self, t):
        self.out += bytes([3, 1]) + real(t)

    def advance_time(self, t):
        self.out += bytes([3, 2]) + real(t)

    def call(self, fn, vec, scalars=(), raw_fn=None):
        self.out += bytes([4, fn if raw_fn is None else raw_fn] + list(vec))
        for s in scalars:
            self.out += real(s)
        self.out += bytes(len(vec))

    def set_value(self, a, i, v):
        self.out += bytes([5, a, i]) + real(v)

    def fill(self, a, start, step):
        self.out += bytes([6, a]) + real(start) + real(step)

    def setup(self):
        self.out += bytes([7])

    def shutdown(self):
        self.out += bytes([8])

    def set_gv(self, mode):
        self.out += bytes([9, mode])

    def alloc_fail(self, n):
        self.out += bytes([10, n])

    def catalogue(self, *bytes_):
        for b in bytes_:
            self.out += bytes([0xF8, b])

    def step(self, *arrays):
        mask = 0
        for a in arrays:
            mask |= 1 << a
        self.out += bytes([11, mask])


def aging_chain(s, values=(10, 20, 30), durations=(4, 4, 10), inflow=1.0, want_cum=0.0, elmcount=0.0):
    pop = s.array([1], values)
    tig = s.array([1], durations)
    s.call(SHIFT, [pop])
    s.call(CONTROL, [pop, tig], [inflow, elmcount, want_cum])
    return pop, tig


def seeds():
    out = {}

    s = Seed({1: 3})
    pop, tig = aging_chain(s)
    for k in range(6):
        s.step(pop)
        s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
        s.call(COUNT, [pop], [2.0, 6.0])
        s.set_value(pop, 1, 25.0 + k)
    s.shutdown()
    s.setup()
    pop2, _ = aging_chain(s, values=(5, 50, 20), durations=(4, 5, 6), want_cum=1.0)
    s.step(pop2)
    out["control"] = s

    s = Seed({1: 10})
    pop = s.array([1], [10 * (i + 1) for i in range(10)])
    tig = s.array([1], [1, 1, 2, 2, 3, 3, 5, 5, 10, 20])
    s.call(SHIFT, [pop])
    s.call(CONTROL, [pop, tig], [2.0, 2.5, 0.5])
    s.dt(0.25)
    for _ in range(5):
        s.step(pop)
        s.call(COUNT, [pop], [0.0, 4.0])
        s.call(COUNT, [pop], [2.4, 2.6])
    s.call(COUNT, [pop], [100.0, 200.0])
    out["control_elmcount"] = s

    s = Seed({1: 3, 3: 5})
    pop = s.array([1], [10, 20, 50])
    tig = s.array([1], [2, 2, 10])
    itig = s.array([3], [1, 1, 1, 1, 10])
    ilev = s.array([3], [4, 6, 8, 8, 50])
    s.call(SHIFT, [pop])
    s.call(CONTROL_INIT, [pop, tig, ilev, itig], [0.0, 0.0, 0.0, 0.0])
    for _ in range(3):
        s.step(pop)
    out["control_init"] = s

    s = Seed({1: 3, 3: 7})
    pop = s.array([1], [10, 20, 30])
    tig = s.array([1], [5, 5, 10])
    itig = s.array([3], [1, 1, 1, 1, 1, 5, 10])
    ilev = s.array([3], [1, 2, 3, 4, 5, 6, 7])
    s.call(SHIFT, [pop])
    s.call(CONTROL_INIT, [pop, tig, ilev, itig], [0.0, 0.0, 6.0, 0.0])
    s.set_value(itig, 0, 3.0)
    s.set_value(itig, 1, 3.0)
    s.call(CONTROL_INIT, [pop, tig, ilev, itig], [0.0, 0.0, 0.0, 0.0])
    s.call(CONTROL_INIT, [pop, tig, ilev, tig], [0.0, 0.0, 0.0, 0.0])
    s.dt(2.0)
    s.fill(itig, 2.5, 0.0)
    s.call(CONTROL_INIT, [pop, tig, ilev, itig], [0.0, 0.0, 0.0, 0.0])
    out["control_init_errors"] = s

    s = Seed({1: 3})
    pop = s.array([1], [10, 20, 30])
    tig = s.array([1], [4, 4, 10])
    ie = s.array([1], [2, 0, 1])
    s.dt(0.5)
    s.call(SHIFT, [pop])
    s.call(CONTROL_INFLOW, [pop, tig, ie], [0.0, 0.0, 0.0])
    for _ in range(4):
        s.step(pop)
        s.call(CONTROL_INFLOW, [pop, tig, ie], [0.0, 0.0, 0.0])
    out["control_inflow"] = s

    s = Seed({1: 3})
    src = s.array([1], [30, 60, 90])
    pop = s.array([1], [10, 20, 30])
    tig = s.array([1], [4, 4, 10])
    ie = s.array([1], [1, 2, 3])
    s.call(SHIFT, [src])
    s.call(SHIFT, [pop])
    s.call(CONTROL_TRANSFER, [pop, tig, ie, src], [0.0, 0.0, 0.0])
    s.call(CONTROL, [src, tig], [1.0, 0.0, 0.0])
    for _ in range(4):
        s.step(src, pop)
        s.call(CONTROL, [src, tig], [1.0, 0.0, 0.0])
        s.call(CONTROL_TRANSFER, [pop, tig, ie, src], [0.0, 0.0, 1.0])
    s.shutdown()
    s.call(SHIFT, [pop])
    s.call(CONTROL_TRANSFER, [pop, tig, ie, pop], [0.0, 0.0, 0.0])
    s.step(pop)
    out["control_transfer"] = s

    s = Seed({1: 3})
    s.dt(0.25)
    pop = s.array([1], [340, 110, 400])
    gl = s.array([1], [1, 0.5, 1])
    inc = s.array([1], [0.3, 0.5, 0.2])
    rem = s.array([1], [0.1, 0.05, 0.02])
    mort = s.array([1], [0.01, 0.02, 0.1])
    tgt = s.array([1], mode=0)
    s.call(SHIFT, [pop])
    s.call(CONTROL, [pop, gl], [0.0, 0.0, 0.0])
    s.call(SS, [tgt, pop, inc, rem, mort, gl], [0.0])
    s.call(SS, [tgt, pop, inc, rem, mort, gl], [0.0])
    s.call(SHIFT, [tgt])
    s.call(SS, [tgt, pop, inc, rem, mort, gl], [2.0])
    s.call(CONTROL, [tgt, gl], [0.0, 0.0, 0.0])
    for _ in range(3):
        s.step(pop, tgt)
        s.call(SS, [tgt, pop, inc, rem, mort, gl], [0.0])
    out["ss_prevalence"] = s

    s = Seed({1: 3, 2: 2})
    s.dt(0.25)
    pop = s.array([1], [340, 110, 400])
    gl = s.array([1], [1, 0.5, 1])
    tgt = s.array([2, 1], mode=0)
    inc = s.array([2, 1], [0.3, 0.5, 0.2, 0, 0, 0])
    rem = s.array([2, 1], [0.1, 0.05, 0.02, 0.2, 0.1, 0.05])
    prog = s.array([2, 1], [0.2, 0.3, 0.1, 0, 0, 0])
    mort = s.array([2, 1], [0.01, 0.02, 0.1, 0.05, 0.06, 0.3])
    t1, i1, r1, p1, m1 = (s.view(a, 1) for a in (tgt, inc, rem, prog, mort))
    s.call(SHIFT, [pop])
    s.call(CONTROL, [pop, gl], [0.0, 0.0, 0.0])
    s.call(SHIFT, [tgt])
    s.call(SHIFT, [t1])
    for _ in range(3):
        s.call(SSMC, [tgt, pop, inc, rem, p1, mort, gl])
        s.call(SSMC, [t1, pop, i1, r1, p1, m1, gl])
        s.step(pop, tgt)
    s.call(SSMC, [tgt, pop, i1, r1, p1, m1, gl])
    out["ssmc_prevalence"] = s

    s = Seed({1: 3, 2: 2})
    prev = s.array([1], [0.1, 0.2, 0.3])
    pp = s.array([1], [1, 1, 1])
    s.call(COPREV, [prev, pp], [1.0, 0.2, 0.4])
    s.fill(pp, 2.0, 0.0)
    s.set_value(pp, 2, 1.0)
    s.call(COPREV, [prev, pp], [1.0, 0.2, 0.4])
    s.call(COPREV, [prev, pp], [0.0, 0.2, 0.2])
    prev2 = s.array([2, 1], [0.1, 0.2, 0.3, 0.05, 0.1, 0.15])
    pp2 = s.array([2], [1, 4])
    s.call(COPREV, [prev2, pp2], [1.0, 0.1, 0.3])
    s.call(COPREV, [prev2, pp], [0.5, 0.1, 0.3])
    s.call(COPREV, [pp2, prev2], [0.5, 0.1, 0.3])
    s.shutdown()
    s.call(COPREV, [prev, pp], [1.0, 0.2, 0.4])
    out["coprevalence"] = s

    s = Seed({1: 2, 2: 4})
    m = s.array([1], [0.1, 0.2])
    d = s.array([1], [5, 1])
    s.call(LIFE, [m, d], [2.0])
    s.call(LIFE, [m, d], [1.0])
    s.set_value(d, 0, 2.5)
    s.call(LIFE, [m, d], [2.0])
    s.set_value(m, 1, 0.0)
    s.call(LIFE, [m, d], [2.0])
    m4 = s.array([2], [0.01, 0.02, 0.05, 0.2])
    d4 = s.array([2], [10, 20, 30, 1])
    s.call(LIFE, [m4, d4], [4.0])
    s.call(LIFE, [m4, d4], [9.0])
    out["life_expectancy"] = s

    s = Seed({1: 3})
    pop, tig = aging_chain(s)
    data = s.array([1], [12, NA, 28])
    s.step(pop)
    s.call(ADJUST, [pop, data])
    s.call(ADJUST, [pop, data])
    s.step(pop)
    s.fill(data, NA, 0.0)
    s.call(ADJUST, [pop, data])
    flat = s.array([], [1.0])
    s.call(ADJUST, [flat, data])
    s.call(ADJUST, [data, flat])
    out["adjust"] = s

    s = Seed({1: 3, 2: 4})
    pop, tig = aging_chain(s)
    s.set_gv(2)
    s.step(pop)
    s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
    s.set_gv(3)
    s.call(SHIFT, [pop])
    s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
    s.shutdown()
    s.set_gv(0)
    s.setup()
    s.alloc_fail(1)
    s.call(SHIFT, [pop])
    s.call(SHIFT, [pop])
    s.alloc_fail(1)
    s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
    s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
    s.call(SHIFT, [pop])
    s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
    prev = s.array([2], [0.1, 0.2, 0.3, 0.4])
    pp = s.array([2], [1, 1, 1, 1])
    s.alloc_fail(1)
    s.call(COPREV, [prev, pp], [1.0, 0.2, 0.4])
    s.call(COPREV, [prev, pp], [1.0, 0.2, 0.4])
    s.call(0, [pop], raw_fn=0xF0)
    s.call(0, [pop], raw_fn=0xF5)
    s.shutdown()
    s.shutdown()
    s.catalogue(0, 5, 10, 0xC0, 0xC1, 0xC2, 0xC3)
    out["lifecycle"] = s

    s = Seed({1: 3})
    pop = s.array([1], [10, 20, 30])
    tig = s.array([1], [4, 4, 10])
    for dt in (0.0, NAN, -1.0, 1e-300, INF):
        s.dt(dt)
        s.call(SHIFT, [pop])
        s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
        s.step(pop)
        s.shutdown()
    s.dt(1.0)
    s.time(NAN)
    s.call(SHIFT, [pop])
    s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
    s.step(pop)
    s.time(INF)
    s.step(pop)
    s.set_value(tig, 0, NAN)
    s.shutdown()
    s.call(SHIFT, [pop])
    s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
    s.set_value(tig, 0, 1e300)
    s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
    s.set_value(tig, 0, 0.0)
    s.set_value(tig, 1, 0.0)
    s.call(CONTROL, [pop, tig], [1.0, 0.0, 0.0])
    s.step(pop)
    s.call(COUNT, [pop], [0.0, INF])
    s.call(COUNT, [pop], [-5.0, 1.0])
    s.call(LIFE, [pop, tig], [1e9])
    s.call(LIFE, [pop, tig], [-1e9])
    out["hazards"] = s

    s = Seed({1: 3, 2: 2})
    two = s.array([2, 1], [10, 20, 30, 40, 50, 60])
    row1 = s.view(two, 1, one_dimensional=True)
    tig = s.array([1], [4, 4, 10])
    s.call(SHIFT, [two])
    s.call(SHIFT, [row1])
    s.call(CONTROL, [two, tig], [1.0, 0.0, 0.0])
    s.call(CONTROL, [row1, tig], [1.0, 0.0, 1.0])
    for _ in range(3):
        s.step(two, row1)
        s.call(COUNT, [row1], [0.0, 18.0])
    out["rows"] = s
    return out


def main():
    target = sys.argv[1]
    os.makedirs(target, exist_ok=True)
    for name, seed in seeds().items():
        with open(os.path.join(target, name), "wb") as f:
            f.write(bytes(seed.out))


if __name__ == "__main__":
    main()
