#!/usr/bin/env bash
# CPU time of the idle program: starts the real quorvandel headless in a
# sandbox home whose settings database holds 100 exchanges with ten schedule
# entries each (none due, so the scheduler's passes run but start nothing),
# and reads the process's CPU time from /proc over one minute.
# QUORVANDEL_BUILD_DIR names the build (default build);
# QUORVANDEL_IDLE_SECONDS the length of the measurement (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
program="$PWD/${QUORVANDEL_BUILD_DIR:-build}/quorvandel"
seconds="${QUORVANDEL_IDLE_SECONDS:-60}"
[ -x "$program" ] || { echo "idle_cpu: $program is missing; build it first (scripts/build)" >&2; exit 1; }

sandbox="$(mktemp -d -t quorvandel-idle.XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" || true; fi
  rm -rf "$sandbox"
}
trap cleanup EXIT

# A home, runtime folder and session of its own, so that an instance the user
# may already run is not touched.
mkdir -m 700 "$sandbox/run"
export QUORVANDEL_HOME="$sandbox/home" XDG_RUNTIME_DIR="$sandbox/run" XDG_SESSION_ID=idle-bench
# Saving the settings writes the autostart state: keep it off the machine's own systemd and desktop.
export QUORVANDEL_SYSTEMD_DIR="$sandbox/no-systemd" QUORVANDEL_AUTOSTART_DIR="$sandbox/autostart" QUORVANDEL_SYSTEMCTL=true
export QT_QPA_PLATFORM=offscreen
unset DISPLAY WAYLAND_DISPLAY

"$program" >"$sandbox/program.log" 2>&1 &
pid=$!

# Waits for the upgraded database, then fills it while the program runs.
python3 - "$QUORVANDEL_HOME/bases.db" <<'PY'
import datetime, os, sqlite3, sys, time

path = sys.argv[1]
deadline = time.monotonic() + 30
while True:
    if time.monotonic() > deadline:
        sys.exit(f"idle_cpu: {path} was not created and upgraded in time")
    try:
        if os.path.exists(path):
            con = sqlite3.connect(path, timeout=5)
            if con.execute("SELECT count(*) FROM sqlite_master WHERE name='arcs'").fetchone()[0]:
                break
            con.close()
    except sqlite3.Error:
        pass
    time.sleep(0.2)

epoch = datetime.datetime(1899, 12, 30)
now = (datetime.datetime.now() - epoch).total_seconds() / 86400
with con:
    for b in range(100):
        cur = con.execute(
            "INSERT INTO `bases` (`Name`, `AutoExchange`, `LastDo`, `LastDoRead`, `LastDoWrite`)"
            " VALUES (?, 1, ?, ?, ?)", (f"Узел {b:03}", now, now, now))
        base = cur.lastrowid
        for n in range(10):
            # every day at a time already passed today, or every hour
            con.execute(
                "INSERT INTO `sync_times` (`Base_id`, `Day`, `Time`, `Type`, `Interval`, `try_count`,"
                " `try_used`, `TimeBorder`, `TimeBorderFrom`, `TimeBorderTo`, `MergeRC`, `DaysBorder`,"
                " `PrecTime`) VALUES (?, ?, 0, ?, 60, 3, 0, 'n', 0, 0.99999, 'n', 'd1d2d3d4d5d6d7', 'n')",
                (base, 7 if n % 2 == 0 else 8, n % 3))
con.close()
PY

clock_ticks="$(getconf CLK_TCK)"
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }

start="$(cpu_ticks)"
sleep "$seconds"
kill -0 "$pid" 2>/dev/null || { echo "idle_cpu: the program ended early:" >&2; cat "$sandbox/program.log" >&2; exit 1; }
end="$(cpu_ticks)"

awk -v s="$start" -v e="$end" -v hz="$clock_ticks" -v t="$seconds" 'BEGIN {
  cpu = (e - s) / hz
  printf "idle_cpu: %.2f s of CPU in %d s (%.3f %%); since start %.2f s\n", cpu, t, 100 * cpu / t, e / hz
}'
"$program" /CLOSE
wait "$pid" || true
pid=""
# An idle program writes nothing; anything here (an error of a pass) spoils the figure.
if [ -s "$sandbox/program.log" ]; then
  echo "idle_cpu: the program wrote:"
  sed 's/^/  | /' "$sandbox/program.log"
fi
