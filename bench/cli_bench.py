#!/usr/bin/env python3
"""The command-line mode against pup on the 20 MB page read from a file:
   div a, html          scraper -s 'div a' FILE        vs pup 'div a' < FILE
   div a, json          scraper -s 'div a' -f json FILE vs the same pup run
   :has()               scraper -s 'div:has(> a) a' FILE vs scraper -s 'div a' FILE
   peak memory          the html run, against 4x the page plus 16 MB
   parallel sources     1000 small pages from a local nginx: -j 1 vs -j 8, and
                        xargs -P 8 curl | pup per page
Output goes to /dev/null; peers interleaved; medians.

Run through bench/run.sh (which builds the programs and installs pup), or on
its own: bench/cli_bench.py --build build-bench."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the shared inputs, runner and table)


def parallel_sources(scraper, work, runs, table):
    """1000 small pages from a local nginx, the scraper with one worker and
    with eight, and xargs running curl | pup for each page, eight at a time."""
    compare.log("command line, 1000 pages from nginx, -j 1 / -j 8 / xargs curl | pup ...")
    www = os.path.join(work, "www")
    os.mkdir(www)
    for i, path in enumerate(compare.corpus_files()):
        with open(path, "rb") as f, open(os.path.join(www, "%d.html" % i), "wb") as out:
            out.write(f.read())
    certs = os.path.join(work, "certs")
    subprocess.run(["sh", os.path.join(compare.ROOT, "tests/net/make_test_certs.sh"), certs],
                   check=True, stdout=subprocess.DEVNULL)
    nginx = compare.Nginx(work, www, os.path.join(certs, "ip.pem"), os.path.join(certs, "ip.key"))
    try:
        urls = os.path.join(work, "urls.txt")
        with open(urls, "w") as f:
            for name in sorted(os.listdir(www)):
                f.write(nginx.url(name) + "\n")
        res = compare.interleaved({
            "j1": ([scraper, "-j", "1", "-i", urls], b""),
            "j8": ([scraper, "-j", "8", "-i", urls], b""),
            "xargs": (["sh", "-c", "xargs -P 8 -I URL sh -c 'curl -s URL | pup \"div a\"' < " + urls],
                      b""),
        }, max(3, runs // 2))
        j1, j8, xargs = (compare.median_time(res[n]) for n in ("j1", "j8", "xargs"))
        table.add("command line, 1000 pages, -j 8 vs -j 1 (exit %s)" % compare.codes(res["j8"]),
                  "%.3f s" % j8, "-j 1 %.3f s" % j1, "%.2fx faster" % (j1 / j8), ">= 4x", j1 / j8 >= 4)
        table.add("command line, 1000 pages, -j 8 vs xargs -P 8 curl | pup", "%.3f s" % j8,
                  "%.3f s" % xargs, "%.2fx" % (j8 / xargs), "< 1x", j8 < xargs)
    finally:
        nginx.stop()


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
        parallel_sources(scraper, work, runs, table)
    table.print()


if __name__ == "__main__":
    main()
