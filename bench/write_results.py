"""Turns the hyperfine exports and peak-memory readings into bench/RESULTS.md."""
import json
import os
import platform
import subprocess
import sys

json_dir, rows_file, out = sys.argv[1:4]

def cpu():
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor()

mem = {}
unsupported = []
for line in open(rows_file):
    if line.startswith("unsupported "):
        unsupported.append(line.split()[1:])
        continue
    kind, *pairs = line.split()
    mem[kind] = {k: int(v) for k, v in (p.split("=") for p in pairs)}

lines = [
    "# Benchmark results",
    "",
    f"Machine: {cpu()}, {os.cpu_count()} cores, {platform.system()} {platform.release()}.",
    "Settings: quality 90, 4:2:0 sampling, float DCT where the tool offers it. "
    "Median wall time of whole processes (hyperfine), peak resident memory (/usr/bin/time -v).",
    "",
    "| file kind | tool | median (ms) | vs cjpeg | vs ImageMagick | peak memory (MiB) | memory vs cjpeg |",
    "|---|---|---:|---:|---:|---:|---:|",
]
for kind in sorted(mem):
    data = json.load(open(os.path.join(json_dir, kind + ".json")))
    med = {r["command"]: r["median"] * 1000 for r in data["results"]}
    for tool in ["picvert-batch", "cjpeg", "imagemagick", "pillow"]:
        if tool not in med:
            continue
        m = mem[kind].get(tool, 0) / 1024
        mc = mem[kind].get("cjpeg", 0) / 1024
        vs_cj = f"{med[tool] / med['cjpeg']:.2f}" if "cjpeg" in med else "n/a"
        vs_im = f"{med[tool] / med['imagemagick']:.2f}" if "imagemagick" in med else "n/a"
        lines.append(
            f"| {kind} | {tool} | {med[tool]:.1f} | {vs_cj} | {vs_im} | {m:.1f} | "
            f"{f'{m / mc:.2f}' if mc else 'n/a'} |")
if unsupported:
    lines += ["", "Left out (the tool refused the file): " +
              ", ".join(f"{tool} on {kind}" for kind, tool in unsupported) + "."]
open(out, "w").write("\n".join(lines) + "\n")
