#!/usr/bin/python3
"""Reference figures for bench/webtext_bench.cpp: the same work with lxml and Python's re module.

For every page of the corpus (python3-doc's HTML, or the folder given as argument): parse it with
lxml's HTML parser, take the title ("//head/title"), every link ("//a": href and text) and the
e-mail addresses of the body (the same pattern, with re). Needs the Debian package python3-lxml.

Usage: /usr/bin/python3 bench/webtext_lxml.py [corpus-folder] [rounds]
"""
import os
import re
import sys
import time

import lxml.html

ROOT = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/doc/python3/html"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 3

EMAIL = re.compile(rb"[A-Za-z0-9]['A-Za-z0-9._-]*@[A-Za-z0-9][A-Za-z0-9.-]*\.([A-Za-z]{2,18})")
IMAGES = {b"gif", b"jpeg", b"jpg", b"png", b"svg", b"webp"}
BODY_OPEN = re.compile(rb"<body[\W\w]*?>", re.I)
BODY_CLOSE = re.compile(rb"</body[\W\w]*?>", re.I)


def load():
    pages = []
    for folder, _, files in os.walk(ROOT):
        for name in sorted(files):
            if name.endswith(".html"):
                with open(os.path.join(folder, name), "rb") as f:
                    pages.append(f.read())
    return pages


def emails(text):
    return [m.group(0) for m in EMAIL.finditer(text) if m.group(1) not in IMAGES]


def body(page):
    o = BODY_OPEN.search(page)
    c = BODY_CLOSE.search(page)
    if not o or not c or c.start() < o.start():
        return b""
    return page[o.start():c.end()]


def best(fn, pages):
    times = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        fn(pages)
        times.append(time.perf_counter() - start)
    return min(times)


def parse_only(pages):
    parser = lxml.html.HTMLParser(encoding="utf-8")
    for p in pages:
        lxml.html.document_fromstring(p, parser=parser)


def analyse(pages):
    parser = lxml.html.HTMLParser(encoding="utf-8")
    for p in pages:
        doc = lxml.html.document_fromstring(p, parser=parser)
        doc.xpath("//head/title")
        [(a.get("href", ""), a.text_content()) for a in doc.xpath("//a")]
        emails(body(p))


def regex_only(pages):
    for p in pages:
        emails(p)


def main():
    pages = load()
    size = sum(len(p) for p in pages)
    print("corpus: %d pages, %.1f MB" % (len(pages), size / 1e6))
    for name, fn in (("lxml parse", parse_only), ("lxml title+links+e-mails", analyse), ("re e-mails (whole pages)", regex_only)):
        t = best(fn, pages)
        print("%-28s %8.1f ms  %8.1f MB/s" % (name, t * 1000, size / t / 1e6))


if __name__ == "__main__":
    main()
