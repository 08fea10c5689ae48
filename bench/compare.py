#!/usr/bin/env python3
"""The comparisons of bench/run.sh. Builds the inputs, starts a local nginx
(plain HTTP and TLS with a CA made for the run), runs each comparison several
times in rounds of ours, peer, peer, ours, and prints medians and ratios.

Run through bench/run.sh, which installs the peers and builds the programs."""

import argparse
import glob
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MiB = 1 << 20
PAGE_BYTES = 20 * MiB
BODY_BYTES = 200 * MiB
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Inputs

def corpus_files(count=1000):
    """About a thousand real documentation pages, the same selection every
    run: all of Python's, then an even spread of libstdc++'s."""
    python = sorted(glob.glob("/usr/share/doc/python3.11/html/**/*.html", recursive=True))
    cxx = sorted(glob.glob("/usr/share/doc/gcc-12-base/libstdc++/**/*.html", recursive=True))
    rest = max(0, count - len(python))
    step = max(1, len(cxx) // rest) if rest else 1
    files = python[:count] + cxx[::step][:rest]
    if len(files) < 100:
        sys.exit("documentation pages missing: install python3.11-doc and libstdc++-12-doc")
    return files


def build_page(files, path, size):
    """The corpus pages one after another, cut at exactly `size` bytes."""
    with open(path, "wb") as out:
        written, i = 0, 0
        while written < size:
            with open(files[i % len(files)], "rb") as f:
                data = f.read()[: size - written]
            out.write(data)
            written += len(data)
            i += 1


def build_body(path, size):
    """Text without markup: no '<' and no '&', lines of words."""
    line = b"plain body text without any markup in it, line after line 0123456789\n"
    block = line * (MiB // len(line) + 1)
    with open(path, "wb") as out:
        written = 0
        while written < size:
            data = block[: size - written]
            out.write(data)
            written += len(data)


def hostile_pages(directory, scale):
    """name -> path of each hostile page at the given scale (1 or 2)."""
    pages = {
        "nested-divs": b"<div>" * (100000 * scale),
        "unclosed-lis": b"<ul>" + b"<li>item" * (100000 * scale),
        "attributes": b"<div><a " + b"".join(b"a%d=%d " % (i, i) for i in range(1000000 * scale))
                      + b"href=x>t</a></div>",
        "amp-lt": b"&<" * (2500000 * scale),
        "nul-bytes": (b"<div><a href=x>t</a>\0" * (250000 * scale)),
    }
    paths = {}
    for name, data in pages.items():
        path = os.path.join(directory, "%s-%d.html" % (name, scale))
        with open(path, "wb") as f:
            f.write(data)
        paths[name] = path
    return paths


# ---------------------------------------------------------------------------
# Running and measuring

LAUNCHER = None  # bench/peak_launch, set by main()


def run(argv, stdin_bytes=b"", measure_memory=False):
    """Runs a program; returns (seconds, peak RSS in bytes or 0, exit status).
    The peak is taken through the small launcher: wait4 on a child of this
    (large) driver would count the driver's own memory too."""
    r, w = os.pipe()
    if measure_memory:
        argv = [LAUNCHER] + argv
        peak_r, peak_w = os.pipe()
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(w)
            os.dup2(r, 0)
            os.close(r)
            out = os.open(os.devnull, os.O_WRONLY)
            os.dup2(out, 1)
            os.dup2(out, 2)
            if measure_memory:
                os.dup2(peak_w, 3)
            os.execvp(argv[0], argv)
        finally:
            os._exit(127)
    os.close(r)
    if measure_memory:
        os.close(peak_w)
    try:
        os.write(w, stdin_bytes)
    except BrokenPipeError:
        pass
    os.close(w)
    _, status, _ = os.wait4(pid, 0)
    took = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    peak = 0
    if measure_memory:
        report = os.read(peak_r, 64).decode().split()
        os.close(peak_r)
        if len(report) == 2:
            peak = int(report[1])
    return took, peak, code


def paired(ours, peer, rounds, measure_memory=False):
    """ours, peer: (argv, stdin). A run frees memory that the next program
    pays to fault in again (on this kind of machine free memory goes back to
    the host), so each round runs ours, peer, peer, ours: each side follows
    each side once. Returns (our samples, peer samples, per-round ratios of
    the two sums)."""
    mine, theirs, ratios = [], [], []
    for _ in range(rounds):
        a = run(ours[0], ours[1], measure_memory)
        b = run(peer[0], peer[1])
        c = run(peer[0], peer[1])
        d = run(ours[0], ours[1], measure_memory)
        mine += [a, d]
        theirs += [b, c]
        ratios.append((a[0] + d[0]) / (b[0] + c[0]))
    return mine, theirs, ratios


def median_time(samples):
    return statistics.median(s[0] for s in samples)


def codes(samples):
    return sorted({s[2] for s in samples})


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, directory, root, cert, key, workers=1):
        self.dir = directory
        self.http_port = free_port()
        self.https_port = free_port()
        conf = os.path.join(directory, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"""daemon off;
master_process {"on" if workers > 1 else "off"};
worker_processes {workers};
pid {directory}/nginx.pid;
error_log {directory}/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {directory}/client_body;
  proxy_temp_path {directory}/proxy;
  fastcgi_temp_path {directory}/fastcgi;
  uwsgi_temp_path {directory}/uwsgi;
  scgi_temp_path {directory}/scgi;
  sendfile on;
  types {{ text/html html; text/plain txt; }}
  server {{
    listen 127.0.0.1:{self.http_port};
    listen 127.0.0.1:{self.https_port} ssl;
    ssl_certificate {cert};
    ssl_certificate_key {key};
    root {root};
  }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-p", directory, "-e", directory + "/error.log",
                                      "-c", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.http_port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        sys.exit("nginx did not start")

    def url(self, name, tls=False):
        if tls:
            return "https://127.0.0.1:%d/%s" % (self.https_port, name)
        return "http://127.0.0.1:%d/%s" % (self.http_port, name)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def trusting(ca, argv):
    """argv run in a private mount namespace in which the test CA stands in
    for the system bundle (the scraper's first CA location)."""
    inner = 'mount --bind "$0" %s && exec "$@"' % CA_BUNDLE
    return ["unshare", "-m", "sh", "-c", inner, ca] + argv


# ---------------------------------------------------------------------------
# Report

class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, ours, peer, ratio, target, ok):
        self.rows.append((what, ours, peer, ratio, target, "yes" if ok else "NO"))

    def print(self):
        head = ("what", "scraper", "peer", "ratio", "target", "met")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, head))
        print(line)
        print("-" * len(line))
        for r in self.rows:
            print("  ".join("%-*s" % (w, c) for w, c in zip(widths, r)))


def html_reading(build, files, page, rounds, table):
    """Each reader in a process of its own per turn: warmed up by one
    untimed pass, and cold (the first pass of a fresh process). lexbor takes
    part when peers_html was built with it (bench/run.sh does that)."""
    prog = os.path.join(build, "bench", "peers_html")
    for label, inputs, mode in (("corpus of %d pages" % len(files), files, []),
                                ("20 MB page", [page], []),
                                ("corpus, cold", files, ["--cold"]),
                                ("20 MB page, cold", [page], ["--cold"])):
        out = subprocess.run([prog, "--rounds", str(rounds)] + mode + inputs, check=True,
                             capture_output=True, text=True).stdout
        figures = {}
        for line in out.splitlines():
            parts = line.split()
            if parts and parts[0] in ("scraper", "html5", "libxml2", "gumbo", "lexbor"):
                figures[parts[0]] = (float(parts[1]), float(parts[2]), float(parts[3]))
        ours = figures["scraper"][0]
        spread = "%.0f-%.0f" % figures["scraper"][1:]
        if not mode:
            table.add("HTML reading, %s, warm" % label, "%.1f MB/s (%s)" % (ours, spread), "",
                      "", ">= 200 MB/s", ours >= 200)
        targets = [("libxml2", 5.0), ("gumbo", 10.0)]
        if "lexbor" in figures:
            targets.append(("lexbor", 2.0 if label == "20 MB page, cold" else None))
        for peer, target in targets:
            theirs = figures[peer][0]
            ratio = ours / theirs
            table.add("HTML reading, %s, vs %s" % (label, peer), "%.1f MB/s" % ours,
                      "%.1f MB/s (%.0f-%.0f)" % ((theirs,) + figures[peer][1:]), "%.2fx" % ratio,
                      ">= %.0fx" % target if target else "(reported)",
                      ratio >= target if target else True)
        # The reader that reads as browsers do stands against lexbor, a reader
        # of the same standard, on every input.
        if "html5" in figures and "lexbor" in figures:
            html5, theirs = figures["html5"][0], figures["lexbor"][0]
            ratio = html5 / theirs
            table.add("HTML5 reading, %s, vs lexbor" % label, "%.1f MB/s" % html5,
                      "%.1f MB/s" % theirs, "%.2fx" % ratio, ">= 2x", ratio >= 2.0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="fewer runs")
    args = parser.parse_args()
    runs = 3 if args.quick else args.runs
    build = os.path.abspath(args.build)
    scraper = os.path.join(build, "scraper")
    global LAUNCHER
    LAUNCHER = os.path.join(build, "bench", "peak_launch")
    resource.setrlimit(resource.RLIMIT_NOFILE, (4096, 4096))

    work = tempfile.mkdtemp(prefix="scraper-bench-")
    nginx = None
    try:
        files = corpus_files()
        www = os.path.join(work, "www")
        os.mkdir(www)
        page = os.path.join(www, "page.html")
        build_page(files, page, PAGE_BYTES)
        build_body(os.path.join(www, "body.txt"), BODY_BYTES)
        certs = os.path.join(work, "certs")
        subprocess.run(["sh", os.path.join(ROOT, "tests/net/make_test_certs.sh"), certs],
                       check=True, stdout=subprocess.DEVNULL)
        ca = os.path.join(certs, "ca.pem")
        nginx = Nginx(work, www, os.path.join(certs, "ip.pem"), os.path.join(certs, "ip.key"))
        table = Table()

        log("HTML reading ...")
        html_reading(build, files, page, max(3, runs), table)

        log("whole run on the 20 MB page ...")
        url = (nginx.url("page.html") + "\n").encode()
        with open(page, "rb") as f:
            page_bytes = f.read()
        pup = (["pup", "div a"], page_bytes)
        for label, argv in (("to /dev/null", [scraper]),
                            ("into a pipe to cat", ["sh", "-c", '"$0" | cat > /dev/null', scraper])):
            mine, theirs, ratios = paired((argv, url), pup, runs)
            ratio = statistics.median(ratios)
            table.add("whole run, 20 MB page, %s (exit %s)" % (label, codes(mine)),
                      "%.3f s" % median_time(mine), "pup %.3f s" % median_time(theirs),
                      "%.3fx" % ratio, "<= 0.15x", ratio <= 0.15)
        samples = [run([scraper], url, measure_memory=True) for _ in range(3)]
        rss = statistics.median(r[1] for r in samples)
        limit = 3 * PAGE_BYTES + 16 * MiB
        table.add("peak memory, whole run, 20 MB page", "%.1f MB" % (rss / MiB),
                  "limit %.0f MB" % (limit / MiB), "%.2fx page" % (rss / PAGE_BYTES),
                  "<= 3x page + 16 MB", rss <= limit)
        # Where the tree's part of it goes.
        tree_bytes = os.path.join(build, "bench", "tree_bytes")
        if os.path.exists(tree_bytes):
            log(subprocess.run([tree_bytes, page], capture_output=True, text=True).stdout.rstrip())

        for tls in (False, True):
            label = "TLS" if tls else "HTTP"
            log("plain download over %s ..." % label)
            body_url = nginx.url("body.txt", tls)
            ours = [scraper]
            curl = ["curl", "-s", "-o", "/dev/null", body_url]
            if tls:
                # The scraper finds the run's CA through a private mount
                # namespace; curl runs through the same one (and is given the
                # CA too), so that the harness costs both sides alike.
                ours = trusting(ca, ours)
                curl[1:1] = ["--cacert", ca]
                curl = trusting(ca, curl)
            ours = (ours, (body_url + "\n").encode())
            peers = [("curl -o /dev/null", (curl, b""), 1.1 if tls else None)]
            if not tls:
                floor = [os.path.join(build, "bench", "fetch_floor"), body_url]
                peers.insert(0, ("the floor program", (floor, b""), 1.15))
            for name, peer, target in peers:
                mine, theirs, ratios = paired(ours, peer, runs, measure_memory=not tls)
                ratio = statistics.median(ratios)
                table.add("download 200 MB over %s vs %s (exit %s)" % (label, name, codes(mine)),
                          "%.3f s" % median_time(mine), "%.3f s" % median_time(theirs),
                          "%.2fx" % ratio, "<= %.2fx" % target if target else "(reported)",
                          ratio <= target if target else True)
            if not tls:
                rss = statistics.median(r[1] for r in mine)
                table.add("peak memory, 200 MB body", "%.1f MB" % (rss / MiB), "",
                          "%.2fx body" % (rss / BODY_BYTES), "(reported)", True)

        log("start-up ...")
        mine, theirs, ratios = paired(([scraper], b""),
                                      ([os.path.join(build, "bench", "startup_peer")], b""),
                                      max(runs, 11))
        ratio = statistics.median(ratios)
        table.add("start-up, empty input (exit %s)" % codes(mine),
                  "%.2f ms" % (median_time(mine) * 1e3), "%.2f ms" % (median_time(theirs) * 1e3),
                  "%.2fx" % ratio, "<= 1.1x", ratio <= 1.1)

        log("hostile pages ...")
        hostile = {scale: hostile_pages(www, scale) for scale in (1, 2)}
        for name in hostile[1]:
            times = {}
            for scale in (1, 2):
                path = hostile[scale][name]
                page_url = nginx.url(os.path.basename(path)) + "\n"
                samples = [run([scraper], page_url.encode(), measure_memory=True)
                           for _ in range(max(3, runs // 2))]
                times[scale] = (median_time(samples), codes(samples),
                                max(s[1] for s in samples), os.path.getsize(path))
            t1, t2 = times[1][0], times[2][0]
            table.add("hostile %s, %.1f/%.1f MB (exit %s)"
                      % (name, times[1][3] / MiB, times[2][3] / MiB, times[2][1]),
                      "%.3f / %.3f s" % (t1, t2), "peak %.0f MB" % (times[2][2] / MiB),
                      "%.2fx" % (t2 / t1), "~2x (linear)", t2 / t1 < 3)

        print()
        print("medians of %d runs (rounds of ours, peer, peer, ours; ratios per round); %s"
              % (runs, time.strftime("%Y-%m-%d %H:%M")))
        table.print()
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
