#!/usr/bin/env python3
"""Split and merge outputs of `zoror` on every corpus file qpdf can open:
`zoror split FILE 1 N` and `zoror merge FILE FILE` must pass `qpdf --check`
without a warning, hold N and 2N pages, and read in pdftotext as the input
(once, then twice). The floors (floors/writing.json) list the files whose
split and whose merge pass today; each must keep passing."""
import os
import re
import tempfile

import corpus_common as cc


def reference(entry):
    """qpdf's verdict, its page count and pdftotext's text of the input."""
    ref = {"qpdf": cc.qpdf_verdict(entry), "pages": None, "text": ""}
    if ref["qpdf"] == "fails":
        return ref
    status, out, _ = cc.run(["qpdf", "--password=" + entry["password"], "--show-npages", entry["path"]])
    if status in (0, 3) and out.strip().isdigit():
        ref["pages"] = int(out)
    status, out, _ = cc.run(["pdftotext", "-q", "-enc", "UTF-8", "-upw", entry["password"], entry["path"], "-"])
    ref["text"] = out.decode("utf-8", "replace") if status == 0 else ""
    return ref


def words(text):
    return re.sub(r"\s+", " ", text).strip()


def judge(output, pages, text):
    """'' when the written file is sound and reads as expected, else why not."""
    status, _, _ = cc.run(["qpdf", "--check", output])
    if status != 0:
        return "qpdf --check " + ("warns" if status == 3 else "fails")
    status, out, _ = cc.run(["qpdf", "--show-npages", output])
    if not out.strip().isdigit() or int(out) != pages:
        return f"{out.decode().strip() or '?'} pages, not {pages}"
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
    for name, command, pages, text in (
            ("split", ["split", entry["path"], "1", str(n)], n, ref["text"]),
            ("merge", ["merge", entry["path"], entry["path"]], 2 * n, ref["text"] + ref["text"])):
        password = ["--password", entry["password"]] if entry["password"] else []
        with tempfile.TemporaryDirectory(prefix="zoror-writing-") as tmp:
            output = os.path.join(tmp, "out.pdf")
            status, _, err = cc.run([args.zoror, command[0]] + password + command[1:] + ["-o", output])
            if status != 0 or not os.path.isfile(output):
                result[name] = "zoror: " + ((err.strip() or f"exit {status}").splitlines()[0])
            else:
                result[name] = judge(output, pages, text)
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
        cc.write_floors(args, {"split": split_ok, "merge": merge_ok})
        return
    floors = cc.read_floors(args)
    checked = {r["entry"]["file"] for r in results}
    lost = [f"{f}: split no longer passes" for f in floors["split"] if f in checked and f not in split_ok]
    lost += [f"{f}: merge no longer passes" for f in floors["merge"] if f in checked and f not in merge_ok]
    gained = len(set(split_ok) - set(floors["split"])) + len(set(merge_ok) - set(floors["merge"]))
    if lost:
        print("\nBELOW THE FLOOR (" + args.floors + "):")
        for line in lost:
            print("  " + line)
        cc.fail(f"{len(lost)} files fell below the floor")
    print(f"\nat or above the floor; {gained} files better than it"
          + (" (raise it: writing.py --update-floors)" if gained else ""))


if __name__ == "__main__":
    main()
