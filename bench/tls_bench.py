#!/usr/bin/env python3
"""The TLS download row of bench/compare.py on its own, with more rounds:
the scraper fetching a 200 MB body without markup from a local nginx over
TLS, against `curl -o /dev/null`, in paired rounds (ours, curl, curl, ours)
so that each side follows each side once. Prints every round's ratio, the
medians and the ratio of the medians.

The scraper finds the run's CA through a private mount namespace (unshare,
sh and mount: about 9 ms here) while curl is given --cacert; a second set of
rounds runs curl through the same namespace, so that the harness costs both
sides the same.

  bench/tls_bench.py [--build DIR] [--rounds N] [--size-mb N]

Needs nginx, curl, openssl and unshare (bench/run.sh installs them) and root
for the private mount namespace that puts the run's CA in place."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--size-mb", type=int, default=200)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    compare.LAUNCHER = os.path.join(build, "bench", "peak_launch")
    work = tempfile.mkdtemp(prefix="scraper-tls-bench-")
    nginx = None
    try:
        www = os.path.join(work, "www")
        os.mkdir(www)
        compare.build_body(os.path.join(www, "body.txt"), args.size_mb * compare.MiB)
        certs = os.path.join(work, "certs")
        subprocess.run(["sh", os.path.join(compare.ROOT, "tests/net/make_test_certs.sh"), certs],
                       check=True, stdout=subprocess.DEVNULL)
        ca = os.path.join(certs, "ca.pem")
        nginx = compare.Nginx(work, www, os.path.join(certs, "ip.pem"),
                              os.path.join(certs, "ip.key"))
        url = nginx.url("body.txt", tls=True)
        ours = (compare.trusting(ca, [os.path.join(build, "scraper")]), (url + "\n").encode())
        curl = (["curl", "-s", "--cacert", ca, "-o", "/dev/null", url], b"")
        curl_wrapped = (compare.trusting(ca, curl[0]), b"")
        for label, peer in (("curl --cacert", curl), ("curl in the same namespace", curl_wrapped)):
            mine, theirs, ratios = compare.paired(ours, peer, args.rounds, measure_memory=True)
            ours_s, curl_s = compare.median_time(mine), compare.median_time(theirs)
            print("vs %s: rounds %s" % (label, " ".join("%.2f" % r for r in ratios)))
            print("  scraper %.3f s (exit %s, peak %.1f MB)   curl %.3f s" %
                  (ours_s, compare.codes(mine),
                   statistics.median(m[1] for m in mine) / compare.MiB, curl_s))
            print("  median of the round ratios %.3fx; ratio of the medians %.3fx "
                  "(target <= 1.1x)" % (statistics.median(ratios), ours_s / curl_s))
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
