#!/usr/bin/env python3
"""Reads the resources of the Windows executables back from the files.

TamsikPDF.exe: PE32+, GUI subsystem, version 0.1.0.0 with the product's
strings, one icon group holding a single 256 x 256 PNG image, and a manifest
that depends on the common controls 6.0.0.0. zoror.exe: PE32+, console.

usage: check_exe.py TamsikPDF.exe zoror.exe
"""
import sys

import pefile

GUI, CONSOLE = 2, 3
EXPECTED_STRINGS = {
    "CompanyName": "kwhub",
    "FileDescription": "ZO_ROR",
    "ProductName": "ZO_ROR",
    "FileVersion": "0.1.0",
    "ProductVersion": "0.1.0",
}


def resources(pe, type_id):
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id == type_id:
            for name in entry.directory.entries:
                for language in name.directory.entries:
                    data = language.data.struct
                    yield name.id, pe.get_data(data.OffsetToData, data.Size)


def check_host(path: str) -> list[str]:
    pe = pefile.PE(path)
    problems = []
    if pe.OPTIONAL_HEADER.Magic != 0x20B:
        problems.append("not PE32+")
    if pe.OPTIONAL_HEADER.Subsystem != GUI:
        problems.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, not GUI")
    fixed = pe.VS_FIXEDFILEINFO[0]
    versions = (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS, fixed.ProductVersionLS)
    if versions != (0x00000001, 0, 0x00000001, 0):
        problems.append(f"numeric versions {versions}, not 0.1.0.0")
    strings = {}
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, value in EXPECTED_STRINGS.items():
        if strings.get(key) != value:
            problems.append(f"{key} is {strings.get(key)!r}, not {value!r}")
    groups = list(resources(pe, 14))  # RT_GROUP_ICON
    icons = list(resources(pe, 3))  # RT_ICON
    if len(groups) != 1 or len(icons) != 1:
        problems.append(f"{len(groups)} icon groups and {len(icons)} icons, not one of each")
    elif not icons[0][1].startswith(b"\x89PNG") or int.from_bytes(icons[0][1][16:20], "big") != 256:
        problems.append("the icon is not a 256 x 256 PNG")
    manifests = list(resources(pe, 24))
    if len(manifests) != 1 or b"Microsoft.Windows.Common-Controls" not in manifests[0][1] \
            or b'version="6.0.0.0"' not in manifests[0][1]:
        problems.append("no manifest depending on the common controls 6.0.0.0")
    return problems


def check_tool(path: str) -> list[str]:
    pe = pefile.PE(path, fast_load=True)
    problems = []
    if pe.OPTIONAL_HEADER.Magic != 0x20B:
        problems.append("not PE32+")
    if pe.OPTIONAL_HEADER.Subsystem != CONSOLE:
        problems.append(f"subsystem {pe.OPTIONAL_HEADER.Subsystem}, not console")
    return problems


def main() -> int:
    problems = [f"{sys.argv[1]}: {p}" for p in check_host(sys.argv[1])]
    problems += [f"{sys.argv[2]}: {p}" for p in check_tool(sys.argv[2])]
    for problem in problems:
        print(problem)
    if not problems:
        print("resources as expected")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
