#!/usr/bin/env python3
"""The command-line mode against pup on the 20 MB page read from a file:
   div a, html          scraper -s 'div a' FILE        vs pup 'div a' < FILE
   div a, json          scraper -s 'div a' -f json FILE vs the same pup run
   :has()               scraper -s 'div:has(> a) a' FILE vs scraper -s 'div a' FILE
   peak memory          the html run, against 4x the page plus 16 MB
   parallel sources     1000 small pages (up to 32 KiB) from a local nginx: -j 1 vs -j 8, and
                        xargs -P 8 curl | pup per page
Output goes to /dev/null; each ratio taken in rounds of ours, peer, peer,
ours (compare.paired); medians.

Run through bench/run.sh (which builds the programs and installs pup), or on
its own: bench/cli_bench.py --build build-bench."""

import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the shared inputs, runner and table)


def small_pages(count=1000, most=32 * 1024):
    """The first `count` documentation pages of at most `most` bytes, the same
    selection every run (the corpus of the reader benchmark also holds pages
    of megabytes)."""
    pool = sorted(glob.glob("/usr/share/doc/python3.11/html/**/*.html", recursive=True))
    pool += sorted(glob.glob("/usr/share/doc/gcc-12-base/libstdc++/**/*.html", recursive=True))
    return [path for path in pool if os.path.getsize(path) <= most][:count]


def parallel_sources(scraper, work, runs, table):
    """1000 small pages (up to 32 KiB) from a local nginx, the scraper with one
    worker and with eight, and xargs running curl | pup for each page, eight
    at a time."""
    compare.log("command line, 1000 pages from nginx, -j 1 / -j 8 / xargs curl | pup ...")
    www = os.path.join(work, "www")
    os.mkdir(www)
    os.chmod(work, 0o755)  # the server's worker processes run as another user
    for i, path in enumerate(small_pages()):
        with open(path, "rb") as f, open(os.path.join(www, "%d.html" % i), "wb") as out:
            out.write(f.read())
    certs = os.path.join(work, "certs")
    subprocess.run(["sh", os.path.join(compare.ROOT, "tests/net/make_test_certs.sh"), certs],
                   check=True, stdout=subprocess.DEVNULL)
    # As many server processes as clients, so that the server is not what
    # eight workers wait for.
    nginx = compare.Nginx(work, www, os.path.join(certs, "ip.pem"), os.path.join(certs, "ip.key"),
                          workers=8)
    try:
        urls = os.path.join(work, "urls.txt")
        with open(urls, "w") as f:
            for name in sorted(os.listdir(www)):
                f.write(nginx.url(name) + "\n")
        j1 = ([scraper, "-j", "1", "-i", urls], b"")
        j8 = ([scraper, "-j", "8", "-i", urls], b"")
        xargs = (["sh", "-c", "xargs -P 8 -I URL sh -c 'curl -s URL | pup \"div a\"' < " + urls], b"")
        rounds = max(3, runs // 2)
        ours, peer, ratios = compare.paired(j8, j1, rounds)
        speedup = 1 / statistics.median(ratios)
        table.add("command line, 1000 pages, -j 8 vs -j 1 (exit %s)" % compare.codes(ours),
                  "%.3f s" % compare.median_time(ours), "-j 1 %.3f s" % compare.median_time(peer),
                  "%.2fx faster" % speedup, ">= 4x", speedup >= 4)
        ours, peer, ratios = compare.paired(j8, xargs, rounds)
        ratio = statistics.median(ratios)
        table.add("command line, 1000 pages, -j 8 vs xargs -P 8 curl | pup",
                  "%.3f s" % compare.median_time(ours), "%.3f s" % compare.median_time(peer),
                  "%.2fx" % ratio, "< 1x", ratio < 1)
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
        pup = (["pup", "div a"], page_bytes)
        for name, argv, target in (("html", [scraper, "-s", "div a", page], 0.10),
                                   ("json", [scraper, "-s", "div a", "-f", "json", page], 0.15)):
            ours, peer, ratios = compare.paired((argv, b""), pup, runs, measure_memory=True)
            ratio = statistics.median(ratios)
            table.add("command line, 20 MB file, div a, %s (exit %s)" % (name, compare.codes(ours)),
                      "%.3f s" % compare.median_time(ours), "pup %.3f s" % compare.median_time(peer),
                      "%.3fx" % ratio, "<= %.2fx" % target, ratio <= target)
            if name == "html":
                rss = max(s[1] for s in ours)
                limit = 4 * compare.PAGE_BYTES + 16 * compare.MiB
                memory_row = ("peak memory, command line, 20 MB file", "%.1f MB" % (rss / compare.MiB),
                              "limit %.0f MB" % (limit / compare.MiB),
                              "%.2fx page" % (rss / compare.PAGE_BYTES), "<= 4x page + 16 MB",
                              rss <= limit)
        table.add(*memory_row)

        compare.log("command line, :has() vs a plain descendant selector ...")
        plain = ([scraper, "-s", "div a", page], b"")
        for selector in ("div:has(> a) a", "div:has(a) a"):
            ours, peer, ratios = compare.paired(([scraper, "-s", selector, page], b""), plain, runs)
            ratio = statistics.median(ratios)
            table.add("command line, %s vs div a" % selector, "%.3f s" % compare.median_time(ours),
                      "%.3f s" % compare.median_time(peer), "%.2fx" % ratio, "<= 2x", ratio <= 2.0)
        parallel_sources(scraper, work, runs, table)
    table.print()


if __name__ == "__main__":
    main()
