#!/usr/bin/env bash
# zarvel --no-window --open LOG --hdr OUT read back by HdrHistogram's own Java
# reader (Debian's libhdrhistogram-java), each interval against --percentiles 1s.
# Skipped (status 77) where java or the library is missing.
#   hdr_log_test.sh ZARVEL SOURCE_DIR
set -euo pipefail
zarvel=$1
here=$2/tests/hdr
jar=/usr/share/java/hdrhistogram.jar
if ! command -v java >/dev/null; then
  echo "SKIP: no java here; scripts/install-deps --test installs it with libhdrhistogram-java"
  exit 77
fi
if [ ! -r "$jar" ]; then
  echo "SKIP: no $jar; scripts/install-deps --test installs libhdrhistogram-java"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export HOME=$work/home
mkdir "$HOME"

# Seconds of 100, 1000, none, 1 and 200 samples, in a zone west of
# Greenwich; the counts are where HdrHistogram's p99 rank and the nearest
# rank are the same. A stall in the fourth second.
python3 - "$work/run.csv" <<'PY'
import datetime, sys
counts = [100, 1000, 0, 1, 200]
zone = datetime.timezone(datetime.timedelta(hours=-5))
first = datetime.datetime(2026, 12, 16, 23, 59, 57, tzinfo=zone)  # over midnight
lines = ["time,run,sample,seconds,size_kb,folder,sync,cpu_seconds,cpu_wait_seconds,asleep_seconds"]
n = 0
for second, count in enumerate(counts):
    for i in range(count):
        n += 1
        seconds = 0.000150 + (i * 37 % 101) * 0.0000031 + second * 0.00002
        if second == 4 and i == 7:
            seconds = 0.0485
        when = first + datetime.timedelta(seconds=second, milliseconds=i * 1000 // count)
        lines.append(f"{when.isoformat(timespec='milliseconds')},1,{n},{seconds:.7f},2000,/var/tmp,no,,,")
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
print(n, file=open(sys.argv[1] + ".count", "w"))
PY
samples=$(cat "$work/run.csv.count")

TZ=UTC0 "$zarvel" --no-window --open "$work/run.csv" --hdr "$work/run.hlog" >"$work/summary.out"
grep -q "worst p99 over 10 s" "$work/summary.out" || { echo "FAIL: no summary beside --hdr"; exit 1; }
TZ=UTC0 LC_ALL=C "$zarvel" --no-window --open "$work/run.csv" --percentiles 1s >"$work/ours.csv"
[ "$(wc -l <"$work/ours.csv")" -eq 5 ] || { echo "FAIL: not 4 windows and a header:"; cat "$work/ours.csv"; exit 1; }
java -cp "$jar" "$here/HdrLogCheck.java" "$work/run.hlog" "$work/ours.csv" "$samples"
