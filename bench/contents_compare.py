#!/usr/bin/python3
"""Runs contents_bench and prints the program's times and peak memory beside
Info-ZIP's: usage  bench/contents_compare.py BUILD_DIR/contents_bench"""
import json
import subprocess
import sys

out = subprocess.run([sys.argv[1], "--benchmark_format=json"], check=True,
                     capture_output=True, text=True).stdout
runs = {b["name"].replace("/iterations:3/real_time", ""): b for b in json.loads(out)["benchmarks"]}

for ours, theirs, what in (("BM_InjectFiles", "BM_InfoZipAdd", "inject vs zip -1 -P"),
                           ("BM_ExtractInjectedFiles", "BM_InfoZipExtract", "extract vs unzip -P"),
                           ("BM_ExtractInjectedFiles", "BM_InfoZipExtractFlushed", "extract vs unzip+sync")):
    for corpus in ("2000/102400", "20/10485760", "1/209715200"):
        a, b = runs[f"{ours}/{corpus}"], runs[f"{theirs}/{corpus}"]
        print(f"{what:22} {corpus:12} {a['real_time']:8.0f} ms / {b['real_time']:8.0f} ms"
              f" = {a['real_time'] / b['real_time']:.2f}   peak {a['peak_MiB']:.1f} MiB"
              f" (Info-ZIP {b['peak_MiB']:.1f} MiB)")
