#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""unquenz beside The Sleuth Kit, fatcat and testdisk on one corpus.

The corpus:
- volumes in use, aged from seeds by the suite's generator
  (tests/support/aging_volume.h; VORN_AGING_KEEP keeps them with every
  version of every path), SEEDS of each kind, FAT12 and FAT16;
- the hand-made scenarios of bench/peer_compare.py (everything deleted,
  some deleted among live neighbours, a tree removed after erasing; each
  on FAT12 and FAT16, erased through quenz and by ERASE alone);
- removed trees whose folders' clusters interleave: three folders (one
  inside another) filled in turns, so that each grows into clusters between
  the others', erased and removed with mrd.

Each tool brings back what it can from the same image:
  unquenz DIR /ALL /TO:OUT     for every live directory (erased ones below are followed)
  tsk_recover -f fat IMG OUT   (deleted files)
  fatcat IMG -x OUT -d         (deleted files included)
  testdisk /cmd IMG partition_none,advanced,undelete,filecopy   (every file)
A file brought back is exact when its bytes are a version that its path
(by its last name, the lost first character aside) held and that is no
longer on the volume; wrong when its bytes are no version of it and no
live file's; files with a live file's bytes are passed over (nothing was
lost). For unquenz, "silent" counts the wrong ones it called certain
("recoverable by the Vorn File Table", an empty file); for tsk_recover,
"orphans" the exact ones it found in directory clusters that no directory
holds ($OrphanFiles: their folder's entry or first cluster is gone), which
unquenz does not look at.

    bench/peer_corpus.py BUILD_DIR [SEEDS]   (needs mtools, dosfstools, sleuthkit, fatcat, testdisk)
"""
import collections
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_compare  # noqa: E402  (the hand-made scenarios)

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
BIN = os.path.join(BUILD, "bin")
SEEDS = int(sys.argv[2]) if len(sys.argv) > 2 else 30
peer_compare.SEED = ""
CERTAIN = ("recoverable by the Vorn File Table", "recoverable: an empty file")
TOOLS = ("unquenz", "tsk_recover", "fatcat", "testdisk")


def sha_bytes(data):
    return hashlib.sha256(data).hexdigest()


def sha(path):
    with open(path, "rb") as f:
        return sha_bytes(f.read())


def tail(name):
    """A last name without its first character, upper case."""
    return os.path.basename(name.replace("\\", "/")).upper()[1:]


class Case:
    """One image: the versions of each last name, the live files' bytes, and the live folders."""

    def __init__(self, label, image, versions, live, folders, env):
        self.label, self.image, self.env = label, image, env
        self.versions = versions  # tail -> set of sha
        self.live = live  # set of sha
        self.folders = folders  # DOS paths of live directories, "" the root
        self.lost = set()
        for t, shas in versions.items():
            self.lost.update((t, s) for s in shas if s not in live)

    def judge(self, files, by_tail):
        """files: [(host path, verdict or None)]; by_tail: how the tool names a deleted file's last name."""
        exact, wrong, silent = set(), 0, 0
        for path, how in files:
            s = sha(path)
            if s in self.live:
                continue
            t = by_tail(path)
            if s in self.versions.get(t, ()):
                exact.add((t, s))
            else:
                wrong += 1
                silent += how in CERTAIN
        return len(exact), wrong, silent


def host_files(folder):
    return [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs if f != "testdisk.log"]


LISTED = re.compile(r"^(\S+) +(\d+)  (\d\d)-(\d\d)-(\d{4}) +(\d+):(\d\d)  (.+)$")


def run_unquenz(case, work):
    """Every live directory /ALL /TO:, each copy with the verdict of its listing line."""
    files = []
    for n, folder in enumerate(case.folders):
        out = os.path.join(work, "unquenz%d" % n)
        os.mkdir(out)
        dos = "A:\\" + folder.replace("/", "\\")
        r = subprocess.run([os.path.join(BIN, "unquenz"), dos, "/ALL", "/TO:" + out], env=case.env,
                           capture_output=True).stdout.decode("latin-1")
        verdicts = {}
        for line in r.splitlines():
            m = LISTED.match(line)
            if m:
                name, size, mo, d, y, h, mi, how = m.groups()
                verdicts[(tail(name), int(size), "%s-%s-%s %02d:%s" % (y, mo, d, int(h), mi))] = how
        for path in host_files(out):
            when = time.strftime("%Y-%m-%d %H:%M", time.localtime(os.path.getmtime(path)))
            files.append((path, verdicts.get((tail(path), os.path.getsize(path), when))))
    return case.judge(files, tail)


def run_tsk(case, work):
    out = os.path.join(work, "tsk")
    subprocess.run(["tsk_recover", "-f", "fat", case.image, out], capture_output=True)
    files = host_files(out)
    # Also: those it found in directory clusters that no directory holds.
    orphans = case.judge([(p, None) for p in files if "$OrphanFiles" in p], tail)[0]
    return case.judge([(p, None) for p in files], tail)[:2] + (orphans,)


def run_fatcat(case, work):
    out = os.path.join(work, "fatcat")
    os.mkdir(out)
    subprocess.run(["fatcat", case.image, "-x", out, "-d"], capture_output=True)
    # fatcat leaves the lost first character out of a deleted file's name.
    return case.judge([(p, None) for p in host_files(out)], lambda p: os.path.basename(p).upper())


def run_testdisk(case, work):
    out = os.path.join(work, "testdisk")
    os.mkdir(out)
    subprocess.run(["testdisk", "/log", "/cmd", case.image, "partition_none,advanced,undelete,filecopy"], cwd=out,
                   capture_output=True, timeout=600)
    return case.judge([(p, None) for p in host_files(out)], tail)


RUNS = {"unquenz": run_unquenz, "tsk_recover": run_tsk, "fatcat": run_fatcat, "testdisk": run_testdisk}


def mtools_env(work, image):
    rc = os.path.join(work, "mtoolsrc")
    with open(rc, "w") as f:
        f.write('mtools_skip_check=1\ndrive a: file="%s"\n' % image)
    return dict(os.environ, MTOOLSRC=rc, MCWD=os.path.join(work, "mcwd"), HOME=work, MTOOLS_NO_VFAT="1",
                COMSPEC=os.path.join(BIN, "command.com"))


def aged_cases(kept):
    """The volumes the suite's generator kept."""
    for label in sorted(os.listdir(kept)):
        folder = os.path.join(kept, label)
        versions, live_paths, folders = collections.defaultdict(set), [], []
        with open(os.path.join(folder, "versions.txt")) as f:
            for line in f:
                kind, *rest = line.rstrip("\n").split("\t")
                if kind == "version":
                    versions[rest[0].split("/")[-1]].add(sha(os.path.join(folder, rest[1])))
                elif kind == "live":
                    live_paths.append(rest[0])
                else:
                    folders.append(rest[0])
        yield label, os.path.join(folder, "volume.img"), versions, live_paths, folders


def live_shas(env):
    """The bytes of every live file on drive A:."""
    work = tempfile.mkdtemp()
    try:
        subprocess.run(["mcopy", "-s", "-n", "a:/", work], env=env, capture_output=True)
        return {sha(p) for p in host_files(work)}
    finally:
        shutil.rmtree(work)


def interleaved_trees(w):
    """Three folders (DIRB inside DIRA) filled in turns, erased and removed."""
    w.run(["mmd", "a:/DIRA", "a:/DIRA/DIRB", "a:/DIRC"])
    per_cluster = w.bpc // 32
    for round_ in range(3):
        for folder in ("DIRA", "DIRA/DIRB", "DIRC"):
            files = [("%s%d.DAT" % (folder[-1], round_ * per_cluster + i), s)
                     for i, s in enumerate(w.sizes(per_cluster, 2))]
            w.originals.update(w.put(folder, files))
    for folder in ("DIRA\\DIRB", "DIRA", "DIRC"):
        w.erase("A:\\%s\\*.*" % folder)
    for folder in ("DIRA/DIRB", "DIRA", "DIRC"):
        w.run(["mrd", "a:/" + folder])
    return ["A:\\"]


def scenario_cases():
    """The hand-made scenarios, each made afresh in a folder of its own."""
    for scenario in (peer_compare.everything_deleted, peer_compare.among_live_neighbours, peer_compare.tree_removed,
                     interleaved_trees):
        for shape in peer_compare.SHAPES:
            for with_table in (True, False):
                work = tempfile.mkdtemp()
                w = peer_compare.World(work, shape, with_table)
                places = scenario(w)
                versions = collections.defaultdict(set)
                for path, digest in w.originals.items():
                    versions[tail(path)].add(digest)
                folders = [p[3:].replace("\\", "/") for p in places]
                label = "%s %s %s" % (scenario.__name__, shape, "quenz" if with_table else "ERASE")
                yield label, w.image, versions, live_shas(w.env), folders, work


SUMMARY = re.compile(r"^(Fat1[26])Seed\d+: .*\n  /TO:: (.*)\n(?:    .*\n)*  in place: (.*)$", re.M)


def aging_summary(suite):
    """The suite's own count on the aged volumes, summed by kind and by way of restoring."""
    sums = collections.defaultdict(lambda: [0] * 8)
    for kind, copies, in_place in SUMMARY.findall(suite):
        for how, text in (("/TO:", copies), ("in place", in_place)):
            numbers = [int(n) for n in re.findall(r"\d+", text.split("\n")[0])]
            sums[(kind, how)] = [a + b for a, b in zip(sums[(kind, how)], numbers)]
    print("The suite's aged volumes (%d of each kind): exact (certain, flagged), flagged wrong,"
          " certain wrong where the volume shows the reuse / where nothing shows it, erased files listed" % SEEDS)
    for (kind, how), n in sorted(sums.items()):
        print("  %s %-8s %5d (%d, %d) %5d %3d / %d %6d" % (kind, how, *n))
    print()


def three(result):
    return tuple(result) + (0,) * (3 - len(result))


def row(label, count, results):
    cells = "".join(" %7d %5d" % tuple(results[t][:2]) for t in TOOLS)
    print("%-36s %6d%s %6d %7d" % (label, count, cells, results["unquenz"][2], results["tsk_recover"][2]))


def main():
    print("exact: files brought back with a version of their path; wrong: other bytes presented as files")
    print("silent: unquenz's wrong files called certain; orphans: tsk_recover's exact files from $OrphanFiles")
    print("%-36s %6s%s %6s %7s" % ("scenario", "lost", "".join(" %13s" % t for t in TOOLS), "silent", "orphans"))
    print("%-36s %6s%s" % ("", "", " exact wrong" * len(TOOLS)))
    totals = collections.defaultdict(lambda: collections.Counter())
    with tempfile.TemporaryDirectory() as kept:
        suite = subprocess.run([os.path.join(BUILD, "tests", "vorn_tests"), "--gtest_filter=Seeded/AgingVolumes.*"],
                               env=dict(os.environ, VORN_AGING_KEEP=kept, VORN_AGING_SEEDS=str(SEEDS)),
                               capture_output=True).stdout.decode()
        aging_summary(suite)
        groups = collections.defaultdict(lambda: ({t: [0, 0, 0] for t in TOOLS}, [0]))
        for label, image, versions, live_paths, folders in aged_cases(kept):
            with tempfile.TemporaryDirectory() as work:
                copy = os.path.join(work, "a.img")
                shutil.copyfile(image, copy)
                env = mtools_env(work, copy)
                case = Case(label, copy, versions, live_shas(env), folders, env)
                results, count = groups["aged " + ("FAT12" if "Fat12" in label else "FAT16") + " (%d volumes)" % SEEDS]
                count[0] += len(case.lost)
                for t in TOOLS:
                    with tempfile.TemporaryDirectory() as out:
                        results[t] = [a + b for a, b in zip(results[t], three(RUNS[t](case, out)))]
        for label, (results, count) in sorted(groups.items()):
            row(label, count[0], results)
            for t in TOOLS:
                totals[t].update(dict(zip(("exact", "wrong", "third"), results[t])))
    for label, image, versions, live, folders, work in scenario_cases():
        env = mtools_env(work, image)
        case = Case(label, image, versions, live, folders, env)
        results = {}
        for t in TOOLS:
            with tempfile.TemporaryDirectory() as out:
                results[t] = three(RUNS[t](case, out))
        row(label, len(case.lost), results)
        for t in TOOLS:
            totals[t].update(dict(zip(("exact", "wrong", "third"), results[t])))
        shutil.rmtree(work)
    print("%-36s %6s%s %6d %7d" % ("all", "", "".join(" %7d %5d" % (totals[t]["exact"], totals[t]["wrong"])
                                                       for t in TOOLS), totals["unquenz"]["third"],
                                   totals["tsk_recover"]["third"]))


if __name__ == "__main__":
    main()
