#!/usr/bin/env python3
"""The replay's crash states: which subsets of an interval, which floor, which verdict."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from replay import MARK_BLOCK, MARK_REGION, intervals, subsets, verdict  # noqa: E402


class ReplayTest(unittest.TestCase):
    def test_every_subset_up_to_ten_writes_and_the_named_ones_beyond(self):
        self.assertEqual(len(subsets(10)), 1024)
        chosen = set(subsets(12))
        every = tuple(range(12))
        expected = {(), every} | {every[:k] for k in range(1, 12)} | {(i,) for i in every} | \
            {every[:i] + every[i + 1:] for i in every}
        self.assertEqual(chosen, expected)
        self.assertEqual(len(subsets(12)), len(chosen))

    def test_an_interval_ends_at_each_flush_and_its_floor_is_the_last_mark_before_its_end(self):
        size = 4 * MARK_REGION
        mark = lambda v: (b"R", size - MARK_REGION + v * MARK_BLOCK, b"")
        trace = [(b"W", 0, b"a"), (b"F", 0, b""), mark(1), (b"W", 512, b"b"), (b"W", 0, b"c"), (b"R", 0, b""),
                 mark(2), (b"F", 0, b""), (b"F", 0, b""), (b"W", 1024, b"d")]
        marks = []
        self.assertEqual(list(intervals(iter(trace), size, marks)),
                         [([(0, b"a")], 0), ([(512, b"b"), (0, b"c")], 2), ([], 2), ([(1024, b"d")], 2)])
        self.assertEqual(marks, [1, 2])
        with self.assertRaises(SystemExit):
            list(intervals(iter([(b"U", 0, b"a")]), size, []))

    def test_a_state_holds_one_whole_version_no_older_than_the_floor_and_one_temporary_at_most(self):
        cases = [
            ("QELVO CHECK whole rev=5 gen=5 temps=1", 5, True),
            ("QELVO CHECK whole rev=4 gen=4 temps=0", 5, False),
            ("QELVO CHECK missing rev=0 gen=0 temps=0", 0, True),
            ("QELVO CHECK missing rev=0 gen=0 temps=0", 1, False),
            ("QELVO CHECK damaged rev=0 gen=0 temps=0 only 0 objects", 0, False),
            ("QELVO CHECK whole rev=5 gen=5 temps=2", 0, False),
            ("no check line", 0, False),
        ]
        for line, floor, sound in cases:
            with self.subTest(line=line, floor=floor):
                self.assertEqual(verdict(line, floor) is None, sound)


if __name__ == "__main__":
    unittest.main()
