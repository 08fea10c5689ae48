#!/usr/bin/env python3
"""Records from the command line on the 20 MB page read from a file:
   fields vs elements   scraper -s div -F 'links[]=a::url(href)' -F 'title=h1' -f csv FILE
                        vs scraper -s 'div a' -a href FILE              (target <= 1.5x)
   fields vs lxml       the same extraction written for lxml with cssselect (python3-lxml)
   fields vs cheerio    and for cheerio on node (installed with npm into the build
                        directory when it is not there; skipped when it can't be)
                        (target <= 0.1x of the faster of the two)
Output goes to /dev/null; each ratio taken in rounds of ours, peer, peer,
ours (compare.paired); medians.

Run through bench/run.sh, or on its own: bench/records_bench.py --build build-bench."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402  (the shared inputs, runner and table)

# The same rows written for the peers: for each div in document order, the
# href of every a below it (resolved against the page's base when it has
# one), and the text of the first h1 below it, whitespace collapsed; CSV
# with one header line.
LXML = r"""
import csv, re, sys
from urllib.parse import urljoin
import lxml.html
path = sys.argv[1]
out = csv.writer(sys.stdout, lineterminator='\n')
out.writerow(['source', 'links', 'title'])
with open(path, 'rb') as f:
    data = f.read()
# libxml2 reads one document and drops what follows its </html>: the page,
# documents one after another, is read document by document.
for part in re.split(rb'(?i)(?<=</html>)', data):
    if not part.strip():
        continue
    doc = lxml.html.document_fromstring(part)
    bases = doc.xpath('//base[@href]/@href')
    base = bases[0] if bases else None
    for div in doc.cssselect('div'):
        links = []
        for a in div.cssselect('a'):
            href = a.get('href')
            if href is not None:
                links.append(urljoin(base, href.strip()) if base else href.strip())
        h1 = div.cssselect('h1')
        title = ' '.join(h1[0].text_content().split()) if h1 else ''
        out.writerow([path, '; '.join(links), title])
"""

CHEERIO = r"""
const fs = require('fs');
const cheerio = require('cheerio');
const path = process.argv[2];
const $ = cheerio.load(fs.readFileSync(path, 'utf8'));
const base = $('base[href]').first().attr('href');
const cell = (s) => /[",\r\n]/.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
const resolve = (href) => {
  if (!base) return href;
  try { return new URL(href, base).href; } catch (e) { return href; }
};
const lines = ['source,links,title'];
$('div').each((i, div) => {
  const links = [];
  $(div).find('a').each((j, a) => {
    const href = $(a).attr('href');
    if (href !== undefined) links.push(resolve(href.trim()));
  });
  const h1 = $(div).find('h1').first();
  const title = h1.length ? h1.text().split(/\s+/).filter(Boolean).join(' ') : '';
  lines.push([path, links.join('; '), title].map(cell).join(','));
});
process.stdout.write(lines.join('\n') + '\n');
"""


def cheerio_dir(build):
    """A directory with cheerio installed under node_modules, or None."""
    where = os.path.join(build, "bench-node")
    if os.path.isdir(os.path.join(where, "node_modules", "cheerio")):
        return where
    if not shutil.which("node") or not shutil.which("npm"):
        return None
    os.makedirs(where, exist_ok=True)
    compare.log("installing cheerio with npm into %s ..." % where)
    done = subprocess.run(["npm", "install", "--silent", "--no-audit", "--no-fund", "--prefix", where, "cheerio@1"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    if done.returncode != 0 or not os.path.isdir(os.path.join(where, "node_modules", "cheerio")):
        return None
    return where


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-bench")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="fewer runs")
    args = parser.parse_args()
    runs = 3 if args.quick else args.runs
    build = os.path.abspath(args.build)
    scraper = os.path.join(build, "scraper")

    table = compare.Table()
    with tempfile.TemporaryDirectory(prefix="scraper-records-bench-") as work:
        page = os.path.join(work, "page.html")
        compare.build_page(compare.corpus_files(), page, compare.PAGE_BYTES)
        ours = ([scraper, "-s", "div", "-F", "links[]=a::url(href)", "-F", "title=h1", "-f", "csv", page], b"")

        compare.log("records, fields vs elements ...")
        plain = ([scraper, "-s", "div a", "-a", "href", page], b"")
        mine, theirs, ratios = compare.paired(ours, plain, runs)
        ratio = statistics.median(ratios)
        table.add("records, 20 MB file, div with links[] and title, csv (exit %s)" % compare.codes(mine),
                  "%.3f s" % compare.median_time(mine), "div a -a href %.3f s" % compare.median_time(theirs),
                  "%.2fx" % ratio, "<= 1.5x", ratio <= 1.5)

        peers = []
        lxml_script = os.path.join(work, "rows_lxml.py")
        with open(lxml_script, "w") as f:
            f.write(LXML)
        peers.append(("lxml", (["/usr/bin/python3", lxml_script, page], b"")))
        node = cheerio_dir(build)
        if node is not None:
            cheerio_script = os.path.join(node, "rows_cheerio.js")
            with open(cheerio_script, "w") as f:
                f.write(CHEERIO)
            peers.append(("cheerio", (["node", cheerio_script, page], b"")))
        else:
            compare.log("cheerio could not be installed: its row is left out")

        peer_times = {}
        for name, peer in peers:
            compare.log("records, fields vs %s ..." % name)
            rounds = max(2, runs // 3)  # the peers take seconds
            mine, theirs, ratios = compare.paired(ours, peer, rounds)
            peer_times[name] = (compare.median_time(mine), compare.median_time(theirs),
                                statistics.median(ratios), compare.codes(theirs))
        if peer_times:
            fastest = min(peer_times, key=lambda n: peer_times[n][1])
            for name, (our_time, peer_time, ratio, codes) in peer_times.items():
                target = "<= 0.1x" if name == fastest else "(slower peer)"
                table.add("records, 20 MB file, vs %s (peer exit %s)" % (name, codes), "%.3f s" % our_time,
                          "%s %.3f s" % (name, peer_time), "%.3fx" % ratio, target,
                          ratio <= 0.1 if name == fastest else True)
    table.print()


if __name__ == "__main__":
    main()
