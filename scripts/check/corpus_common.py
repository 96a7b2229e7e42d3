"""What the corpus checkers share: arguments, the manifest, running tools,
the floors (figures a change may raise but never lower) and the tables."""
import argparse
import concurrent.futures
import hashlib
import inspect
import json
import os
import shutil
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL_TIMEOUT = 60  # seconds for one tool run on one file


def arguments(description, floors_name):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--corpus", default=os.path.join(ROOT, "build", "corpus"),
                        help="folder written by scripts/corpus/build.sh")
    parser.add_argument("--zoror", default=os.path.join(ROOT, "build", "release", "engine-abi", "zoror"))
    parser.add_argument("--floors", default=os.path.join(HERE, "floors", floors_name))
    parser.add_argument("--update-floors", action="store_true",
                        help="write today's figures as the new floors")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--only", default="", help="check only files whose name contains this")
    parser.add_argument("--verbose", action="store_true", help="print every file's figures")
    return parser.parse_args()


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def require_tools(*tools):
    for tool in tools:
        if shutil.which(tool) is None and not os.access(tool, os.X_OK):
            fail(f"{tool} is missing (scripts/install-deps.sh installs the tools; "
                 "cmake --build --preset release --target zoror builds ours)")


def load_manifest(args):
    path = os.path.join(args.corpus, "manifest.tsv")
    if not os.path.isfile(path):
        fail(f"no corpus at {args.corpus}: run scripts/corpus/build.sh {args.corpus}")
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        entries = [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f if line.strip()]
    for entry in entries:
        entry["path"] = os.path.join(args.corpus, "files", entry["file"])
        if not os.path.isfile(entry["path"]):
            fail(f"{entry['path']} is listed in the manifest but missing")
    entries = [e for e in entries if args.only in e["file"]]
    if not entries:
        fail("the manifest lists no files to check")
    return entries


def run(command, timeout=TOOL_TIMEOUT):
    """(exit status, stdout bytes, stderr text); status -1 on a timeout."""
    try:
        done = subprocess.run(command, capture_output=True, timeout=timeout)
        return done.returncode, done.stdout, done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return -1, b"", f"timed out after {timeout} s"


def zoror_parse(args, entry):
    """Our parse summary as a dict, or the message it failed with (a str)."""
    command = [args.zoror, "parse"]
    if entry["password"]:
        command += ["--password", entry["password"]]
    status, out, err = run(command + [entry["path"]])
    if status != 0:
        return (err.strip() or f"exit {status}").splitlines()[0]
    try:
        return json.loads(out.decode("utf-8", "replace"))
    except json.JSONDecodeError as e:
        return f"unreadable JSON: {e}"


def qpdf_verdict(entry):
    """qpdf --check: 'clean', 'warnings' (qpdf repaired or doubted it) or 'fails'."""
    status, _, _ = run(["qpdf", "--password=" + entry["password"], "--check", entry["path"]])
    return {0: "clean", 3: "warnings"}.get(status, "fails")


def cached(args, entry, name, compute):
    """The reference tools' verdict on a corpus file, kept beside the corpus:
    the files never change once built (a rebuild replaces the whole folder),
    and the key names the code that computed it."""
    with open(inspect.getfile(compute), "rb") as f:
        code = hashlib.sha256(f.read()).hexdigest()[:12]
    path = os.path.join(args.corpus, "refs", f"{entry['file']}.{name}.{code}.json")
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        pass
    value = compute(entry)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + f".{os.getpid()}.{threading.get_ident()}", "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False)
    os.replace(f.name, path)
    return value


def parallel(function, items, jobs):
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        return list(pool.map(function, items))


def table(title, headers, rows):
    print(f"\n{title}")
    widths = [max(len(str(x)) for x in column) for column in zip(headers, *rows)]
    line = lambda cells: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    print(line(headers))
    print("  ".join("-" * w for w in widths))
    for row in rows:
        print(line(row))


def read_floors(args):
    if not os.path.isfile(args.floors):
        fail(f"{args.floors} is missing (create it with --update-floors)")
    with open(args.floors, encoding="utf-8") as f:
        return json.load(f)


def write_floors(args, floors):
    os.makedirs(os.path.dirname(args.floors), exist_ok=True)
    with open(args.floors, "w", encoding="utf-8") as f:
        json.dump(floors, f, indent=1, sort_keys=True, ensure_ascii=False)
        f.write("\n")
    print(f"\nfloors written to {args.floors}")


def round_down(value, places=3):
    scale = 10 ** places
    return int(value * scale) / scale


# A numeric floor is {"floor": F, "tolerance": T}: a figure falls only below
# F - T, and the ratchet raises F to the measured figure - T, never to the
# figure itself. T is the spread seen between machines with other fonts (the
# corpus is made on each machine by that machine's tools), so a fresh machine
# passes while a real regression still fails. A bare number is a floor
# without tolerance.
def floor_and_tolerance(entry):
    if isinstance(entry, dict):
        return float(entry["floor"]), float(entry.get("tolerance", 0))
    return float(entry), 0.0


def falls_below(figure, entry):
    floor, tolerance = floor_and_tolerance(entry)
    return figure < floor - tolerance - 1e-9


def raisable(figure, entry):
    floor, tolerance = floor_and_tolerance(entry)
    return round_down(figure - tolerance) >= floor + 0.001


def ratchet(entry, figure, default_tolerance):
    """The entry after a measurement: the floor only ever rises."""
    if entry is None:
        floor, tolerance = None, default_tolerance
    else:
        floor, tolerance = floor_and_tolerance(entry)
        if not isinstance(entry, dict):
            tolerance = default_tolerance
    raised = round_down(figure - tolerance)
    return {"floor": raised if floor is None else max(floor, raised), "tolerance": tolerance}


def describe_floor(entry):
    floor, tolerance = floor_and_tolerance(entry)
    return f"floor {floor:.3f} - tolerance {tolerance:.3f}"
