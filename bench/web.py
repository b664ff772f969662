#!/usr/bin/python3
"""The web pages' request times: the CGI (web/qelvo.cgi) run as httpd runs
it, one process a request with the CGI variables set, for the object list
and an object's page, over the sample database and over one of 10 000
objects, with each Lua the module is built for. A bounded loop of runs;
prints the median and the fastest.

    bench/web.py [--runs N]         # builds out/web through scripts/web's build
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "out", "web")


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
                    "-DQELVO_LUA=ON", "-DQELVO_BUILD_TOOLS=ON"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", os.environ.get("QELVO_JOBS", "4")], check=True,
                   stdout=subprocess.DEVNULL)


def large_db(path, objects=10000):
    """10 000 objects of 8 parameters, named like a device's tables."""
    with open(path, "w") as f:
        for i in range(objects):
            f.write("Object_%d=Device.Bench.Table.%d.\n" % (i, i + 1))
            for p in range(8):
                f.write("Param%d_%d=value %d of %d\n" % (p, i, p, i))


def launcher(work, lua, db):
    path = os.path.join(work, "cgi-%s.lua" % lua)
    with open(path, "w") as f:
        f.write('package.cpath = [==[%s/lua/%s/?.so;]==] .. package.cpath\n' % (BUILD, lua))
        f.write('QELVO_WEB = { db = [==[%s]==] }\n' % db)
        f.write('dofile([==[%s/web/qelvo.cgi]==])\n' % ROOT)
    return path


def time_request(lua, script, query, runs):
    env = dict(os.environ, REQUEST_METHOD="GET", QUERY_STRING=query, HTTP_HOST="127.0.0.1:8080",
               SCRIPT_NAME="/cgi-bin/qelvo", GATEWAY_INTERFACE="CGI/1.1")
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        out = subprocess.run(["/usr/bin/lua" + lua, script], env=env, capture_output=True, check=True).stdout
        times.append(time.perf_counter() - started)
        if not out.startswith(b"Status: 200"):
            sys.exit("bench/web.py: %s answered %r" % (query, out[:80]))
    return statistics.median(times), min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=30)
    args = parser.parse_args()
    build()
    work = tempfile.mkdtemp(prefix="qelvo-web-bench.")
    try:
        sample = os.path.join(work, "sample.db")
        shutil.copy(os.path.join(ROOT, "examples", "tr181-device.db"), sample)
        large = os.path.join(work, "large.db")
        large_db(large)
        cases = [
            ("sample (1 199 objects)", sample, "", "o=Device.Time."),
            ("10 000 objects", large, "", "o=Device.Bench.Table.5000."),
            ("10 000 objects, last page", large, "page=200", "o=Device.Bench.Table.10000."),
        ]
        print("| database | Lua | object list | object page |")
        print("|---|---|---|---|")
        for label, db, list_query, object_query in cases:
            for lua in ["5.1", "5.4"]:
                script = launcher(work, lua, db)
                cells = []
                for query in [list_query, object_query]:
                    median, best = time_request(lua, script, query, args.runs)
                    cells.append("%.1f ms (best %.1f)" % (median * 1000, best * 1000))
                print("| %s | %s | %s | %s |" % (label, lua, cells[0], cells[1]))
        print("(median of %d requests each: one CGI process a request, started as httpd starts it)" % args.runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
