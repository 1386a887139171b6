#!/usr/bin/python3
"""Makes one manual page from its scdoc source.

    make_page.py --scdoc scdoc --gzip gzip --epoch N SOURCE ROFF

Writes ROFF, the page in roff, and ROFF.gz, compressed as Debian wants
pages (gzip -9n: best compression, neither name nor time stamp). The page's
date is the release's (N, seconds since 1970), so that the same source
always gives the same page.

The pages quote the program's Chinese texts. Where man formats for a
terminal that cannot show a character (an ASCII locale), troff would warn
about each one on every reading; instead each such character shows as "?"
there, and as itself wherever the device has it.
"""
import argparse
import os
import subprocess
import sys

# scdoc's last line before the page's own requests.
CONTENT_MARK = '.\\" Begin generated content:\n'


def fallbacks(roff):
    """A request for each character outside ASCII: "?" where the output
    device lacks that glyph."""
    return "".join(".if !c\\[u%04X] .char \\[u%04X] ?\n" % (ord(c), ord(c))
                   for c in sorted({c for c in roff if ord(c) > 0x7F}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scdoc", required=True)
    parser.add_argument("--gzip", required=True)
    parser.add_argument("--epoch", required=True)
    parser.add_argument("source")
    parser.add_argument("roff")
    args = parser.parse_args()

    try:
        with open(args.source, "rb") as f:
            made = subprocess.run([args.scdoc], stdin=f, capture_output=True,
                                  env=dict(os.environ, SOURCE_DATE_EPOCH=args.epoch))
    except OSError as error:
        sys.stderr.write("%s cannot be run (%s): it makes the manual pages. Install scdoc, or configure "
                         "with -DNETCLOCK_MAN_PAGES=OFF to build without them.\n" % (args.scdoc, error.strerror))
        return 1
    if made.returncode != 0:
        sys.stderr.write("scdoc refused %s: %s" % (args.source, made.stderr.decode(errors="replace")))
        return 1
    roff = made.stdout.decode("utf-8")
    if CONTENT_MARK not in roff:
        sys.stderr.write("%s: scdoc's output lacks the line %r\n" % (args.source, CONTENT_MARK.strip()))
        return 1
    roff = roff.replace(CONTENT_MARK, CONTENT_MARK + fallbacks(roff), 1)
    with open(args.roff + ".new", "w", encoding="utf-8") as f:
        f.write(roff)
    os.replace(args.roff + ".new", args.roff)

    with open(args.roff + ".gz.new", "wb") as f:
        compressed = subprocess.run([args.gzip, "-9n", "-c", args.roff], stdout=f)
    if compressed.returncode != 0:
        os.remove(args.roff + ".gz.new")
        sys.stderr.write("gzip failed on %s\n" % args.roff)
        return 1
    os.replace(args.roff + ".gz.new", args.roff + ".gz")
    return 0


if __name__ == "__main__":
    sys.exit(main())
