#!/usr/bin/env python3
"""Prints which layer of src/ includes which, and fails on an include that
breaks the layer rules of docs/architecture.md.

    python3 docs/layers.py        the graph, one line per edge, with counts
"""
import collections
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
# The one include root: every include names its layer ("core/…", "ui/…").
ROOTS = [SRC]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>', re.M)
# Where Qt's widget and GUI headers live; the core includes neither.
QT_INCLUDE = pathlib.Path("/usr/include/x86_64-linux-gnu/qt6")
GUI_MODULES = ["QtWidgets", "QtGui"]

# The layers from the bottom up; a layer may include itself and the layers
# below it, never one above. The engine is a layer per room: what a job
# hands each of its steps, the history lines, the transports' shared
# contracts, the zip code and the archive contents, the Configurator's Wine
# side and its run, the infobase, the three transports side by side, and on
# top the jobs. The archive job and the group
# actions stand side by side too: neither includes the other.
ORDER = ["platform", "core/storage", "core/engine/context",
         "core/engine/history", "core/engine/transport", "core/engine/zip", "core/engine/contents",
         "core/engine/wine", "core/engine/configurator", "core/engine/infobase",
         "core/engine/ftp", "core/engine/mail", "core/engine/local", "core/engine/jobs",
         "core/schedule", "core/archive", "core/groups", "core/program", "core/session", "ui", "app"]
SIDE_BY_SIDE = {frozenset({"core/archive", "core/groups"}),
                frozenset({"core/engine/ftp", "core/engine/mail"}),
                frozenset({"core/engine/ftp", "core/engine/local"}),
                frozenset({"core/engine/mail", "core/engine/local"})}
# The few headers a lower layer may include from a higher one: interfaces
# that include nothing of the layer below them, which the check confirms.
# The Wine side reads what a Configurator run is for and its result codes;
# the program core wires in the windows' interface (whose run states and record kinds it announces its
# changes in, and whose autostart state the settings page edits), and the
# attach protocol, access check and server that the channel uses.
DOWNWARD_INTERFACES = {
    ("core/engine/wine", "core/engine/configurator"): {"core/engine/configurator/Configurator.h",
                                                       "core/engine/configurator/ConfiguratorVariant.h"},
    ("core/program", "core/session"): {"core/session/ProgramSession.h", "core/session/AutostartState.h",
                                       "core/session/AttachProtocol.h", "core/session/AttachAccess.h",
                                       "core/session/AttachServer.h"},
}

# The windows reach the program only through their session: no window
# includes the program core, the runners, the run lists, a job's frame or the
# settings database and its saving, whatever the order of the layers allows.
# The record headers (ExchangeSettings.h, ScheduleEntry.h, ...) are the
# values the dialogs show and the session carries, and stay open to them.
UI_NEVER = (
    "core/program/", "core/schedule/", "core/archive/", "core/groups/",
    "core/engine/jobs/RunLists.h", "core/engine/jobs/JobThread.h", "core/engine/jobs/RecThread.h",
    "core/engine/jobs/SendThread.h", "core/engine/jobs/JobHost.h", "core/engine/jobs/JobLauncher.h",
    "core/engine/jobs/ExchangeJobSteps.h",
    "core/storage/SettingsDatabase.h", "core/storage/Query.h", "core/storage/ExchangeSave.h",
    "core/storage/ArchiveTaskSave.h", "core/storage/GroupActionSave.h", "core/storage/RecordCopies.h",
    "core/storage/SchemaUpgrade.h", "core/storage/BusyWait.h",
)


def allowed(own, other, name):
    if frozenset({own, other}) in SIDE_BY_SIDE:
        return False
    if name in DOWNWARD_INTERFACES.get((own, other), set()):
        return True
    return ORDER.index(other) < ORDER.index(own)


def layer(path):
    rel = path.relative_to(SRC).parts
    if rel[0] == "core" and len(rel) > 2:
        if rel[1] == "engine" and len(rel) > 3:
            return "core/engine/" + rel[2]
        return "core/" + rel[1]
    if rel[0] in ("platform", "ui", "app"):
        return rel[0]
    return None


def resolve(source, name):
    for folder in [source.parent] + ROOTS:
        candidate = folder / name
        if candidate.is_file():
            return candidate.resolve()
    return None


def gui_header(name):
    first = name.split("/")[0]
    return first in GUI_MODULES or any((QT_INCLUDE / module / name).is_file() for module in GUI_MODULES)


def reaches(path, target_layer, seen=None):
    """True when path includes, directly or through other headers, a file of target_layer."""
    seen = set() if seen is None else seen
    for name in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
        included = resolve(path, name)
        if included is None or included in seen:
            continue
        seen.add(included)
        if layer(included) == target_layer or reaches(included, target_layer, seen):
            return True
    return False


def main():
    edges = collections.Counter()
    faults = []
    for source in sorted(SRC.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        own = layer(source)
        text = source.read_text(encoding="utf-8", errors="replace")
        if own == "platform" or own.startswith("core"):
            for name in SYSTEM_INCLUDE.findall(text):
                if gui_header(name):
                    faults.append(f"{source.relative_to(ROOT)}: the core includes <{name}>")
        if own == "ui":
            if "TSettingsDatabase" in text:
                faults.append(f"{source.relative_to(ROOT)}: a window names the settings database")
            for name in INCLUDE.findall(text):
                if name.startswith(UI_NEVER):
                    faults.append(f"{source.relative_to(ROOT)}: a window includes {name}")
        for name in INCLUDE.findall(text):
            target = resolve(source, name)
            if target is None:
                continue  # generated (ui_*.h) or outside src/
            other = layer(target)
            if other is None or other == own:
                continue
            edges[(own, other)] += 1
            if not allowed(own, other, name):
                faults.append(f"{source.relative_to(ROOT)}: {own} includes {other} ({name})")
            elif ORDER.index(other) > ORDER.index(own) and reaches(target, own):
                faults.append(f"{source.relative_to(ROOT)}: {name} leads back into {own}")
    for (own, other), count in sorted(edges.items()):
        print(f"{own:24} -> {other:24} {count}")
    for fault in faults:
        print("FAULT " + fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
