#!/usr/bin/env python3
"""Hostile inputs at two sizes: the scraper's time, peak memory and the bytes
it printed, from a small local server of this script. Time should grow with
the input (about 2x from one size to the next) and, where the output is far
larger than the page, with the bytes printed.

    bench/hostile_bench.py --build DIR [--runs N] [--quick] [--only TEXT]

DIR holds the release `scraper` and `bench/peak_launch` (bench/run.sh builds
both). The inputs are made here; colliding names are solved for by running
the hash functions' last steps backwards."""

import argparse
import os
import socket
import statistics
import sys
import threading
import time

M32 = (1 << 32) - 1
M64 = (1 << 64) - 1
MiB = 1 << 20


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------
# Colliding names

def rotl32(x, r):
    return ((x << r) | (x >> (32 - r))) & M32


def murmur_block(k):
    k = (k * 0xCC9E2D51) & M32
    k = rotl32(k, 15)
    return (k * 0x1B873593) & M32


def unmix_block(x):
    x = (x * pow(0x1B873593, -1, 1 << 32)) & M32
    x = rotl32(x, 17)
    return (x * pow(0xCC9E2D51, -1, 1 << 32)) & M32


def unfmix32(h):
    h ^= h >> 16
    h = (h * pow(0xC2B2AE35, -1, 1 << 32)) & M32
    h ^= (h >> 13) ^ (h >> 26)
    h = (h * pow(0x85EBCA6B, -1, 1 << 32)) & M32
    h ^= h >> 16
    return h


NAME_START = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_:") | set(range(0x80, 0x100))
NAME_CHAR = NAME_START | set(b"0123456789-.")
ALNUM = b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def attribute_names(count, target=0x5EED0000):
    """Names of 11 bytes whose MurmurHash3 (seed 0, the attribute table's
    home-slot hash) is `target`: 4 free bytes, 4 solved, 3 free."""
    after_tail = unfmix32(target) ^ 11
    names = []
    i = 0
    while len(names) < count:
        free = b"n" + bytes(ALNUM[(i // 62 ** k) % 62] for k in range(6))  # a name start first
        i += 1
        head, tail = free[:4], free[4:]
        h = rotl32(murmur_block(int.from_bytes(head, "little")), 13)
        h = (h * 5 + 0xE6546B64) & M32
        after_block = after_tail ^ murmur_block(int.from_bytes(tail, "little"))
        x = rotl32(((after_block - 0xE6546B64) * pow(5, -1, 1 << 32)) & M32, 19)
        block = unmix_block(x ^ h).to_bytes(4, "little")
        if all(c in NAME_CHAR for c in block):
            names.append(head + block + tail)
    return names


MUL = 0xC6A4A7935BD1E995
MUL_INV = pow(MUL, -1, 1 << 64)


def shift_mix(v):
    return v ^ (v >> 47)


def header_names(count, prefix_length):
    """Lower-case names sharing one std::hash value (the standard library's
    string hash, fixed seed) and a common prefix: prefix, 8 free bytes, 8
    solved."""
    length = prefix_length + 16
    prefix = b"x" * prefix_length
    state = 0xC70F6907 ^ ((length * MUL) & M64)
    for at in range(0, prefix_length, 8):
        w = int.from_bytes(prefix[at:at + 8], "little")
        state = ((state ^ ((shift_mix((w * MUL) & M64) * MUL) & M64)) * MUL) & M64
    target = 0x123456789ABCDEF1
    bad = set(range(ord("A"), ord("Z") + 1)) | {ord(":"), 13, 10}
    names = []
    i = 0
    while len(names) < count:
        free = b"n%07d" % i
        i += 1
        w = int.from_bytes(free, "little")
        after = ((state ^ ((shift_mix((w * MUL) & M64) * MUL) & M64)) * MUL) & M64
        mixed = ((target * MUL_INV) & M64) ^ after
        last = ((shift_mix((mixed * MUL_INV) & M64)) * MUL_INV) & M64
        solved = last.to_bytes(8, "little")
        if not any(c in bad for c in solved):
            names.append(prefix + free + solved)
    return names


# ---------------------------------------------------------------------------
# Inputs: name -> (scale -> bytes or a generator of pieces)

OK_HEAD = b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"


def page(body):
    # Inside an html element: a page that is one div would be the root, which
    # the walk does not search.
    return OK_HEAD + b"<html>" + body


def attr_collide(scale):
    names = attribute_names(64000 * scale)
    return page(b"<div><a " + b"".join(n + b"=x " for n in names) + b"href=x>t</a></div>")


def attr_collide_elements(scale):
    names = attribute_names(16000 * scale)
    tag = b"<a " + b"".join(n + b"=x " for n in names) + b"href=x>t</a>"
    return page(b"<div>" + tag * 16 + b"</div>")


def attr_reset(scale):
    half = 512 * 1024 * scale
    resets = b"src=x src=yy " * (half // 13)
    return page(b"<div><a title=\"" + b"v" * half + b"\" " + resets + b"href=x>t</a></div>")


def header_collide(scale):
    names = header_names(9990, 800 * scale)
    head = b"HTTP/1.1 200 OK\r\n" + b"".join(n + b": v\r\n" for n in names)
    return head + b"Connection: close\r\n\r\n<html><div><a href=x>t</a></div>"


def head_flood(scale):
    lines = b"a:\r\n" * (4 * MiB * scale // 4)
    return b"HTTP/1.1 200 OK\r\n" + lines + b"Connection: close\r\n\r\n<html><div><a href=x>t</a></div>"


def head_endless(scale):
    def pieces():
        yield b"HTTP/1.1 200 OK\r\n"
        block = b"a:\r\n" * (64 * 1024 // 4)
        while True:
            yield block
    return pieces


def deep_render(scale):
    # One anchor around 900 nested spans holding empty elements: each child
    # line is indented by 1802 spaces.
    return page(b"<div><a>" + b"<span>" * 900 + b"<br>" * (28000 * scale))


def amplified(scale):
    # Every anchor is printed once per enclosing div, each rendering holding
    # the anchors inside it, indented.
    return page(b"<div>" * (150 * scale) + b"<a>" * 200 + b"x")


def repeated(unit, scale):
    return page(unit * (4 * MiB * scale // len(unit)))


def attr_reset_85(scale):
    names = [b"n%02d" % i for i in range(85)]
    unit = (b"<a t=\"" + b"v" * 3000 + b"\" " + b" ".join(n + b"=x" for n in names) + b" "
            + b" ".join(n + b"=yy" for n in names) + b"></a>")
    return repeated(unit, scale)


def bare_names_86(scale):
    return repeated(b"<a " + b" ".join(b"b%04d" % i for i in range(86)) + b"></a>", scale)


INPUTS = {
    "attributes sharing one hash": attr_collide,
    "16 elements, attributes sharing one hash": attr_collide_elements,
    "re-set before a long value": attr_reset,
    "header names sharing one hash": header_collide,
    "one empty header, repeated (refused past 100000 lines)": head_flood,
    "endless head (refused past 100000 lines)": head_endless,
    "a rendering 500x the page": deep_render,
    "output amplification": amplified,
    # Pages that make the tree large for their size (peak within 32x + 16 MB).
    "85 names re-set over a 3 KB value": attr_reset_85,
    "86 bare 5-byte names per element": bare_names_86,
    "only & and <": lambda scale: repeated(b"&<", scale),
    "<p a> runs": lambda scale: repeated(b"<p a>", scale),
    "<p>a runs": lambda scale: repeated(b"<p>a", scale),
    "<br> runs": lambda scale: repeated(b"<br>", scale),
    # Deep pages in the command line, which follows any nesting (the
    # interactive mode stops at its call limit); the arguments come first.
    "cli -s i: unclosed <b> (500k)":
        (["-s", "i"], lambda scale: page(b"<b>" * (500000 * scale) + b"<i>x</i>")),
    "cli -s a -a href: unclosed links (100k)":
        (["-s", "a", "-a", "href"], lambda scale: page(b"<a href=x>y" * (100000 * scale))),
    "cli -s b -f text: each of 100k unclosed <b> ":
        (["-s", "b", "-f", "text"], lambda scale: page(b"<b> " * (100000 * scale) + b"x")),
    "cli -s 'b:contains(x)' -a id: 100k unclosed <b> ":
        (["-s", "b:contains(x)", "-a", "id"],
         lambda scale: page(b"<b> " * (100000 * scale) + b"x")),
    "cli -s 'html > b' -f text: unclosed <b>x (100k)":
        (["-s", "html > b", "-f", "text"], lambda scale: page(b"<b>x" * (100000 * scale))),
}


# ---------------------------------------------------------------------------
# Serving and running

class Server:
    """Answers each connection with the bytes registered for its path."""

    def __init__(self):
        self.routes = {}
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d/%s" % (self.port, path)

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                data = conn.recv(4096)
                if not data:
                    return
                request += data
            path = request.split(b" ")[1].decode().lstrip("/")
            reply = self.routes[path]
            try:
                if callable(reply):
                    for piece in reply():
                        conn.sendall(piece)
                else:
                    conn.sendall(reply)
            except OSError:
                pass  # the client stopped reading


def run(scraper, launcher, url, count_output=False, arguments=None):
    """(seconds, peak RSS bytes, exit status, bytes printed). The output goes
    to /dev/null, or with `count_output` through a pipe whose bytes are
    counted (slower: the counting takes time of its own). With `arguments`
    the command line runs them on the URL; otherwise the interactive mode
    reads the URL."""
    out_r, out_w = os.pipe()
    if not count_output:
        os.close(out_w)
        out_w = os.open(os.devnull, os.O_WRONLY)
    in_r, in_w = os.pipe()
    peak_r, peak_w = os.pipe()
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(in_r, 0)
            os.dup2(out_w, 1)
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 2)
            os.dup2(peak_w, 3)
            for fd in (in_r, in_w, out_r, out_w, peak_r, peak_w, null):
                if fd > 3:
                    os.close(fd)
            command = [launcher, scraper]
            if arguments is not None:
                command += arguments + [url]
            os.execv(launcher, command)
        finally:
            os._exit(127)
    for fd in (in_r, out_w, peak_w):
        os.close(fd)
    if arguments is None:
        os.write(in_w, (url + "\n").encode())
    os.close(in_w)
    printed = 0
    while count_output:
        data = os.read(out_r, 1 << 20)
        if not data:
            break
        printed += len(data)
    os.close(out_r)
    _, status, _ = os.wait4(pid, 0)
    took = time.perf_counter() - start
    report = os.read(peak_r, 64).decode().split()
    os.close(peak_r)
    peak = int(report[1]) if len(report) == 2 else 0
    return took, peak, os.waitstatus_to_exitcode(status), printed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="one run per size")
    parser.add_argument("--only", help="run the inputs whose name contains this")
    args = parser.parse_args()
    runs = 1 if args.quick else args.runs
    build = os.path.abspath(args.build)
    scraper = os.path.join(build, "scraper")
    launcher = os.path.join(build, "bench", "peak_launch")

    server = Server()
    rows = []
    for name, make in INPUTS.items():
        if args.only and args.only not in name:
            continue
        log("hostile:", name, "...")
        figures = {}
        arguments = None
        if isinstance(make, tuple):
            arguments, make = make
        for scale in (1, 2):
            data = make(scale)
            path = "%s-%d" % ("".join(c if c.isalnum() else "-" for c in name), scale)
            server.routes[path] = data
            size = 0 if callable(data) else len(data)
            samples = [run(scraper, launcher, server.url(path), arguments=arguments)
                       for _ in range(runs)]
            seconds = statistics.median(s[0] for s in samples)
            printed = run(scraper, launcher, server.url(path), count_output=True,
                          arguments=arguments)[3]
            figures[scale] = (size, seconds, max(s[1] for s in samples),
                              sorted({s[2] for s in samples}), printed)
            del server.routes[path]
        rows.append((name, figures))

    print()
    print("%-42s %15s %15s %13s %13s %15s %9s %6s" % ("hostile input (two sizes)", "input MB",
          "time s", "peak MB", "peak/input", "printed MB", "ns/byte", "exit"))
    for name, f in rows:
        one, two = f[1], f[2]
        per_byte = ""
        if two[4] > 1 << 24:  # output far beyond the page: time per byte printed
            per_byte = "%.2f/%.2f" % (one[1] / one[4] * 1e9, two[1] / two[4] * 1e9)
        print("%-42s %15s %15s %13s %13s %15s %9s %6s" % (
            name,
            "%.1f/%.1f" % (one[0] / MiB, two[0] / MiB) if one[0] else "endless",
            "%.3f/%.3f" % (one[1], two[1]),
            "%.0f/%.0f" % (one[2] / MiB, two[2] / MiB),
            "%.1f/%.1f" % (one[2] / one[0], two[2] / two[0]) if one[0] else "",
            "%.1f/%.1f" % (one[4] / MiB, two[4] / MiB),
            per_byte,
            ",".join(str(c) for c in sorted(set(one[3]) | set(two[3])))))
    print("(time should about double from one size to the next; peak memory of the "
          "rendering rows should not follow the bytes printed)")


if __name__ == "__main__":
    main()
