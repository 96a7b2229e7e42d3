#!/usr/bin/env python3
"""Split and merge outputs of `zoror` on every corpus file qpdf can open:
`zoror split FILE 1 N` and `zoror merge FILE FILE` must pass `qpdf --check`
without a warning, hold N and 2N pages, show in pdfinfo each page's size
(within SIZE_TOLERANCE_PT) and rotation as the input's (once, then twice),
and read in pdftotext as the input. Readers that build the page list from
the root see what pages inherit only when the writer put it into them.
The floors (floors/writing.json) list the files whose split and whose merge
pass today; each must keep passing, give or take "tolerance" files per list
(0: the outputs and the tools that read them do not depend on the machine)."""
import os
import re
import tempfile

import corpus_common as cc


# pdfinfo prints sizes to a few decimals; a size written anew may round differently.
SIZE_TOLERANCE_PT = 0.01


def page_boxes(path, pages, password=""):
    """[(width, height, rotation)] of each page as pdfinfo reads it, or None."""
    status, out, _ = cc.run(["pdfinfo", "-upw", password, "-f", "1", "-l", str(pages), path])
    if status != 0:
        return None
    sizes, turns = {}, {}
    for line in out.decode("utf-8", "replace").splitlines():
        m = re.match(r"Page\s+(\d+) size:\s+([\d.]+) x ([\d.]+) pts", line)
        if m:
            sizes[int(m[1])] = (float(m[2]), float(m[3]))
        m = re.match(r"Page\s+(\d+) rot:\s+(-?\d+)", line)
        if m:
            turns[int(m[1])] = int(m[2])
    if len(sizes) != pages:
        return None
    return [(sizes[k][0], sizes[k][1], turns.get(k, 0)) for k in range(1, pages + 1)]


def same_boxes(ours, theirs):
    return ours is not None and theirs is not None and len(ours) == len(theirs) and all(
        abs(a[0] - b[0]) <= SIZE_TOLERANCE_PT and abs(a[1] - b[1]) <= SIZE_TOLERANCE_PT and a[2] == b[2]
        for a, b in zip(ours, theirs))


def reference(entry):
    """qpdf's verdict, its page count, pdfinfo's page boxes and pdftotext's text of the input."""
    ref = {"qpdf": cc.qpdf_verdict(entry), "pages": None, "text": "", "boxes": None}
    if ref["qpdf"] == "fails":
        return ref
    status, out, _ = cc.run(["qpdf", "--password=" + entry["password"], "--show-npages", entry["path"]])
    if status in (0, 3) and out.strip().isdigit():
        ref["pages"] = int(out)
    status, out, _ = cc.run(["pdftotext", "-q", "-enc", "UTF-8", "-upw", entry["password"], entry["path"], "-"])
    ref["text"] = out.decode("utf-8", "replace") if status == 0 else ""
    if ref["pages"]:
        ref["boxes"] = page_boxes(entry["path"], ref["pages"], entry["password"])
    return ref


def words(text):
    return re.sub(r"\s+", " ", text).strip()


def judge(output, pages, text, boxes):
    """'' when the written file is sound and reads as expected, else why not."""
    status, _, _ = cc.run(["qpdf", "--check", output])
    if status != 0:
        return "qpdf --check " + ("warns" if status == 3 else "fails")
    status, out, _ = cc.run(["qpdf", "--show-npages", output])
    if not out.strip().isdigit() or int(out) != pages:
        return f"{out.decode().strip() or '?'} pages, not {pages}"
    if boxes is not None and not same_boxes(page_boxes(output, pages), boxes):
        return "pdfinfo reads other page sizes or rotations"
    status, out, _ = cc.run(["pdftotext", "-q", "-enc", "UTF-8", output, "-"])
    if words(out.decode("utf-8", "replace")) != words(text):
        return "pdftotext reads other text"
    return ""


def check(args, entry):
    ref = cc.cached(args, entry, "writing", reference)
    result = {"entry": entry, "qpdf": ref["qpdf"], "split": "", "merge": ""}
    if ref["qpdf"] == "fails" or not ref["pages"]:
        result["split"] = result["merge"] = "qpdf cannot open it"
        return result
    n = ref["pages"]
    boxes = ref["boxes"]
    for name, command, pages, text, expected_boxes in (
            ("split", ["split", entry["path"], "1", str(n)], n, ref["text"], boxes),
            ("merge", ["merge", entry["path"], entry["path"]], 2 * n, ref["text"] + ref["text"],
             boxes + boxes if boxes else boxes)):
        password = ["--password", entry["password"]] if entry["password"] else []
        with tempfile.TemporaryDirectory(prefix="zoror-writing-") as tmp:
            output = os.path.join(tmp, "out.pdf")
            status, _, err = cc.run([args.zoror, command[0]] + password + command[1:] + ["-o", output])
            if status != 0 or not os.path.isfile(output):
                result[name] = "zoror: " + ((err.strip() or f"exit {status}").splitlines()[0])
            else:
                result[name] = judge(output, pages, text, expected_boxes)
    return result


def main():
    args = cc.arguments(__doc__.splitlines()[0], "writing.json")
    cc.require_tools("qpdf", "pdftotext", args.zoror)
    entries = cc.load_manifest(args)
    results = [r for r in cc.parallel(lambda e: check(args, e), entries, args.jobs) if r["qpdf"] != "fails"]

    for key in ("producer", "variant"):
        groups = {}
        for r in results:
            groups.setdefault(r["entry"][key], []).append(r)
        rows = [[name, len(rs), f"{sum(not r['split'] for r in rs)}/{len(rs)}",
                 f"{sum(not r['merge'] for r in rs)}/{len(rs)}"] for name, rs in sorted(groups.items())]
        cc.table(f"split and merge outputs by {key}", [key, "files", "split ok", "merge ok"], rows)
    split_ok = sorted(r["entry"]["file"] for r in results if not r["split"])
    merge_ok = sorted(r["entry"]["file"] for r in results if not r["merge"])
    print(f"\ntotal: split {len(split_ok)}/{len(results)}, merge {len(merge_ok)}/{len(results)} "
          "(qpdf --check clean, page count, pdftotext text)")
    for r in results:
        if args.verbose or r["split"] or r["merge"]:
            print(f"  {r['entry']['file']}: split {r['split'] or 'ok'}; merge {r['merge'] or 'ok'}")

    if args.update_floors:
        if args.only:
            cc.fail("--update-floors needs the whole corpus (drop --only)")
        tolerance = cc.read_floors(args).get("tolerance", 0) if os.path.isfile(args.floors) else 0
        cc.write_floors(args, {"split": split_ok, "merge": merge_ok, "tolerance": tolerance})
        return
    floors = cc.read_floors(args)
    tolerance = floors.get("tolerance", 0)
    checked = {r["entry"]["file"] for r in results}
    lost_split = [f"{f}: split no longer passes" for f in floors["split"] if f in checked and f not in split_ok]
    lost_merge = [f"{f}: merge no longer passes" for f in floors["merge"] if f in checked and f not in merge_ok]
    lost = lost_split + lost_merge
    gained = len(set(split_ok) - set(floors["split"])) + len(set(merge_ok) - set(floors["merge"]))
    if lost and max(len(lost_split), len(lost_merge)) <= tolerance:
        print(f"\n{len(lost)} files below the floor, within its tolerance of {tolerance} per list:")
        for line in lost:
            print("  " + line)
        lost = []
    if lost:
        print("\nBELOW THE FLOOR (" + args.floors + "):")
        for line in lost:
            print("  " + line)
        cc.fail(f"{len(lost)} files fell below the floor")
    print(f"\nat or above the floor; {gained} files better than it"
          + (" (raise it: writing.py --update-floors)" if gained else ""))


if __name__ == "__main__":
    main()
