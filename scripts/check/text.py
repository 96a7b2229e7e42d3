#!/usr/bin/env python3
"""Page text from `zoror parse` against pdftotext for every corpus file that
pdftotext reads and finds text in. Per file: F1 of the multisets of
non-space, non-control characters (NFKC), and the share of words split or joined wrongly
(word boundaries compared where the two texts align). The floors
(floors/text.json) hold each producer's mean F1 and mean share of words
right; neither may fall."""
import collections
import difflib
import os
import unicodedata

import corpus_common as cc

# Tolerance given to a new floor (see corpus_common.ratchet): the spread of
# each figure between machines with different font sets.
TOLERANCE = {"f1": 0.002, "words_right": 0.003}


def readable(c):
    """Not a space and not a control character (pdftotext passes some
    fonts' control codes through as they are; nobody reads those)."""
    return not c.isspace() and unicodedata.category(c) != "Cc"


def characters(text):
    return [c for c in unicodedata.normalize("NFKC", text) if readable(c)]


def f1(ours, ref):
    a, b = collections.Counter(ours), collections.Counter(ref)
    common = sum((a & b).values())
    if not a and not b:
        return 1.0
    return 2 * common / (sum(a.values()) + sum(b.values()))


def boundaries(text):
    """The non-space characters, and for each whether a word ends after it."""
    chars, ends = [], []
    for c in unicodedata.normalize("NFKC", text):
        if not readable(c):
            if ends:
                ends[-1] = True
        else:
            chars.append(c)
            ends.append(False)
    return "".join(chars), ends


def word_errors(ours, ref):
    """(words wrongly split or joined, words compared) over the aligned parts."""
    a, a_ends = boundaries(ours)
    b, b_ends = boundaries(ref)
    matcher = difflib.SequenceMatcher(None, a, b, autojunk=False)
    errors = words = 0
    for block in matcher.get_matching_blocks():
        # The last character of a block borders unaligned text: not compared.
        for k in range(block.size - 1):
            i, j = block.a + k, block.b + k
            words += b_ends[j]
            errors += a_ends[i] != b_ends[j]
    return errors, words


def pdftotext(entry):
    status, out, _ = cc.run(["pdftotext", "-q", "-enc", "UTF-8", "-upw", entry["password"], entry["path"], "-"])
    return out.decode("utf-8", "replace") if status == 0 else ""


def check(args, entry):
    result = {"entry": entry, "f1": None, "errors": 0, "words": 0}
    ref = cc.cached(args, entry, "pdftotext", pdftotext)
    ref_chars = characters(ref)
    if not ref_chars:
        return result  # pdftotext finds no text (or cannot read the file): nothing to compare
    ours = cc.zoror_parse(args, entry)
    text = "" if isinstance(ours, str) else "\n".join(page["text"] for page in ours["page_list"])
    result["f1"] = f1(characters(text), ref_chars)
    result["errors"], result["words"] = word_errors(text, ref)
    if result["words"] == 0:
        result["words"] = max(1, len(ref.split()))
        result["errors"] = result["words"]  # nothing aligned: every word counts as wrong
    return result


def main():
    args = cc.arguments(__doc__.splitlines()[0], "text.json")
    cc.require_tools("pdftotext", "qpdf", args.zoror)
    entries = cc.load_manifest(args)
    results = [r for r in cc.parallel(lambda e: check(args, e), entries, args.jobs) if r["f1"] is not None]
    if not results:
        cc.fail("pdftotext found text in no corpus file")

    groups = collections.defaultdict(list)
    for r in results:
        groups[r["entry"]["producer"]].append(r)
    figures = {}
    rows = []
    for producer, rs in sorted(groups.items()):
        originals = [r["f1"] for r in rs if r["entry"]["variant"] == "original"]
        mean_f1 = sum(r["f1"] for r in rs) / len(rs)
        wrong = sum(min(1.0, r["errors"] / r["words"]) for r in rs) / len(rs)
        figures[producer] = {"f1": mean_f1, "words_right": 1 - wrong}
        rows.append([producer, len(rs), f"{mean_f1:.3f}",
                     f"{sum(originals) / len(originals):.3f}" if originals else "-",
                     sum(r["f1"] >= 0.98 for r in rs), f"{100 * wrong:.1f}%"])
    cc.table("text against pdftotext, by producer",
             ["producer", "files", "mean F1", "F1 originals", "files F1>=0.98", "words split/joined"], rows)
    all_f1 = sum(r["f1"] for r in results) / len(results)
    all_wrong = sum(min(1.0, r["errors"] / r["words"]) for r in results) / len(results)
    print(f"\ntotal: {len(results)} files, mean F1 {all_f1:.3f}, words split or joined {100 * all_wrong:.1f}%")
    for r in sorted(results, key=lambda r: r["f1"]):
        if args.verbose or (r["entry"]["variant"] == "original" and r["f1"] < 0.98):
            print(f"  {r['entry']['file']}: F1 {r['f1']:.3f}, words wrong {r['errors']}/{r['words']}")

    if args.update_floors:
        if args.only:
            cc.fail("--update-floors needs the whole corpus (drop --only)")
        old = cc.read_floors(args) if os.path.isfile(args.floors) else {}
        cc.write_floors(args, {p: {k: cc.ratchet(old.get(p, {}).get(k), v, TOLERANCE[k]) for k, v in f.items()}
                               for p, f in figures.items()})
        return
    floors = cc.read_floors(args)
    below = []
    for producer, floor in floors.items():
        if producer not in figures:
            if not args.only:
                below.append(f"{producer}: no files with text any more")
            continue
        for key, entry in floor.items():
            if cc.falls_below(figures[producer][key], entry):
                below.append(f"{producer}: {key} {figures[producer][key]:.3f} < {cc.describe_floor(entry)}")
    if below:
        print("\nBELOW THE FLOOR (" + args.floors + "):")
        for line in below:
            print("  " + line)
        cc.fail(f"{len(below)} figures fell below the floor")
    raised = sum(cc.raisable(figures[p][k], v) for p, f in floors.items() if p in figures for k, v in f.items())
    print(f"\nat or above the floor; {raised} figures better than it"
          + (" (raise it: text.py --update-floors)" if raised else ""))


if __name__ == "__main__":
    main()
