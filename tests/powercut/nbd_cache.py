#!/usr/bin/env python3
"""A disk with a volatile write cache, served over NBD to one qemu.

Writes are kept in memory until the guest flushes: a FLUSH applies every
cached write to the image, a write with FUA goes to the image at once. When
the client goes away (qemu killed: the power cut) the cached writes are lost,
all of them or a random part, whole requests at a time; the rest reach the
image, so the image then holds what a disk may hold after losing power with
unflushed data in its cache. Nothing the guest flushed is ever dropped.

    nbd_cache.py IMAGE SOCKET SEED [--trigger] [--log FILE]

--trigger: once armed (SIGUSR1: the guest's writer runs), the server cuts
the power itself at a moment the cache holds unflushed writes: when a flush
arrives (before applying it), right after a write, or up to 3 ms after one
(when the cache was flushed meanwhile, right after the next write); it then
answers nothing more and creates SOCKET.cut, for the host to end qemu. Which of the three, and after how many such moments, comes from
the seed.
--log FILE: every request in arrival order, for the replay (replay.py):
a kind byte (W write, U write with FUA, F flush, R read), the offset and the
length (>QI), then a write's data.

One line of figures goes to standard error at the end.
"""
import os
import random
import signal
import socket
import struct
import sys
import threading

SECTOR = 512
NBD_MAGIC = b"NBDMAGIC"
OPT_MAGIC = 0x49484156454F5054
REPLY_MAGIC = 0x3E889045565A9
REQUEST_MAGIC = 0x25609513
SIMPLE_REPLY = 0x67446698
FLAG_FIXED_NEWSTYLE, FLAG_NO_ZEROES = 1, 2
# Transmission flags: flushes and FUA are asked for, so the guest's cache
# control reaches this cache; no trim, no zeroing commands.
TRANSMISSION = 1 | 4 | 8
OPT_EXPORT_NAME, OPT_ABORT, OPT_INFO, OPT_GO = 1, 2, 6, 7
REP_ACK, REP_INFO, REP_ERR_UNSUP = 1, 3, 0x80000001
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH = 0, 1, 2, 3
CMD_FLAG_FUA = 1
EINVAL = 22


def receive(conn, n):
    data = bytearray()
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return bytes(data)


class Cache:
    def __init__(self, fd):
        self.fd = fd
        self.writes = []  # unflushed requests, in order: (offset, data)
        self.latest = {}  # sector -> index in writes of its newest unflushed data
        self.counts = dict(reads=0, writes=0, fua=0, flushes=0)

    def read(self, offset, length):
        data = bytearray(os.pread(self.fd, length, offset))
        data += bytes(length - len(data))
        if self.latest:
            for sector in range(offset // SECTOR, (offset + length) // SECTOR):
                index = self.latest.get(sector)
                if index is not None:
                    at, payload = self.writes[index]
                    src = (sector * SECTOR) - at
                    dst = sector * SECTOR - offset
                    data[dst:dst + SECTOR] = payload[src:src + SECTOR]
        return bytes(data)

    def write(self, offset, data, fua):
        first = offset // SECTOR
        count = len(data) // SECTOR
        if fua:
            self.counts["fua"] += 1
            os.pwrite(self.fd, data, offset)
            for sector in range(first, first + count):
                self.latest.pop(sector, None)
            return
        self.counts["writes"] += 1
        self.writes.append((offset, data))
        index = len(self.writes) - 1
        for sector in range(first, first + count):
            self.latest[sector] = index

    def apply(self, keep):
        """Writes to the image each sector whose newest cached data is of a kept request."""
        run_start = run_data = None
        for sector in sorted(self.latest):
            index = self.latest[sector]
            if not keep(index):
                continue
            at, payload = self.writes[index]
            piece = payload[sector * SECTOR - at:sector * SECTOR - at + SECTOR]
            if run_start is not None and sector == run_start + len(run_data) // SECTOR:
                run_data += piece
                continue
            if run_start is not None:
                os.pwrite(self.fd, bytes(run_data), run_start * SECTOR)
            run_start, run_data = sector, bytearray(piece)
        if run_start is not None:
            os.pwrite(self.fd, bytes(run_data), run_start * SECTOR)
        self.writes, self.latest = [], {}

    def flush(self):
        self.counts["flushes"] += 1
        self.apply(lambda index: True)

    def cut(self, rng):
        """The power cut: all cached writes lost, or each with a random chance."""
        pending = len(self.writes)
        chance = 0.0 if rng.random() < 0.25 else rng.random()
        kept = {i for i in range(pending) if rng.random() < chance}
        self.apply(lambda index: index in kept)
        return pending, len(kept)


class Trigger:
    """Where a triggered cut falls: the n-th flush, write or pause after a write that finds unflushed writes."""

    KINDS = ("flush", "write", "between")

    def __init__(self, rng, cut_now):
        self.kind = rng.choice(self.KINDS)
        self.countdown = rng.randint(1, 24)
        self.delay = rng.uniform(0.00005, 0.003)  # the guest's flush often follows its writes within 1 ms
        self.cut_now = cut_now
        self.armed = False

    def due(self, event, cache):
        """True when this event, with the cache as it is, is the moment of the cut."""
        if not self.armed or not cache.writes or event != ("flush" if self.kind == "flush" else "write"):
            return False
        self.countdown -= 1
        if self.countdown > 0:
            return False
        if self.kind == "between" and self.delay:
            threading.Timer(self.delay, self.cut_now).start()
            self.armed = self.delay = False
            return False
        return True


class Server:
    """One guest's session: the cache, the optional log, a triggered cut."""

    def __init__(self, cache, rng, log=None, trigger=False, cut_flag=None):
        self.cache, self.rng, self.log, self.cut_flag = cache, rng, log, cut_flag
        self.lock = threading.Lock()
        self.dead = False
        self.cut_by = "host"
        self.figures = (0, 0)
        self.trigger = Trigger(rng, self.cut_between) if trigger else None

    def arm(self, *_):
        if self.trigger:
            self.trigger.armed = True

    def cut(self):
        if not self.dead:
            self.dead = True
            self.figures = self.cache.cut(self.rng)

    def cut_here(self):
        """The power goes: the cut applied, nothing answered from now on, the host told."""
        self.cut_by = self.trigger.kind
        self.cut()
        os.fsync(self.cache.fd)
        if self.cut_flag:
            open(self.cut_flag, "w").close()

    def cut_between(self):
        with self.lock:
            if self.dead:
                return
            if self.cache.writes:
                self.cut_here()
            else:  # flushed meanwhile: right after the next write
                self.trigger.countdown, self.trigger.armed = 1, True

    def record(self, kind, offset, length, data=b""):
        if self.log:
            self.log.write(kind + struct.pack(">QI", offset, length) + data)

    def request(self, conn, kind, flags, handle, offset, length, payload):
        """Serves one request; False once the power is cut."""
        if self.dead:
            return False
        if kind == CMD_READ:
            self.record(b"R", offset, length)
            self.cache.counts["reads"] += 1
            conn.sendall(struct.pack(">IIQ", SIMPLE_REPLY, 0, handle) + self.cache.read(offset, length))
            return True
        if kind == CMD_WRITE:
            fua = flags & CMD_FLAG_FUA
            self.record(b"U" if fua else b"W", offset, length, payload)
            self.cache.write(offset, payload, fua)
            if self.trigger and self.trigger.due("write", self.cache):
                self.cut_here()
                return False
        elif kind == CMD_FLUSH:
            if self.trigger and self.trigger.due("flush", self.cache):
                self.cut_here()
                return False
            self.record(b"F", 0, 0)
            self.cache.flush()
        else:
            conn.sendall(struct.pack(">IIQ", SIMPLE_REPLY, EINVAL, handle))
            return True
        conn.sendall(struct.pack(">IIQ", SIMPLE_REPLY, 0, handle))
        return True


def handshake(conn, size):
    conn.sendall(NBD_MAGIC + struct.pack(">QH", OPT_MAGIC, FLAG_FIXED_NEWSTYLE | FLAG_NO_ZEROES))
    (client_flags,) = struct.unpack(">I", receive(conn, 4))
    while True:
        magic, option, length = struct.unpack(">QII", receive(conn, 16))
        payload = receive(conn, length)
        if magic != OPT_MAGIC:
            raise EOFError
        if option == OPT_EXPORT_NAME:
            conn.sendall(struct.pack(">QH", size, TRANSMISSION) +
                         (b"" if client_flags & FLAG_NO_ZEROES else bytes(124)))
            return
        reply = lambda kind, data=b"": conn.sendall(struct.pack(">QIII", REPLY_MAGIC, option, kind, len(data)) + data)
        if option in (OPT_INFO, OPT_GO):
            reply(REP_INFO, struct.pack(">HQH", 0, size, TRANSMISSION))
            reply(REP_ACK)
            if option == OPT_GO:
                return
        elif option == OPT_ABORT:
            reply(REP_ACK)
            raise EOFError
        else:
            reply(REP_ERR_UNSUP)


def serve(conn, server):
    while True:
        magic, flags, kind, handle, offset, length = struct.unpack(">IHHQQI", receive(conn, 28))
        if magic != REQUEST_MAGIC:
            raise EOFError
        payload = receive(conn, length) if kind == CMD_WRITE else b""
        if kind == CMD_DISC:
            raise EOFError
        if offset % SECTOR or length % SECTOR:
            conn.sendall(struct.pack(">IIQ", SIMPLE_REPLY, EINVAL, handle))
            continue
        with server.lock:
            if not server.request(conn, kind, flags, handle, offset, length, payload):
                return


def main():
    args = sys.argv[1:]
    trigger = "--trigger" in args
    if trigger:
        args.remove("--trigger")
    log = None
    if "--log" in args:
        at = args.index("--log")
        log = open(args[at + 1], "wb")
        del args[at:at + 2]
    image, path, seed = args[0], args[1], int(args[2])
    rng = random.Random(seed)
    fd = os.open(image, os.O_RDWR)
    size = os.fstat(fd).st_size
    if os.path.exists(path):
        os.unlink(path)
    server = Server(Cache(fd), rng, log, trigger, path + ".cut")
    signal.signal(signal.SIGUSR1, server.arm)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    conn, _ = listener.accept()
    listener.close()
    os.unlink(path)
    try:
        handshake(conn, size)
        serve(conn, server)
        while conn.recv(65536):  # the guest's requests after the cut, unanswered
            pass
    except (EOFError, ConnectionError):
        pass
    with server.lock:
        server.cut()
    if log:
        log.close()
    os.fsync(fd)
    os.close(fd)
    c = server.cache.counts
    pending, kept = server.figures
    print(f"nbd_cache: reads={c['reads']} writes={c['writes']} fua={c['fua']} flushes={c['flushes']} "
          f"unflushed_at_cut={pending} kept={kept} dropped={pending - kept} cut_by={server.cut_by}", file=sys.stderr)


if __name__ == "__main__":
    main()
