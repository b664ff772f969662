#!/usr/bin/env python3
"""The power-cut disk's cache: what was flushed survives the cut, the rest may not."""
import os
import random
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nbd_cache import CMD_FLUSH, CMD_WRITE, SECTOR, Cache, Server  # noqa: E402


class Draws:
    """A stand-in for random.Random: random() returns the given values in turn."""

    def __init__(self, *values):
        self.values = list(values)

    def random(self):
        return self.values.pop(0)


def block(byte, sectors=1):
    return bytes([byte]) * (SECTOR * sectors)


class CacheTest(unittest.TestCase):
    def setUp(self):
        handle, self.path = tempfile.mkstemp()
        os.close(handle)
        with open(self.path, "wb") as f:
            f.write(block(0, 8))
        self.fd = os.open(self.path, os.O_RDWR)
        self.cache = Cache(self.fd)

    def tearDown(self):
        os.close(self.fd)
        os.unlink(self.path)

    def on_disk(self, sector):
        return os.pread(self.fd, SECTOR, sector * SECTOR)

    def test_reads_see_unflushed_writes_the_image_does_not(self):
        self.cache.write(SECTOR, block(1, 2), fua=False)
        self.cache.write(2 * SECTOR, block(2), fua=False)
        self.assertEqual(self.cache.read(0, 4 * SECTOR), block(0) + block(1) + block(2) + block(0))
        self.assertEqual(self.on_disk(1), block(0))

    def test_what_is_flushed_or_written_with_fua_survives_a_cut_that_drops_everything(self):
        self.cache.write(0, block(1), fua=False)
        self.cache.flush()
        self.cache.write(SECTOR, block(2), fua=False)
        self.cache.write(2 * SECTOR, block(3), fua=False)
        self.cache.write(3 * SECTOR, block(4), fua=True)
        self.assertEqual(self.cache.cut(Draws(0.1, 0.0, 0.0)), (2, 0))  # below 0.25: all lost
        self.assertEqual([self.on_disk(s) for s in range(4)], [block(1), block(0), block(0), block(4)])

    def test_a_partial_cut_keeps_whole_requests_and_never_older_data_over_newer(self):
        self.cache.write(0, block(1, 2), fua=False)  # request 0: kept
        self.cache.write(SECTOR, block(2), fua=False)  # request 1: dropped, sector 1 keeps its old data
        self.cache.write(4 * SECTOR, block(3), fua=False)  # request 2: kept
        self.cache.write(0, block(5), fua=True)  # newer than request 0 on sector 0
        self.assertEqual(self.cache.cut(Draws(0.5, 0.6, 0.1, 0.9, 0.2)), (3, 2))
        self.assertEqual([self.on_disk(s) for s in range(5)], [block(5), block(0), block(0), block(0), block(3)])


class Replies:
    """A stand-in for the guest's socket: counts the replies sent."""

    def __init__(self):
        self.sent = 0

    def sendall(self, data):
        self.sent += 1


class TriggerTest(CacheTest):
    def serve(self, server, *requests):
        """Serves (kind, sector) requests in turn; how many were answered."""
        replies = Replies()
        for kind, sector in requests:
            data = block(sector + 1) if kind == CMD_WRITE else b""
            if not server.request(replies, kind, 0, 0, sector * SECTOR, len(data), data):
                break
        return replies.sent

    def triggered(self, kind, countdown):
        server = Server(self.cache, random.Random(0), trigger=True, cut_flag=self.path + ".cut")
        server.trigger.kind, server.trigger.countdown = kind, countdown
        server.rng = Draws(0.1, *[0.0] * 8)  # the cut loses every cached write
        self.addCleanup(lambda: os.path.exists(self.path + ".cut") and os.unlink(self.path + ".cut"))
        return server

    def test_unarmed_nothing_is_cut(self):
        server = self.triggered("flush", 1)
        self.assertEqual(self.serve(server, (CMD_WRITE, 1), (CMD_FLUSH, 0), (CMD_WRITE, 2)), 3)
        self.assertFalse(server.dead)
        self.assertEqual(self.on_disk(1), block(2))

    def test_a_flush_trigger_cuts_before_the_flush_that_finds_unflushed_writes(self):
        server = self.triggered("flush", 2)
        server.arm()
        # The first flush finds nothing cached and does not count.
        answered = self.serve(server, (CMD_FLUSH, 0), (CMD_WRITE, 1), (CMD_FLUSH, 0), (CMD_WRITE, 2), (CMD_FLUSH, 0),
                              (CMD_WRITE, 3))
        self.assertEqual(answered, 4)
        self.assertTrue(server.dead and os.path.exists(self.path + ".cut"))
        self.assertEqual(server.figures, (1, 0))  # one write cached at the cut, lost (the draw below 0.25)
        self.assertEqual([self.on_disk(s) for s in (1, 2, 3)], [block(2), block(0), block(0)])

    def test_a_write_trigger_cuts_right_after_that_write(self):
        server = self.triggered("write", 2)
        server.arm()
        self.assertEqual(self.serve(server, (CMD_WRITE, 1), (CMD_WRITE, 2), (CMD_WRITE, 3)), 1)
        self.assertEqual(server.figures, (2, 0))
        self.assertEqual(server.cut_by, "write")


if __name__ == "__main__":
    unittest.main()
