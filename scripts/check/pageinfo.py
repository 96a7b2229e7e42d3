#!/usr/bin/env python3
"""Page count, each page's size and rotation, and the title, from `zoror
parse` against qpdf (--check, --show-npages) and pdfinfo, for every corpus
file. A file qpdf opens cleanly must agree in full; on a file qpdf repairs,
the page count must be qpdf's. The floors (floors/pageinfo.json) list the
files that agree today; each must keep agreeing."""
import re

import corpus_common as cc

SIZE_TOLERANCE = 0.011  # points: pdfinfo prints six significant digits


def reference(entry):
    """What qpdf and pdfinfo say about one file."""
    ref = {"qpdf": cc.qpdf_verdict(entry), "pages": None, "title": None, "page_list": None}
    if ref["qpdf"] == "fails":
        return ref
    status, out, _ = cc.run(["qpdf", "--password=" + entry["password"], "--show-npages", entry["path"]])
    if status in (0, 3) and out.strip().isdigit():
        ref["pages"] = int(out)
    if not ref["pages"]:
        return ref
    status, out, _ = cc.run(["pdfinfo", "-upw", entry["password"], "-f", "1", "-l", str(ref["pages"]),
                             entry["path"]])
    if status != 0:
        return ref
    text = out.decode("utf-8", "replace")
    title = re.search(r"^Title:\s*(.*)$", text, re.M)
    ref["title"] = title.group(1).strip() if title else ""
    sizes = re.findall(r"^Page\s+\d+ size:\s+([\d.]+) x ([\d.]+) pts", text, re.M)
    rotations = re.findall(r"^Page\s+\d+ rot:\s+(\d+)", text, re.M)
    if len(sizes) == ref["pages"] == len(rotations):
        ref["page_list"] = [[float(w), float(h), int(r)] for (w, h), r in zip(sizes, rotations)]
    return ref


def differences(ref, ours):
    """The first few ways our summary differs from the reference; [] when it agrees."""
    if isinstance(ours, str):
        return [f"error: {ours}"]
    found = []
    if ours["pages"] != ref["pages"]:
        found.append(f"pages {ours['pages']} != {ref['pages']}")
    if ref["title"] is not None and ours["title"].strip() != ref["title"]:
        found.append(f"title {ours['title'][:40]!r} != {ref['title']!r}")
    if ref["page_list"] is None:
        found.append("pdfinfo gave no page sizes")
    elif ours["pages"] == ref["pages"]:
        for i, (page, (w, h, r)) in enumerate(zip(ours["page_list"], ref["page_list"]), 1):
            if abs(page["w"] - w) > SIZE_TOLERANCE or abs(page["h"] - h) > SIZE_TOLERANCE:
                found.append(f"page {i} size {page['w']}x{page['h']} != {w}x{h}")
            if page["rotate"] != r:
                found.append(f"page {i} rotate {page['rotate']} != {r}")
    return [line if len(line) <= 100 else line[:97] + "..." for line in found[:3]]


def check(args, entry):
    ref = cc.cached(args, entry, "pageinfo", reference)
    ours = cc.zoror_parse(args, entry)
    result = {"entry": entry, "qpdf": ref["qpdf"], "agree": False, "count": False, "why": []}
    if ref["qpdf"] == "fails":
        result["why"] = ["qpdf cannot open it" + ("" if isinstance(ours, str) else f"; ours: {ours['pages']} pages")]
        return result
    result["why"] = differences(ref, ours)
    result["agree"] = not result["why"]
    result["count"] = not isinstance(ours, str) and ours["pages"] == ref["pages"]
    return result


def summary_rows(results, key):
    groups = {}
    for r in results:
        groups.setdefault(r["entry"][key], []).append(r)
    rows = []
    for name, rs in sorted(groups.items()):
        clean = [r for r in rs if r["qpdf"] == "clean"]
        repaired = [r for r in rs if r["qpdf"] == "warnings"]
        rows.append([name, len(rs),
                     f"{sum(r['agree'] for r in clean)}/{len(clean)}",
                     f"{sum(r['count'] for r in repaired)}/{len(repaired)}",
                     sum(r["qpdf"] == "fails" for r in rs)])
    return rows


def main():
    args = cc.arguments(__doc__.splitlines()[0], "pageinfo.json")
    cc.require_tools("qpdf", "pdfinfo", args.zoror)
    entries = cc.load_manifest(args)
    results = cc.parallel(lambda e: check(args, e), entries, args.jobs)

    headers = ["", "files", "agree (qpdf clean)", "count (qpdf repairs)", "qpdf fails"]
    cc.table("page info by producer", ["producer"] + headers[1:], summary_rows(results, "producer"))
    cc.table("page info by variant", ["variant"] + headers[1:], summary_rows(results, "variant"))
    clean = [r for r in results if r["qpdf"] == "clean"]
    repaired = [r for r in results if r["qpdf"] == "warnings"]
    print(f"\ntotal: {sum(r['agree'] for r in clean)}/{len(clean)} clean files agree in full; "
          f"{sum(r['count'] for r in repaired)}/{len(repaired)} repaired files have qpdf's page count")

    for r in results:
        if args.verbose or (r["why"] and r["qpdf"] != "fails" and not (r["qpdf"] == "warnings" and r["count"])):
            print(f"  {r['entry']['file']} [{r['qpdf']}]: {'; '.join(r['why']) or 'agrees'}")

    agree = sorted(r["entry"]["file"] for r in results if r["agree"])
    count = sorted(r["entry"]["file"] for r in results if r["count"])
    if args.update_floors:
        if args.only:
            cc.fail("--update-floors needs the whole corpus (drop --only)")
        cc.write_floors(args, {"agree": agree, "count": count})
        return
    floors = cc.read_floors(args)
    checked = {e["file"] for e in entries}
    lost = [f"{f} no longer agrees" for f in floors["agree"] if f in checked and f not in agree]
    lost += [f"{f} no longer has qpdf's page count" for f in floors["count"] if f in checked and f not in count]
    gained = len(set(agree) - set(floors["agree"])) + len(set(count) - set(floors["count"]))
    if lost:
        print("\nBELOW THE FLOOR (" + args.floors + "):")
        for line in lost:
            print("  " + line)
        cc.fail(f"{len(lost)} files fell below the floor")
    print(f"\nat or above the floor; {gained} files better than it"
          + (" (raise it: pageinfo.py --update-floors)" if gained else ""))


if __name__ == "__main__":
    main()
