#!/usr/bin/env python3
"""The Windows `zoror.exe` under Wine against the native `zoror` on the corpus.

For the first file of every variant in the corpus manifest (original,
rewritten, damaged, encrypted) (encrypted ones with their password), both tools parse it
(JSON), split page 1 out and merge the file with itself; every output must be
byte for byte the same. Rendered pages are left out: the two C libraries'
mathematical functions round differently in the last place, which moves a
few pixel values. One file is also read under a Chinese name, which only works when
the arguments reach the tool as UTF-16.

usage: compare_tool.py --native ZOROR --windows ZOROR.EXE --wine WINE --corpus DIR --fonts DIR
"""
import argparse
import csv
import os
import shutil
import subprocess
import sys
import tempfile


def windows_path(path: str) -> str:
    # Wine maps the Unix root to drive Z:.
    return "Z:" + os.path.abspath(path)


def chosen_files(corpus: str) -> list[dict]:
    with open(os.path.join(corpus, "manifest.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    seen, chosen = set(), []
    for row in rows:
        if row["variant"] not in seen:
            seen.add(row["variant"])
            chosen.append(row)
    return chosen


class Tools:
    def __init__(self, args, scratch):
        self.args, self.scratch = args, scratch
        self.env = dict(os.environ, ZOROR_FONT_DIR=windows_path(args.fonts))

    def run_both(self, operands: list[str], output: str | None) -> list[str]:
        """Runs one operation with both tools; returns the differences found."""
        results = []
        for side in ("native", "windows"):
            out = os.path.join(self.scratch, f"{side}.out") if output else None
            if side == "native":
                command = [self.args.native] + operands + (["-o", out] if out else [])
            else:
                command = ([self.args.wine, self.args.windows]
                           + [windows_path(o) if os.path.isabs(o) else o for o in operands]
                           + (["-o", windows_path(out)] if out else []))
            done = subprocess.run(command, capture_output=True, env=self.env, timeout=120)
            data = open(out, "rb").read() if out and os.path.exists(out) else b""
            if out and os.path.exists(out):
                os.remove(out)
            results.append((done.returncode, done.stdout, data, done.stderr.strip()))
        (code_a, stdout_a, data_a, err_a), (code_b, stdout_b, data_b, err_b) = results
        problems = []
        if code_a != code_b:
            problems.append(f"exit {code_a} vs {code_b} ({err_b.decode(errors='replace')[:200]})")
        if stdout_a != stdout_b:
            problems.append(f"stdout differs ({len(stdout_a)} vs {len(stdout_b)} bytes)")
        if data_a != data_b:
            problems.append(f"output differs ({len(data_a)} vs {len(data_b)} bytes)")
        if code_a != 0 and err_a != err_b:
            problems.append(f"message {err_a!r} vs {err_b!r}")
        return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    for name in ("native", "windows", "wine", "corpus", "fonts"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--limit", type=int, default=0, help="only the first N chosen files")
    args = parser.parse_args()
    files = chosen_files(args.corpus)[: args.limit or None]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zoror-windows-") as scratch:
        tools = Tools(args, scratch)
        chinese = os.path.join(scratch, "中文 文件名.pdf")
        shutil.copy(os.path.join(args.corpus, "files", files[0]["file"]), chinese)
        cases = [("chinese name", ["parse", chinese], None)]
        for row in files:
            path = os.path.join(args.corpus, "files", row["file"])
            password = ["--password", row["password"]] if row.get("password") else []
            cases += [
                (row["file"], ["parse", path] + password, None),
                (row["file"], ["split", path, "1", "1"] + password, "pdf"),
                (row["file"], ["merge", path, path] + password, "pdf"),
            ]
        for name, operands, output in cases:
            problems = tools.run_both(operands, output)
            if problems:
                failures += 1
                print(f"DIFFERS {name} {operands[0]}: {'; '.join(problems)}", flush=True)
        print(f"{len(cases) - failures} of {len(cases)} runs identical ({len(files)} files)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
