#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""unquenz beside The Sleuth Kit on the same images.

Three scenarios, each on FAT12 (1.44 MB) and FAT16 (32 MiB), each erased
once through quenz (the table kept) and once by the interpreter alone (no
table): everything deleted; some deleted among live neighbours; a tree
removed after its files were erased. Files are fragmented by gaps that
deleted spacers leave, and every batch is dated later than the one before.

For each image: how many of the erased files come back byte for byte with
`unquenz /ALL /TO:` and with `tsk_recover`, and how many unquenz hands back
wrong while calling them certain (by the table, an empty file) - "silent".

    bench/peer_compare.py BUILD_DIR [SEED]   (needs mtools, dosfstools, sleuthkit)
"""
import hashlib
import os
import random
import re
import subprocess
import sys
import tempfile

BIN = os.path.abspath(os.path.join(sys.argv[1] if len(sys.argv) > 1 else "build", "bin"))
SEED = sys.argv[2] if len(sys.argv) > 2 else ""
SHAPES = {"FAT12": (["-F", "12"], 1440, 512), "FAT16": (["-F", "16", "-s", "4"], 32768, 2048)}
CERTAIN = ("recoverable by the Vorn File Table", "recoverable: an empty file")


class World:
    def __init__(self, work, shape, with_table):
        self.work, self.with_table = work, with_table
        mkfs, kib, self.bpc = SHAPES[shape]
        self.image = os.path.join(work, "a.img")
        self.env = dict(os.environ, MTOOLSRC=os.path.join(work, "mtoolsrc"), MCWD=os.path.join(work, "mcwd"),
                        HOME=work, MTOOLS_NO_VFAT="1", COMSPEC=os.path.join(BIN, "command.com"))
        with open(self.env["MTOOLSRC"], "w") as f:
            f.write('mtools_skip_check=1\ndrive a: file="%s"\n' % self.image)
        subprocess.run(["mkfs.fat", "-C"] + mkfs + [self.image, str(kib)], check=True, capture_output=True)
        self.originals = {}  # path -> sha of the files the scenario erases
        self.batch = 0
        self.rng = random.Random(shape + str(with_table) + SEED)

    def run(self, argv, data=b""):
        return subprocess.run(argv, env=self.env, input=data, capture_output=True)

    def put(self, folder, files):
        """files: [(name, size)] into A:/folder with one mcopy, dated one batch later."""
        self.batch += 1
        src = os.path.join(self.work, "batch%d" % self.batch)
        os.mkdir(src)
        paths = []
        for name, size in files:
            p = os.path.join(src, name)
            with open(p, "wb") as f:
                f.write(self.rng.randbytes(size))
            os.utime(p, (1704103200 + 10 * self.batch,) * 2)
            paths.append(p)
        self.run(["mcopy", "-m", "-o", "-D", "o"] + paths + ["a:/" + folder + "/"])
        return {(folder + "/" + name).lstrip("/"): sha(os.path.join(src, name)) for name, _ in files}

    def erase(self, dos_pattern):
        if self.with_table:
            self.run([os.path.join(BIN, "quenz"), dos_pattern], b"Y\n")
        else:
            self.run([os.path.join(BIN, "command.com"), "/c", "erase " + dos_pattern], b"Y\n")

    def spacers(self, folder, count):
        """Live H files with one-cluster gaps between them (the P files, deleted by mtools)."""
        self.run(["mmd", "a:/" + folder])
        files = []
        for i in range(count):
            files += [("P%d" % i, self.bpc), ("H%d" % i, self.bpc)]
        made = self.put(folder, files)
        self.run(["mdel"] + ["a:/%s/P%d" % (folder, i) for i in range(count)])
        return {path: digest for path, digest in made.items() if "/H" in path}

    def sizes(self, n, most):
        return [self.rng.randint(1, most * self.bpc) for _ in range(n)]


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def everything_deleted(w):
    w.originals.update(w.spacers("PADS", 12))
    w.run(["mmd", "a:/SUB"])
    w.originals.update(w.put("", [("R%d.DAT" % i, s) for i, s in enumerate(w.sizes(10, 4))]))
    w.originals.update(w.put("SUB", [("S%d.DAT" % i, s) for i, s in enumerate(w.sizes(10, 3))]))
    w.erase("A:\\PADS\\*.*")
    w.erase("A:\\SUB\\*.*")
    w.erase("A:\\*.DAT")
    return ["A:\\", "A:\\SUB", "A:\\PADS"]


def among_live_neighbours(w):
    w.spacers("PADS", 6)
    files = [("F%d.DAT" % i, s) for i, s in enumerate(w.sizes(14, 3))]
    made = w.put("", files)
    for i in range(0, 14, 2):
        w.erase("A:\\F%d.DAT" % i)
        w.originals["F%d.DAT" % i] = made["F%d.DAT" % i]
    return ["A:\\"]


def tree_removed(w):
    w.run(["mmd", "a:/SUB", "a:/SUB/DEEP", "a:/SUB/DEEP/LOW"])
    w.spacers("PADS", 8)
    for folder, n in (("SUB", 8), ("SUB/DEEP", 20), ("SUB/DEEP/LOW", 6)):
        w.originals.update(w.put(folder, [("T%d.DAT" % i, s) for i, s in enumerate(w.sizes(n, 3))]))
    for folder in ("SUB\\DEEP\\LOW", "SUB\\DEEP", "SUB"):
        w.erase("A:\\%s\\*.*" % folder)
    for folder in ("SUB/DEEP/LOW", "SUB/DEEP", "SUB"):
        w.run(["mrd", "a:/" + folder])
    return ["A:\\"]


def unquenz_counts(w, places):
    exact, silent = 0, 0
    wanted = set(w.originals.values())
    for n, place in enumerate(places):
        out = os.path.join(w.work, "unquenz%d" % n)
        os.mkdir(out)
        r = w.run([os.path.join(BIN, "unquenz"), place, "/ALL", "/TO:" + out]).stdout.decode("latin-1")
        how = None
        for line in r.splitlines():
            m = re.match(r"^\S+ +\d+  \d\d-\d\d-\d{4} +\d+:\d\d  (.+)$", line)
            if m:
                how = m.group(1)
                continue
            m = re.match(r"^.* copied to (.*)\.$", line)
            if m and os.path.isfile(m.group(1)):
                good = sha(m.group(1)) in wanted
                exact += good
                silent += (not good) and how in CERTAIN
    return exact, silent


def tsk_counts(w):
    out = os.path.join(w.work, "tsk")
    w.run(["tsk_recover", "-f", "fat", w.image, out])
    wanted = set(w.originals.values())
    got = [sha(os.path.join(d, f)) for d, _, fs in os.walk(out) for f in fs]
    return sum(1 for s in got if s in wanted), sum(1 for s in got if s not in wanted)


def main():
    print("%-24s %-6s %-9s %6s %8s %7s %6s %9s" % ("scenario", "fat", "erased by", "files", "unquenz", "silent",
                                                   "tsk", "tsk wrong"))
    for scenario in (everything_deleted, among_live_neighbours, tree_removed):
        for shape in SHAPES:
            for with_table in (True, False):
                with tempfile.TemporaryDirectory() as work:
                    w = World(work, shape, with_table)
                    places = scenario(w)
                    # Exact copies found by content; the same bytes twice would count once only.
                    exact, silent = unquenz_counts(w, places)
                    tsk, tsk_wrong = tsk_counts(w)
                    print("%-24s %-6s %-9s %6d %8d %7d %6d %9d" % (scenario.__name__, shape,
                                                                  "quenz" if with_table else "ERASE", len(w.originals),
                                                                  exact, silent, tsk, tsk_wrong))


if __name__ == "__main__":
    main()
