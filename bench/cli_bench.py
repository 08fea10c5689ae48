#!/usr/bin/env python3
"""The command-line mode against pup on the 20 MB page read from a file:
   div a, html          scraper -s 'div a' FILE        vs pup 'div a' < FILE
   div a, json          scraper -s 'div a' -f json FILE vs the same pup run
   :has()               scraper -s 'div:has(> a) a' FILE vs scraper -s 'div a' FILE
   peak memory          the html run, against 4x the page plus 16 MB
Output goes to /dev/null; peers interleaved; medians.

Run through bench/run.sh (which builds the programs and installs pup), or on
its own: bench/cli_bench.py --build build-bench."""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the shared inputs, runner and table)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="fewer runs")
    args = parser.parse_args()
    runs = 3 if args.quick else args.runs
    build = os.path.abspath(args.build)
    scraper = os.path.join(build, "scraper")
    compare.LAUNCHER = os.path.join(build, "bench", "peak_launch")

    table = compare.Table()
    with tempfile.TemporaryDirectory(prefix="scraper-cli-bench-") as work:
        page = os.path.join(work, "page.html")
        compare.build_page(compare.corpus_files(), page, compare.PAGE_BYTES)
        with open(page, "rb") as f:
            page_bytes = f.read()

        compare.log("command line, div a, html and json, vs pup ...")
        res = compare.interleaved({
            "html": ([scraper, "-s", "div a", page], b""),
            "json": ([scraper, "-s", "div a", "-f", "json", page], b""),
            "pup": (["pup", "div a"], page_bytes),
        }, runs, measure_memory=True)
        pup = compare.median_time(res["pup"])
        for name, target in (("html", 0.10), ("json", 0.15)):
            ours = compare.median_time(res[name])
            ratio = ours / pup
            table.add("command line, 20 MB file, div a, %s (exit %s)" % (name, compare.codes(res[name])),
                      "%.3f s" % ours, "pup %.3f s" % pup, "%.3fx" % ratio, "<= %.2fx" % target,
                      ratio <= target)
        rss = max(s[1] for s in res["html"])
        limit = 4 * compare.PAGE_BYTES + 16 * compare.MiB
        table.add("peak memory, command line, 20 MB file", "%.1f MB" % (rss / compare.MiB),
                  "limit %.0f MB" % (limit / compare.MiB), "%.2fx page" % (rss / compare.PAGE_BYTES),
                  "<= 4x page + 16 MB", rss <= limit)

        compare.log("command line, :has() vs a plain descendant selector ...")
        res = compare.interleaved({
            "plain": ([scraper, "-s", "div a", page], b""),
            "has": ([scraper, "-s", "div:has(> a) a", page], b""),
            "has-deep": ([scraper, "-s", "div:has(a) a", page], b""),
        }, runs)
        plain = compare.median_time(res["plain"])
        for name in ("has", "has-deep"):
            ours = compare.median_time(res[name])
            ratio = ours / plain
            selector = "div:has(> a) a" if name == "has" else "div:has(a) a"
            table.add("command line, %s vs div a" % selector, "%.3f s" % ours, "%.3f s" % plain,
                      "%.2fx" % ratio, "<= 2x", ratio <= 2.0)
    table.print()


if __name__ == "__main__":
    main()
