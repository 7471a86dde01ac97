#!/usr/bin/env python3
# Pairs of kinds the fetched corpus lacks, made from it: a near-identical
# executable, text over 16 MiB, and executables of 35 and 88 MB.
#
# Usage:   bench/make_inputs.py CORPUS_DIR OUT_DIR
# Makes OUT_DIR/<pair>/old,new (deterministic; an existing pair is kept):
#   bump-esbuild  esbuild's OLD with 40 edits of 1 to 16 bytes (a version
#                 bump: a few hundred bytes differ)
#   json-20m      a 20 MiB JSON array of records; NEW has 300 values edited,
#                 60 records inserted and 60 deleted
#   exe-35m       OLD: esbuild, swc, libcrypto and typescript OLD one after
#                 the other; NEW: their NEWs in the same order
#   exe-88m       exe-35m's OLD, then the same with every 4096th byte
#                 incremented, then esbuild and swc OLD once more; NEW the
#                 same built from the NEWs (so past 16 MiB most of NEW has
#                 its match beyond a seek's reach)
import json
import os
import random
import sys


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_pair(out, name, old, new):
    d = os.path.join(out, name)
    if os.path.isfile(os.path.join(d, "new")):
        return
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "old"), "wb") as f:
        f.write(old)
    with open(os.path.join(d, "new"), "wb") as f:
        f.write(new)


def perturb(data, every):
    b = bytearray(data)
    for i in range(0, len(b), every):
        b[i] = (b[i] + 1) & 0xFF
    return bytes(b)


def bump(data, rng):
    b = bytearray(data)
    for _ in range(40):
        at = rng.randrange(len(b) - 16)
        for k in range(rng.randrange(1, 17)):
            b[at + k] = rng.randrange(256)
    return bytes(b)


def json_pair(rng, size):
    words = ["alpha", "beta", "gamma", "delta", "omega", "sigma", "kappa", "zeta"]
    records, total = [], 0
    while total < size:
        r = {"id": len(records), "name": rng.choice(words) + str(rng.randrange(10**6)),
             "tags": [rng.choice(words) for _ in range(rng.randrange(1, 5))],
             "score": round(rng.random() * 1000, 3), "active": rng.random() < 0.5}
        s = json.dumps(r, sort_keys=True)
        records.append(s)
        total += len(s) + 2
    old = records[:]
    new = records[:]
    for _ in range(300):
        i = rng.randrange(len(new))
        new[i] = new[i].replace('"score": ', '"score": 1', 1)
    for _ in range(60):
        del new[rng.randrange(len(new))]
    for _ in range(60):
        new.insert(rng.randrange(len(new)), json.dumps({"id": -1, "name": "added"}))
    as_bytes = lambda rs: ("[\n" + ",\n".join(rs) + "\n]\n").encode()
    return as_bytes(old), as_bytes(new)


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    rng = random.Random(20261221)
    pairs = {p: (read(os.path.join(corpus, p, "old")), read(os.path.join(corpus, p, "new")))
             for p in ("esbuild", "swc", "libcrypto", "typescript")}
    old, _ = pairs["esbuild"]
    write_pair(out, "bump-esbuild", old, bump(old, rng))
    write_pair(out, "json-20m", *json_pair(rng, 20 << 20))
    order = ("esbuild", "swc", "libcrypto", "typescript")
    old35 = b"".join(pairs[p][0] for p in order)
    new35 = b"".join(pairs[p][1] for p in order)
    write_pair(out, "exe-35m", old35, new35)
    old88 = old35 + perturb(old35, 4096) + pairs["esbuild"][0] + pairs["swc"][0]
    new88 = new35 + perturb(new35, 4096) + pairs["esbuild"][1] + pairs["swc"][1]
    write_pair(out, "exe-88m", old88, new88)


if __name__ == "__main__":
    main()
