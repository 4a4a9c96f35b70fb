#!/usr/bin/env python3
"""Builds the four housing-allowance tables the program embeds from the DoD's
published 2026 files, and writes their SHA-256 sums.

Usage:
    generate.py SOURCE_DIR            write the tables and SHA256SUMS here
    generate.py SOURCE_DIR --check    rebuild in memory and compare with the
                                      committed files; exit 1 on a difference

SOURCE_DIR holds the published files:
    sorted_zipmha26.txt   "ZIP AREA" per line (LF or CRLF line ends)
    2026-bah-rates.xlsx   sheets "With" and "Without"; row 2 is the header
                          MHA, MHA_NAME, E01..E09, W01..W05, O01E..O03E, O01..O07

Output (plain ASCII):
    zip-areas.txt                  "ZIP AREA" + CRLF, as published
    area-names.txt                 "AREA;NAME" + LF, every area of the chart
                                   plus "XX499;UNKNOWN, NA", sorted by code
    rates-with-dependents.txt      "AREA," + 27 amounts "NNNN.00" + LF
    rates-without-dependents.txt   the same without dependents

The chart stops at O-7; the O-8, O-9 and O-10 columns carry the O-7 amounts.
Every check failing stops the script without writing anything. Python's
standard library only.
"""

import argparse
import hashlib
import re
import sys
import zipfile
import xml.etree.ElementTree as ET
from decimal import Decimal, InvalidOperation
from pathlib import Path

HERE = Path(__file__).resolve().parent

ZIP_FILE = "sorted_zipmha26.txt"
CHART_FILE = "2026-bah-rates.xlsx"

OUT_ZIP = "zip-areas.txt"
OUT_NAMES = "area-names.txt"
OUT_WITH = "rates-with-dependents.txt"
OUT_WITHOUT = "rates-without-dependents.txt"
SUMS = "SHA256SUMS"

# Exact sizes the lookup's tables are known to have; anything else means the
# source files or this script changed.
EXPECTED = {
    OUT_ZIP: (532_467, 40_959),
    OUT_NAMES: (8_004, 339),
    OUT_WITH: (75_036, 338),
    OUT_WITHOUT: (75_007, 338),
}

CHART_GRADES = ["E01", "E02", "E03", "E04", "E05", "E06", "E07", "E08", "E09",
                "W01", "W02", "W03", "W04", "W05", "O01E", "O02E", "O03E",
                "O01", "O02", "O03", "O04", "O05", "O06", "O07"]
COPIES_OF_O7 = 3  # O-8, O-9, O-10

NO_LOCALITY = "XX499"
NO_LOCALITY_NAME = "UNKNOWN, NA"
NO_LOCALITY_ZIPS = 214

AREA_RE = re.compile(r"[A-Z]{2}[0-9]{3}")
ZIP_LINE_RE = re.compile(r"([0-9]{5}) ([A-Z]{2}[0-9]{3})")

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
      "rel": "http://schemas.openxmlformats.org/package/2006/relationships"}


class GenerateError(Exception):
    pass


def fail(msg):
    raise GenerateError(msg)


# ---- the chart (.xlsx: a zip of XML parts) ----

def column_index(ref):
    """'A1' -> 0, 'Z7' -> 25, 'AA3' -> 26."""
    letters = re.match(r"[A-Z]+", ref)
    if not letters:
        fail(f"bad cell reference {ref!r}")
    n = 0
    for ch in letters.group():
        n = n * 26 + (ord(ch) - ord("A") + 1)
    return n - 1


def shared_strings(book):
    try:
        root = ET.fromstring(book.read("xl/sharedStrings.xml"))
    except KeyError:
        return []
    return ["".join(t.text or "" for t in si.iter(f"{{{NS['m']}}}t")) for si in root.findall("m:si", NS)]


def sheet_paths(book):
    """Sheet name -> part path inside the workbook."""
    wb = ET.fromstring(book.read("xl/workbook.xml"))
    rels = ET.fromstring(book.read("xl/_rels/workbook.xml.rels"))
    targets = {r.get("Id"): r.get("Target") for r in rels.findall("rel:Relationship", NS)}
    out = {}
    for s in wb.findall("m:sheets/m:sheet", NS):
        target = targets[s.get(f"{{{NS['r']}}}id")]
        out[s.get("name")] = target.lstrip("/") if target.startswith("/") else "xl/" + target
    return out


def read_sheet(book, path, strings):
    """Rows as {row number: {column index: text}}, empty cells left out."""
    root = ET.fromstring(book.read(path))
    rows = {}
    for row in root.findall("m:sheetData/m:row", NS):
        cells = {}
        for c in row.findall("m:c", NS):
            kind = c.get("t")
            v = c.find("m:v", NS)
            if kind == "inlineStr":
                text = "".join(t.text or "" for t in c.iter(f"{{{NS['m']}}}t"))
            elif v is None or v.text is None:
                continue
            elif kind == "s":
                text = strings[int(v.text)]
            else:
                text = v.text
            cells[column_index(c.get("r"))] = text
        if cells:
            rows[int(row.get("r"))] = cells
    return rows


def amount_text(raw, where):
    """A chart amount as 'NNNN.00' (whole cents; dollars and two decimals)."""
    try:
        d = Decimal(raw.strip())
    except InvalidOperation:
        fail(f"{where}: amount {raw!r} is not a number")
    if d < 0 or d != d.quantize(Decimal("0.01")):
        fail(f"{where}: amount {raw!r} is not a dollar amount in whole cents")
    return f"{d.quantize(Decimal('0.01')):f}"


def read_chart_sheet(rows, sheet):
    """[(code, name, [24 amount texts])] in chart order."""
    header = rows.get(2, {})
    got = [header.get(i, "").strip() for i in range(2 + len(CHART_GRADES))]
    if got != ["MHA", "MHA_NAME"] + CHART_GRADES:
        fail(f"sheet {sheet!r}: unexpected header row {got}")
    out = []
    for n in sorted(rows):
        if n <= 2:
            continue
        cells = rows[n]
        code = cells.get(0, "").strip()
        if not AREA_RE.fullmatch(code):
            fail(f"sheet {sheet!r} row {n}: {code!r} is not an area code")
        name = cells.get(1, "").strip()
        if not name:
            fail(f"sheet {sheet!r} row {n}: area {code} has no name")
        amounts = []
        for i in range(len(CHART_GRADES)):
            raw = cells.get(2 + i)
            if raw is None:
                fail(f"sheet {sheet!r} row {n}: no {CHART_GRADES[i]} amount")
            amounts.append(amount_text(raw, f"sheet {sheet!r} row {n} {CHART_GRADES[i]}"))
        extra = sorted(i for i in cells if i >= 2 + len(CHART_GRADES))
        if extra:
            fail(f"sheet {sheet!r} row {n}: cells beyond O07 (columns {extra})")
        out.append((code, name, amounts))
    codes = [c for c, _, _ in out]
    if len(set(codes)) != len(codes):
        fail(f"sheet {sheet!r}: an area code is listed twice")
    return out


def rate_table(rows):
    lines = []
    for code, _, amounts in rows:
        lines.append(",".join([code] + amounts + [amounts[-1]] * COPIES_OF_O7) + "\n")
    return "".join(lines)


# ---- the ZIP file ----

def zip_table(text):
    entries = []
    for n, line in enumerate(text.split("\n"), 1):
        line = line.rstrip("\r")
        if not line:
            continue
        m = ZIP_LINE_RE.fullmatch(line)
        if not m:
            fail(f"{ZIP_FILE} line {n}: {line!r} is not 'ZIP AREA'")
        entries.append((m.group(1), m.group(2)))
    zips = [z for z, _ in entries]
    if len(set(zips)) != len(zips):
        fail(f"{ZIP_FILE}: a ZIP code is listed twice")
    return entries


# ---- all of it ----

def build(source):
    try:
        zip_text = (source / ZIP_FILE).read_bytes().decode("ascii")
    except (OSError, UnicodeDecodeError) as e:
        fail(f"{ZIP_FILE}: {e}")
    entries = zip_table(zip_text)

    try:
        book = zipfile.ZipFile(source / CHART_FILE)
    except (OSError, zipfile.BadZipFile) as e:
        fail(f"{CHART_FILE}: {e}")
    with book:
        strings = shared_strings(book)
        paths = sheet_paths(book)
        sheets = {}
        for name in ("With", "Without"):
            if name not in paths:
                fail(f"{CHART_FILE}: no sheet {name!r}")
            sheets[name] = read_chart_sheet(read_sheet(book, paths[name], strings), name)

    with_rows, without_rows = sheets["With"], sheets["Without"]
    if [(c, n) for c, n, _ in with_rows] != [(c, n) for c, n, _ in without_rows]:
        fail("sheets 'With' and 'Without' list different areas or names")
    names = {c: n for c, n, _ in with_rows}
    if NO_LOCALITY in names:
        fail(f"the chart has rates for {NO_LOCALITY}")
    names[NO_LOCALITY] = NO_LOCALITY_NAME

    used = {a for _, a in entries}
    unnamed = sorted(used - names.keys())
    if unnamed:
        fail(f"areas in the ZIP file without a name: {unnamed[:10]}")
    no_locality = sum(1 for _, a in entries if a == NO_LOCALITY)
    if no_locality != NO_LOCALITY_ZIPS:
        fail(f"{no_locality} ZIP codes are outside any locality, expected {NO_LOCALITY_ZIPS}")

    tables = {
        OUT_ZIP: "".join(f"{z} {a}\r\n" for z, a in entries),
        OUT_NAMES: "".join(f"{c};{names[c]}\n" for c in sorted(names)),
        OUT_WITH: rate_table(with_rows),
        OUT_WITHOUT: rate_table(without_rows),
    }
    out = {}
    for name, text in tables.items():
        if any(not (0x20 <= ord(ch) < 0x7F or ch in "\r\n") for ch in text):
            fail(f"{name}: not plain printable ASCII")
        data = text.encode("ascii")
        size, lines = EXPECTED[name]
        got_lines = data.count(b"\n")
        if len(data) != size or got_lines != lines:
            fail(f"{name}: {len(data)} bytes in {got_lines} lines, expected {size} bytes in {lines} lines")
        out[name] = data
    return out


def sums_text(tables):
    return "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in sorted(tables.items()))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("source", type=Path, help="folder with the published DoD files")
    ap.add_argument("--check", action="store_true", help="compare with the committed files instead of writing")
    ap.add_argument("--out", type=Path, default=HERE, help="where the tables go (default: beside this script)")
    args = ap.parse_args()
    try:
        tables = build(args.source)
    except GenerateError as e:
        print(f"generate.py: {e}", file=sys.stderr)
        return 1
    files = dict(tables)
    files[SUMS] = sums_text(tables).encode("ascii")
    if args.check:
        differ = []
        for name, data in files.items():
            try:
                if (args.out / name).read_bytes() != data:
                    differ.append(name)
            except OSError:
                differ.append(name)
        if differ:
            print("generate.py: differs from the committed files: " + ", ".join(differ), file=sys.stderr)
            return 1
        print("generate.py: the committed tables match the published files")
        return 0
    for name, data in files.items():
        tmp = args.out / (name + ".tmp")
        tmp.write_bytes(data)
        tmp.replace(args.out / name)
    print(f"generate.py: wrote {', '.join(sorted(files))} in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
