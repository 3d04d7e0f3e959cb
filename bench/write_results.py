"""Turns the timings (bench/time_interleaved) and peak-memory readings into bench/RESULTS.md."""
import json
import re
import os
import platform
import subprocess
import sys

json_dir, rows_file, out = sys.argv[1:4]
stages_file = sys.argv[4] if len(sys.argv) > 4 else None
window_file = sys.argv[5] if len(sys.argv) > 5 else None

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
    "Median wall time of whole processes (bench/time_interleaved: the commands compared take turns, run "
    "by run; each timed run starts without the outputs of earlier runs, those flushed to the disk), "
    "peak resident memory (/usr/bin/time -v).",
    "",
    "| file kind | tool | median (ms) | vs cjpeg | vs ImageMagick | peak memory (MiB) | memory vs cjpeg |",
    "|---|---|---:|---:|---:|---:|---:|",
]
for kind in sorted(mem):
    if kind in ("parallel", "tiny"):
        continue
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

# The stages inside one process (Google Benchmark, median of its repetitions).
stage = {}
if stages_file:
    for b in json.load(open(stages_file))["benchmarks"]:
        if b.get("aggregate_name", "median") != "median":
            continue
        name = b.get("run_name", b["name"].rsplit("_", 1)[0])
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        stage[name] = (b["real_time"] * scale, b["cpu_time"] * scale, b.get("label", ""))
    lines += ["", "## Inside one process", "",
              "Median of the repetitions; wall and CPU time per operation.", "",
              "| stage | file kind | wall (ms) | CPU (ms) |", "|---|---|---:|---:|"]
    for name, (wall, cpu_ms, label) in stage.items():
        lines.append(f"| {name.split('/')[0][3:]} | {label} | {wall:.3f} | {cpu_ms:.3f} |")

NOTES = """What bounds the in-process figures: a picture is read whole into a pixel store. Fresh memory is
zero-filled by the kernel on first touch; a store that a file fills takes the pages of one deleted before
it, so in a run of many files (and in these repeated conversions) only the first store is fresh. Reading
the 12 MP file moves 36 MB from the page cache into such a store. A picture
that is not 24-bit is converted for the codec a band of rows at a time into small buffers, never into a
whole 24-bit copy, on the thread that compresses it; a run-length picture is decoded once into colour indices
(a quarter of 32-bit pixels) and converted from those as the codec reads. The conversion to 24 bits
(ConvertTo24Bit) is what a caller that asks for a pd24Bit copy pays, not what a save pays. Large stores ask
for huge pages, which makes the zero-fill cheaper but not free. Mapping the file instead of reading it would
remove the copy, but a file truncated by another program while mapped would
crash the process, so the pixels are read. The JPEG goes into the output's temporary file as the codec
makes it, never whole into memory. What bounds the whole-process figures: the codec's own work (its
entropy coding and DCT, the same work cjpeg does) is about 80% of the CPU time of a photo-like
conversion, so a tool that does everything else for free is still at about 0.8 x cjpeg on one file and
short of 2 x cjpeg two at a time on two cores."""

# Each target of the issue with its figure.
def median_of(kind, tool):
    try:
        data = json.load(open(os.path.join(json_dir, kind + ".json")))
    except OSError:
        return None
    return {r["command"]: r["median"] * 1000 for r in data["results"]}.get(tool)

targets = []
def target(what, figure, limit, met):
    targets.append(f"| {what} | {figure} | {limit} | {'met' if met else 'NOT met'} |")

pb, cj = median_of("large-24bit", "picvert-batch"), median_of("large-24bit", "cjpeg")
if pb and cj:
    target("12 MP 24-bit: wall time vs cjpeg", f"{pb / cj:.2f}", "<= 0.85", pb / cj <= 0.85)
    mp, mc = mem.get("large-24bit", {}).get("picvert-batch"), mem.get("large-24bit", {}).get("cjpeg")
    if mp and mc:
        target("12 MP 24-bit: peak memory vs cjpeg", f"{mp / mc:.2f}", "<= 1.2", mp / mc <= 1.2)
if stage:
    whole, alone = stage.get("BM_ConvertBitmapFile/0"), stage.get("BM_CompressAlone/0")
    if whole and alone:
        r = whole[0] / alone[0]
        target("12 MP 24-bit: ConvertBitmapFile vs compression alone (in process)", f"{r:.2f}", "<= 1.15", r <= 1.15)
        for arg, kind in ((1, "8-bit"), (2, "16-bit 5-6-5"), (3, "RLE8")):
            conv = stage.get(f"BM_ConvertTo24Bit/{arg}")
            if conv:
                share = conv[0] / alone[0]
                target(f"12 MP {kind}: conversion to 24 bits vs compression (in process)",
                       f"{share * 100:.1f}% ({conv[0]:.1f} ms)", "<= 10%", share <= 0.10)
    small, small_alone = stage.get("BM_ConvertBitmapFile/4"), stage.get("BM_CompressAlone/4")
    if small and small_alone:
        extra = small[0] - small_alone[0]
        target("320x240: cost per file beyond compression (in process, wall)", f"{extra:.3f} ms", "< 0.3 ms",
               extra < 0.3)
# Every pixel format as fast and as lean as 24-bit: the same picture in each encoding.
def vs_cjpeg(kind, name, time_limit, mem_limit):
    p, c = median_of(kind, "picvert-batch"), median_of(kind, "cjpeg")
    if p and c:
        target(f"12 MP {name}: wall time vs cjpeg", f"{p / c:.2f}", f"<= {time_limit}", p / c <= time_limit)
    mp, mc = mem.get(kind, {}).get("picvert-batch"), mem.get(kind, {}).get("cjpeg")
    if mp and mc:
        target(f"12 MP {name}: peak memory vs cjpeg", f"{mp / mc:.2f}", f"<= {mem_limit}", mp / mc <= mem_limit)
vs_cjpeg("large-8bit", "8-bit", 0.85, 1.2)
vs_cjpeg("large-32bit", "32-bit", 0.85, 1.2)
vs_cjpeg("large-24bit", "24-bit", 0.75, 1.15)
# Timed in one group, taking turns, so the ratio holds no drift between groups.
for kind, name, ref in (("large-16bit-565", "16-bit 5-6-5", "large-24bit"),
                        ("large-rle8", "RLE8", "large-indexed-24bit")):
    p, r = median_of("formats", kind), median_of("formats", ref)
    if p and r:
        target(f"12 MP {name}: wall time vs our {ref}", f"{p / r:.2f}", "<= 1.15", p / r <= 1.15)
if stage:
    for arg, ref, name in ((2, 0, "16-bit 5-6-5 vs 24-bit"), (3, 6, "RLE8 vs indexed 24-bit"),
                           (1, 6, "8-bit vs indexed 24-bit"), (5, 0, "32-bit vs 24-bit")):
        a, b = stage.get(f"BM_ConvertBitmapFile/{arg}"), stage.get(f"BM_ConvertBitmapFile/{ref}")
        if a and b:
            target(f"12 MP {name}: ConvertBitmapFile (in process)", f"{a[0] / b[0]:.2f}", "<= 1.15",
                   a[0] / b[0] <= 1.15)
pf, mog = median_of("small-folder", "picvert-batch"), median_of("small-folder", "imagemagick")
if pf and mog:
    target("500 small files: mogrify time / picvert-batch time", f"{mog / pf:.2f}", ">= 2", mog / pf >= 2)
for kind in sorted(mem):
    p, im = median_of(kind, "picvert-batch"), median_of(kind, "imagemagick")
    if p and im:
        target(f"{kind}: ImageMagick time / picvert-batch time", f"{im / p:.2f}", ">= 3", im / p >= 3)
own = {k: median_of("formats", k) for k in ("large-24bit", "large-16bit-565", "large-indexed-24bit", "large-rle8")}
if all(own.values()):
    lines += ["", "## One picture in several encodings", "",
              "picvert-batch over each 12 MP file, the four taking turns run by run; median wall time.", "",
              "| file kind | median (ms) |", "|---|---:|"]
    lines += [f"| {k} | {m:.1f} |" for k, m in own.items()]
# The parallel run and the window.
par = {t: median_of("parallel", t) for t in ("picvert-batch", "picvert-batch --jobs 1", "cjpeg two at a time")}
if all(par.values()):
    lines += ["", "## The parallel run", "",
              f"40 photo-like 3 MP files, {os.cpu_count()} cores; median wall time of the whole process.", "",
              "| command | median (ms) |", "|---|---:|"]
    lines += [f"| {t} | {m:.1f} |" for t, m in par.items()]
    one, two = par["picvert-batch --jobs 1"] / par["picvert-batch"], par["cjpeg two at a time"] / par["picvert-batch"]
    target("40 x 3 MP: --jobs 1 time / picvert-batch time", f"{one:.2f}", ">= 1.7", one >= 1.7)
    target("40 x 3 MP: cjpeg two at a time / picvert-batch time", f"{two:.2f}", ">= 1.6", two >= 1.6)
over = {t: median_of("overwrite", t) for t in ("picvert-batch", "picvert-batch over existing outputs")}
if all(over.values()):
    per_file = (over["picvert-batch over existing outputs"] - over["picvert-batch"]) / 500
    lines += ["", "## Converting over existing outputs", "",
              f"500 small files: {over['picvert-batch']:.1f} ms for a first conversion, "
              f"{over['picvert-batch over existing outputs']:.1f} ms over the outputs of an earlier run "
              f"(each replaced, and flushed to the disk first): {per_file:+.3f} ms per file (medians)."]
if window_file:
    tiny_runs, lateness = [], []
    for line in open(window_file):
        kind, *fields = line.split()
        values = dict(zip(fields[0::2], fields[1::2]))
        if kind == "tiny":
            tiny_runs.append(float(values["seconds"]) * 1000)
        else:
            lateness.append(float(values["max_timer_lateness_ms"]))
    headless = median_of("tiny", "picvert-batch")
    if tiny_runs and headless:
        tiny_runs.sort()
        w = tiny_runs[len(tiny_runs) // 2]
        lines += ["", "## The window", "",
                  f"3000 tiny files: the window's run {w:.1f} ms (median, run time inside the program), "
                  f"picvert-batch {headless:.1f} ms (median, whole process).",
                  f"Longest lateness of a 10 ms timer on the window's thread while two 100 MP files convert: "
                  f"{max(lateness):.1f} ms." if lateness else ""]
        target("3000 tiny files: window run / picvert-batch", f"{w / headless:.2f}", "<= 1.2", w / headless <= 1.2)
    if lateness:
        target("100 MP files: longest timer lateness in the window", f"{max(lateness):.1f} ms", "< 50 ms",
               max(lateness) < 50)
if targets:
    lines += ["", "## Targets", "", "| target | figure | limit | |", "|---|---:|---|---|"] + targets
    lines += ["", NOTES]

# Sections between markers come from elsewhere, not from this run (the speed
# mechanisms' builds with and without each one, the headless program's own
# benchmark, one-off measurements with their commands): they are kept as they are.
kept = ""
if os.path.exists(out):
    kept = "".join(m.group(0) for m in re.finditer(r"<!-- ([a-z0-9-]+) -->.*?<!-- /\1 -->\n", open(out).read(), flags=re.S))
open(out, "w").write("\n".join(lines) + "\n" + ("\n" + kept if kept else ""))
