#!/usr/bin/env python3
"""Every crash state of a traced guest's stores, built and checked offline.

    replay.py FS BASE TRACE WORKLOAD WORKDIR [JOBS]
    replay.py export BASE TRACE STATES LIST
    replay.py judge FS LIST CONSOLE

BASE is the disk image the traced boot started from, TRACE the requests the
caching disk logged (nbd_cache.py --log) while the guest stored versions of
its database, each store that returned marked by a read in the disk's last
MiB (workload.cpp). Between two flushes the disk's cache may lose any of the
writes it holds: for every such interval the states are the image as the
last flush left it plus a subset of the interval's writes, applied in their
order (every subset up to 10 writes; beyond that none, all, every prefix,
each alone and all but each). Each state is brought up as the device would
bring it up (fsck.fat -a for vfat, e2fsck -p, which replays the journal, for
ext4), the database read out with mtools or debugfs and loaded by the
workload (the library): it must hold exactly one whole version, no older
than the last store that returned before the interval's end, and at most one
of the store's temporaries.

xfs and f2fs replay their logs only when mounted: "export" writes every
state into one sparse file, state i at i times the image's size, with a
list of what each is; the guest (scripts/powercut) mounts each in turn
through a loop device and prints the workload's check as "QELVO STATE i
...", and "judge" reads those lines against the list.

Not covered: reordering across a flush (the disk obeys flushes), torn
sectors (a write is lost or kept whole, sector by sector as sent), and the
kernel's own choices of what to write (one trace, one order of requests).

Prints one line of figures; each failing state goes to standard error.
"""
import concurrent.futures
import itertools
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

MARK_REGION = 1 << 20
MARK_BLOCK = 4096
ALL_SUBSETS_UP_TO = 10
DB = "agent.db"
TEMP = re.compile(r"^\.qelvo-.*\.tmp$")


def read_trace(path):
    with open(path, "rb") as f:
        while True:
            head = f.read(13)
            if len(head) < 13:
                return
            kind = head[:1]
            offset, length = struct.unpack(">QI", head[1:])
            yield kind, offset, f.read(length) if kind in (b"W", b"U") else b""


def intervals(trace, size, marks):
    """(writes the interval's cache held, in order; last store returned before its end), one per flush.
    Appends each store's version to marks as its mark passes."""
    writes, stored = [], 0
    for kind, offset, data in trace:
        if kind == b"U":
            raise SystemExit("replay: a write with FUA in the trace, which the replay does not model")
        if kind == b"W":
            writes.append((offset, data))
        elif kind == b"R" and offset >= size - MARK_REGION:
            stored = (offset - (size - MARK_REGION)) // MARK_BLOCK
            marks.append(stored)
        elif kind == b"F":
            yield writes, stored
            writes = []
    yield writes, stored


def subsets(n):
    if n <= ALL_SUBSETS_UP_TO:
        return [s for k in range(n + 1) for s in itertools.combinations(range(n), k)]
    every = tuple(range(n))
    out = {(), every}
    out.update(every[:k] for k in range(1, n))
    out.update((i,) for i in every)
    out.update(every[:i] + every[i + 1:] for i in every)
    return sorted(out, key=lambda s: (len(s), s))


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))


def bring_up_vfat(image, into):
    """fsck.fat -a as at boot, then the database and the temporaries' names by mtools."""
    checked = run("fsck.fat", "-a", image)
    if checked.returncode not in (0, 1):
        return f"fsck.fat -a exit {checked.returncode}: {checked.stdout.strip()[-200:]}"
    listing = run("mdir", "-i", image, "-b", "::/")
    names = [line.rsplit("/", 1)[-1] for line in listing.stdout.splitlines() if line.startswith("::/")]
    for name in names:
        if name == DB:
            got = run("mcopy", "-n", "-i", image, "::/" + DB, os.path.join(into, DB))
            if got.returncode != 0:
                return "mcopy: " + got.stdout.strip()
        elif TEMP.match(name):
            open(os.path.join(into, name), "w").close()
    return None


def bring_up_ext4(image, into):
    """e2fsck -p (the journal replayed, as a mount would), then debugfs reads the directory."""
    checked = run("e2fsck", "-p", image)
    if checked.returncode & ~3:
        return f"e2fsck -p exit {checked.returncode}: {checked.stdout.strip()[-200:]}"
    listing = run("debugfs", "-R", "ls -p /", image)
    names = [line.split("/")[5] for line in listing.stdout.splitlines() if line.count("/") >= 6]
    for name in names:
        if name == DB:
            got = run("debugfs", "-R", f"dump /{DB} {os.path.join(into, DB)}", image)
            if not os.path.exists(os.path.join(into, DB)):
                return "debugfs dump: " + got.stdout.strip()
        elif TEMP.match(name):
            open(os.path.join(into, name), "w").close()
    return None


BRING_UP = {"vfat": bring_up_vfat, "ext4": bring_up_ext4}


def check_state(fs, snapshot, writes, floor, workload, workdir):
    """None when the state is sound, else what is wrong with it."""
    with tempfile.TemporaryDirectory(dir=workdir) as into:
        image = os.path.join(into, "disk.img")
        subprocess.run(["cp", "--sparse=always", snapshot, image], check=True)
        fd = os.open(image, os.O_WRONLY)
        for offset, data in writes:
            os.pwrite(fd, data, offset)
        os.close(fd)
        files = os.path.join(into, "files")
        os.mkdir(files)
        wrong = BRING_UP[fs](image, files)
        if wrong:
            return wrong
        line = run(workload, "check", os.path.join(files, DB)).stdout.strip()
    return verdict(line, floor)


def verdict(line, floor):
    """None when the check's line shows one whole version no older than the floor, and at most one temporary."""
    fields = line.split()
    if len(fields) < 3 or fields[:2] != ["QELVO", "CHECK"]:
        return "the check said: " + line
    values = dict(f.split("=", 1) for f in fields[3:6] if "=" in f)
    rev, temps = int(values.get("rev", 0)), int(values.get("temps", 0))
    if fields[2] == "missing" and floor > 0:
        return f"the database is gone, version {floor} had been stored"
    if fields[2] not in ("whole", "missing"):
        return line
    if fields[2] == "whole" and rev < floor:
        return f"version {rev}, but {floor} had been stored"
    if temps > 1:
        return f"{temps} temporaries"
    return None


def states(base, trace, workdir):
    """Per interval: (number, its writes, the floor, a snapshot of the image before it, the subsets)."""
    size = os.path.getsize(base)
    durable = os.path.join(workdir, "durable.img")
    subprocess.run(["cp", "--sparse=always", base, durable], check=True)
    marks = []
    for number, (writes, stored) in enumerate(intervals(read_trace(trace), size, marks)):
        if writes:
            snapshot = os.path.join(workdir, f"interval-{number}.img")
            subprocess.run(["cp", "--sparse=always", durable, snapshot], check=True)
            yield number, writes, stored, snapshot, subsets(len(writes))
            os.unlink(snapshot)
        fd = os.open(durable, os.O_WRONLY)
        for offset, data in writes:
            os.pwrite(fd, data, offset)
        os.close(fd)
    os.unlink(durable)
    states.marks = marks


def failed(fs, number, count, subset, wrong):
    print(f"replay {fs}: interval {number} ({count} writes), kept {list(subset)}: {wrong}", file=sys.stderr)


def summary(fs, marks, intervals_tried, tried, failing, started):
    print(f"replay {fs:<5} {len(marks)} stores traced, {intervals_tried} intervals, {tried} states tried, "
          f"{failing} failing ({time.time() - started:.0f} s)")
    return 1 if failing or not marks else 0


def check_here(fs, base, trace, workload, workdir, jobs):
    started = time.time()
    tried = failing = intervals_tried = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for number, writes, stored, snapshot, chosen in states(base, trace, workdir):
            intervals_tried += 1
            results = pool.map(
                lambda s: check_state(fs, snapshot, [writes[i] for i in s], stored, workload, workdir), chosen)
            for subset, wrong in zip(chosen, results):
                tried += 1
                if wrong:
                    failing += 1
                    failed(fs, number, len(writes), subset, wrong)
    return summary(fs, states.marks, intervals_tried, tried, failing, started)


def copy_data(source, target, at):
    """Copies the source image's non-zero 64 KiB blocks into target at offset at."""
    block = 1 << 16
    zero = bytes(block)
    with open(source, "rb") as f:
        offset = 0
        while True:
            try:
                offset = os.lseek(f.fileno(), offset, os.SEEK_DATA)
            except OSError:
                return
            f.seek(offset)
            data = f.read(block)
            if not data:
                return
            if data != zero[:len(data)]:
                os.pwrite(target, data, at + offset)
            offset += len(data)


def export(base, trace, out, listing):
    """Every state into one sparse file, for the guest to mount; one line per state in the list."""
    size = os.path.getsize(base)
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(out))) as workdir:
        target = os.open(out, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
        index = 0
        with open(listing, "w") as lines:
            for number, writes, stored, snapshot, chosen in states(base, trace, workdir):
                for subset in chosen:
                    copy_data(snapshot, target, index * size)
                    for i in subset:
                        os.pwrite(target, writes[i][1], index * size + writes[i][0])
                    lines.write(f"{index} {number} {len(writes)} {stored} {','.join(map(str, subset))}\n")
                    index += 1
            lines.write(f"marks {','.join(map(str, states.marks))}\n")
        os.ftruncate(target, index * size)
        os.close(target)
    print(f"{index} {size}")
    return 0


def judge(fs, listing, console):
    started = os.path.getmtime(listing)
    checks = {}
    with open(console, errors="replace") as f:
        for line in f:
            fields = line.strip().split(" ", 3)
            if len(fields) == 4 and fields[:2] == ["QELVO", "STATE"]:
                checks[int(fields[2])] = "QELVO " + fields[3]
    tried = failing = 0
    seen, marks = set(), []
    with open(listing) as f:
        for line in f:
            fields = line.split()
            if fields[0] == "marks":
                marks = [m for m in fields[1].split(",") if m] if len(fields) > 1 else []
                continue
            index, number, count, stored = map(int, fields[:4])
            subset = [int(i) for i in fields[4].split(",")] if len(fields) > 4 else []
            seen.add(number)
            tried += 1
            wrong = verdict(checks.get(index, "no check line"), stored)
            if wrong:
                failing += 1
                failed(fs, number, count, subset, wrong)
    return summary(fs, marks, len(seen), tried, failing, started)


def main():
    if sys.argv[1] == "export":
        return export(*sys.argv[2:6])
    if sys.argv[1] == "judge":
        return judge(*sys.argv[2:5])
    fs, base, trace, workload, workdir = sys.argv[1:6]
    return check_here(fs, base, trace, workload, workdir, int(sys.argv[6]) if len(sys.argv) > 6 else os.cpu_count())


if __name__ == "__main__":
    sys.exit(main())
