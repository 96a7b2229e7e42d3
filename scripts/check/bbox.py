#!/usr/bin/env python3
"""Word boxes from `zoror text --json` against `pdftotext -bbox-layout` on
the first pages of every corpus file that pdftotext finds words in. Words are
matched by their text, in order; a matched word is right when each of its
four edges lies within 1 pt of pdftotext's. Per producer: the share of
pdftotext's words matched and the share of matched words right. The floors
(floors/bbox.json) hold each producer's shares with their tolerance, as the
other checkers' do (corpus_common.ratchet); a figure below 0.95 right fails
anyway."""
import collections
import html
import json
import re
import os
import unicodedata

import corpus_common as cc

PAGES = 5      # the first pages of each file
EDGE = 1.0     # pt, on every edge
TARGET = 0.95  # share of matched words right
TOLERANCE = 0.02  # a new floor's: pdftotext's word splits move with the fonts

PAGE_RE = re.compile(r'<page width="([\d.]+)" height="([\d.]+)">(.*?)</page>', re.S)
WORD_RE = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>', re.S)


def norm(text):
    return unicodedata.normalize("NFKC", text)


def pdftotext_words(entry):
    """[[text, x0, y0, x1, y1], ...] per page."""
    status, out, _ = cc.run(["pdftotext", "-q", "-bbox-layout", "-f", "1", "-l", str(PAGES),
                             "-upw", entry["password"], entry["path"], "-"])
    if status != 0:
        return []
    pages = []
    for _, _, body in PAGE_RE.findall(out.decode("utf-8", "replace")):
        pages.append([[html.unescape(t), float(a), float(b), float(c), float(d)]
                      for a, b, c, d, t in WORD_RE.findall(body)])
    return pages


def zoror_words(args, entry, page):
    command = [args.zoror, "text", "--json"]
    if entry["password"]:
        command += ["--password", entry["password"]]
    status, out, _ = cc.run(command + [entry["path"], str(page)])
    if status != 0:
        return None
    try:
        data = json.loads(out.decode("utf-8", "replace"))
    except json.JSONDecodeError:
        return None
    return [[w["t"]] + w["b"] for line in data["lines"] for w in line["words"]]


def check(args, entry):
    result = {"entry": entry, "ref": 0, "matched": 0, "right": 0}
    ref_pages = cc.cached(args, entry, "bbox", pdftotext_words)
    for number, ref in enumerate(ref_pages, start=1):
        if not ref:
            continue
        result["ref"] += len(ref)
        ours = zoror_words(args, entry, number) or []
        queues = collections.defaultdict(collections.deque)
        for word in ours:
            queues[norm(word[0])].append(word)
        for word in ref:
            queue = queues.get(norm(word[0]))
            if not queue:
                continue
            mine = queue.popleft()
            result["matched"] += 1
            result["right"] += all(abs(a - b) <= EDGE for a, b in zip(mine[1:], word[1:]))
    return result


def main():
    args = cc.arguments(__doc__.splitlines()[0], "bbox.json")
    cc.require_tools("pdftotext", args.zoror)
    entries = cc.load_manifest(args)
    results = [r for r in cc.parallel(lambda e: check(args, e), entries, args.jobs) if r["ref"]]
    if not results:
        cc.fail("pdftotext found words in no corpus file")
    groups = collections.defaultdict(list)
    for r in results:
        groups[r["entry"]["producer"]].append(r)
    figures, rows = {}, []
    for producer, rs in sorted(groups.items()):
        ref = sum(r["ref"] for r in rs)
        matched = sum(r["matched"] for r in rs)
        right = sum(r["right"] for r in rs)
        figures[producer] = {"matched": matched / ref, "right": right / matched if matched else 0.0}
        rows.append([producer, len(rs), ref, f"{100 * matched / ref:.1f}%",
                     f"{100 * figures[producer]['right']:.1f}%"])
    cc.table(f"word boxes against pdftotext -bbox-layout (first {PAGES} pages, {EDGE:g} pt), by producer",
             ["producer", "files", "words", "matched", "within 1 pt"], rows)
    if args.verbose:
        for r in sorted(results, key=lambda r: r["right"] / max(1, r["matched"])):
            print(f"  {r['entry']['file']}: {r['right']}/{r['matched']} right, {r['matched']}/{r['ref']} matched")

    if args.update_floors:
        if args.only:
            cc.fail("--update-floors needs the whole corpus (drop --only)")
        old = cc.read_floors(args) if os.path.isfile(args.floors) else {}
        cc.write_floors(args, {p: {k: cc.ratchet(old.get(p, {}).get(k), v, TOLERANCE) for k, v in f.items()}
                               for p, f in figures.items()})
        return
    floors = cc.read_floors(args)
    below = [f"{p}: within 1 pt {100 * f['right']:.1f}% < {100 * TARGET:.0f}%"
             for p, f in figures.items() if f["right"] < TARGET]
    for producer, floor in floors.items():
        if producer not in figures:
            if not args.only:
                below.append(f"{producer}: no files with words any more")
            continue
        for key, entry in floor.items():
            if cc.falls_below(figures[producer][key], entry):
                below.append(f"{producer}: {key} {figures[producer][key]:.3f} < {cc.describe_floor(entry)}")
    if below:
        print("\nBELOW THE FLOOR (" + args.floors + "):")
        for line in below:
            print("  " + line)
        cc.fail(f"{len(below)} figures fell below the floor")
    print("\nat or above the floor")


if __name__ == "__main__":
    main()
