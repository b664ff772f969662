#!/usr/bin/env python3
"""The power-cut disk's cache: what was flushed survives the cut, the rest may not."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nbd_cache import SECTOR, Cache  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
