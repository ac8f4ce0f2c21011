#!/usr/bin/env bash
# Runs every command of toviktool-cli against the in-process virtual scanner and keeps, per
# case, the command blocks it sent (the --trace of each run) and its exit status, so that two
# builds can be compared command block by command block.
#
#   scripts/cli-traces.sh BUILD_DIR OUT_DIR        run all cases, one file per case in OUT_DIR
#   scripts/cli-traces.sh --compare DIR_A DIR_B    one line per case: same, differs or missing;
#                                                  exits 1 on any difference
#
# Each case runs in a fresh folder of its own (working folder, TMPDIR, HOME, XDG_CONFIG_HOME,
# XDG_DATA_HOME and XDG_RUNTIME_DIR all point into it) with a new state file, so the cases
# are independent and may run side by side (JOBS, default 4, at a time). A case is one or
# more runs of the program sharing that state file; each run writes its own trace.
#
# OUT_DIR/NAME.trace holds, for each run: the arguments, the exit status and the trace with
# its header line reduced to {"run":{}} (the header carries the time, the version and the
# arguments; the arguments are shown above it). "no trace" means the run never reached the
# scanner. OUT_DIR/output/NAME.txt keeps what the runs printed, to read when a trace
# differs (it holds times and is not compared). The virtual scanner's noise is seeded (the
# same seed every run), so the command blocks do not depend on the run, but for the few
# fields that normalise() below takes out (each with its reason). The commands whose blocks
# depend on wall-clock time throughout are left out, with the reason, and listed in
# OUT_DIR/left-out.txt. The capture exits 1 when a case could not be run or a bad-input
# case sent something.
set -euo pipefail

usage() {
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  echo "       $0 --compare DIR_A DIR_B" >&2
  exit 2
}

# --- compare ----------------------------------------------------------------------------
compare() {
  local a=$1 b=$2 name status=0 same=0 differs=0 missing=0
  [ -d "$a" ] || { echo "$0: no folder $a" >&2; exit 2; }
  [ -d "$b" ] || { echo "$0: no folder $b" >&2; exit 2; }
  local names
  names=$(find "$a" "$b" -maxdepth 1 -name '*.trace' -printf '%f\n' | sed 's/\.trace$//' | sort -u)
  [ -n "$names" ] || { echo "$0: no cases in $a or $b" >&2; exit 2; }
  for name in $names; do
    if [ ! -f "$a/$name.trace" ]; then
      echo "missing  $name (not in $a)"; missing=$((missing + 1)); status=1
    elif [ ! -f "$b/$name.trace" ]; then
      echo "missing  $name (not in $b)"; missing=$((missing + 1)); status=1
    elif cmp -s "$a/$name.trace" "$b/$name.trace"; then
      echo "same     $name"; same=$((same + 1))
    else
      echo "differs  $name ($(diff "$a/$name.trace" "$b/$name.trace" | grep -c '^[<>]') lines; diff -u $a/$name.trace $b/$name.trace)"
      differs=$((differs + 1)); status=1
    fi
  done
  echo "$same same, $differs differ, $missing missing"
  if [ -f "$a/left-out.txt" ]; then
    sed 's/^/left out: /' "$a/left-out.txt"
  fi
  exit $status
}

if [ "${1:-}" = --compare ]; then
  [ $# -eq 3 ] || usage
  compare "$2" "$3"
fi
[ $# -eq 2 ] || usage
[ "${1#-}" = "$1" ] || usage

BUILD=$(cd "$1" && pwd) || { echo "$0: no build folder $1" >&2; exit 2; }
CLI=$BUILD/app/toviktool-cli
[ -x "$CLI" ] || { echo "$0: $CLI is missing: build the target toviktool-cli" >&2; exit 2; }
for tool in objcopy python3 timeout; do
  command -v $tool >/dev/null || { echo "$0: $tool is needed (scripts/install-deps.sh installs it)" >&2; exit 2; }
done
JOBS=${JOBS:-4}
[[ $JOBS =~ ^[1-9][0-9]*$ ]] || { echo "$0: JOBS must be a positive number, not \"$JOBS\"" >&2; exit 2; }
mkdir -p "$2"
OUT=$(cd "$2" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/cli-traces.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# --- the cases -------------------------------------------------------------------------
# C NAME ARGS...   one run of the program with these arguments
# F NAME           the function case_NAME, which calls run ARGS... once or more (and may
#                  make input files first in the current folder)
# Arguments are relative to the case's folder. The long ones (the calibrations) come first
# so that they start first.
CASES=()
declare -A ARGS=()
C() { local n=$1; shift; CASES+=("$n"); ARGS[$n]=$(printf '%q ' "$@"); }
F() { CASES+=("$1"); ARGS[$1]=""; }

# S-records made by objcopy from a fixed byte pattern: SIZE bytes at ADDR into FILE.mot.
make_srec() {
  local file=$1 addr=$2 size=$3 seed=$4
  python3 -c 'import sys; n, s = int(sys.argv[1]), int(sys.argv[2])
sys.stdout.buffer.write(bytes((i * 7 + s * 31 + i // 256) % 256 for i in range(n)))' "$size" "$seed" >"$file.bin"
  objcopy -I binary -O srec --srec-forceS3 --change-addresses "$addr" "$file.bin" "$file.mot"
}

# Calibration and adjustment sequences
C calibrate-all              calibrate all --yes
C calibrate-all-json         --json calibrate all --yes --report report.html
C calibrate-full             calibrate full
C calibrate-dfd              calibrate dfd --yes
C calibrate-dfd-film         calibrate dfd --film --yes
C calibrate-regist           calibrate regist --yes
C calibrate-connect-check    calibrate connect-check
C calibrate-led              calibrate led --mode gray100
C calibrate-anapro           calibrate anapro --mode gray100
C calibrate-bit              calibrate bit --mode gray100
C calibrate-sensor-gray100   calibrate sensor --mode gray100
C calibrate-sensor-color200  --json calibrate sensor --mode color200 --report report.html
C calibrate-sensor-default   calibrate sensor
F calibrate-then-adjustment-data

# Identification and state
C devices                    devices
C inquiry                    inquiry
C inquiry-json               --json inquiry
C tur                        tur
C tur-motor-error            --fault motor-error=0E30 --verbose tur
C status                     status
C status-json                --json status
C info                       info
C info-json                  --json info
C components                 components
C components-json            --json components
C sensors                    sensors
C sensors-json               --json sensors
C sensors-cover-open         --fault cover-open sensors
C adjustment-data            adjustment-data
C adjustment-data-json       --json adjustment-data
F srec-info

# Restarts
C boot                       boot --wait 0
F boot-then-reset
C reset                      reset --wait 0
C reset-json                 --json reset --wait 0

# Raw command blocks
C raw-tur                    raw 000000000000
C raw-inquiry-in             raw 120000002400 --in 36
C raw-units-out              raw 151000000C00 --out 000000000306000004B00000
C raw-unknown-opcode         --verbose raw 990000000000

# Memory
C read-memory                read-memory 05FFFFC0 64
C read-memory-out            read-memory 10000000 0x400 --out mem.bin
C read-memory-json           --json read-memory 0E000050 16
C write-memory               write-memory 10000000 "01 02 03 04 05"
C write-memory-outside       write-memory 20000000 00
C peek                       peek 05FFFFC2 --size 2
C peek-4                     --json peek 0E000054 --size 4
C peek-1                     peek 10000000
C poke                       poke 10000000 AB
C poke-2                     --json poke 10000010 ABCD --size 2
C poke-4                     poke 10000020 12345678 --size 4
C dump                       dump 10000000 10001000 --out dump.bin
C dump-registers             dump 05FFFFC0 06000000 --out regs.bin
C dump-past-end              dump 10FFFF00 11000100 --out dump.bin

# Flash
C read-flash                 read-flash 80000 4096 --out flash.bin
C read-flash-odd             --json read-flash 1FF00 1500 --out flash.bin
F write-flash-srec
F write-flash-srec-addr
F write-flash-binary
F write-flash-guarded-force
F firmware-load
F firmware-load-auto-reset
F firmware-load-dry-run
F firmware-load-json

# Counters, serial number, parameters
C counters                   counters
C counters-json              --json counters
F counters-set
F counters-clear
C serial                     serial
F serial-set
C params                     params
F params-set
C dfd-settings               dfd-settings
F dfd-settings-set

# Service checks
C motor-main                 motor main 100
C motor-main-color           motor main 300 --color
C motor-pick-reverse         motor pick 200 --reverse
C motor-third                motor third 1
C motor-stop                 motor stop
C motor-door-open            --fault door-open motor main 100
C leds-all                   leds --front --back RGB
C leds-front-red             leds --front R
C leds-back-gb               --json leds --back GB
C leds-off                   leds
C blink-on                   blink on
C blink-off                  blink off
C imprinter                  imprinter
C imprinter-json             --json imprinter status
C imprinter-discharge        imprinter discharge
C imprinter-discharge-no-head --fault imprinter=no-head imprinter discharge
C imprinter-regist           imprinter regist
F imprinter-regist-set
C wave                       wave --out wave.bin
C wave-json                  --json wave --out wave.bin

# Monitors and test scans
C ad                         ad
C ad-average                 --json ad --average 5
C line                       line
C line-color-300             line --color --resolution 300 --out line.txt
C line-json-100              --json line --resolution 100
C scan-bmp                   scan --out scan.bmp
C scan-bmp-duplex-color      scan --out scan.bmp --duplex --color
C scan-bmp-duplex-100        scan --out scan.bmp --duplex --resolution 100
C scan-bmp-color-300         --json scan --out scan.bmp --color --resolution 300
C scan-tif                   scan --out scan.tif
C scan-tif-color             scan --out scan.tif --color
C scan-paper-jam             --fault paper-jam scan --out scan.bmp
C scan-empty-feeder          --fault empty-feeder scan --out scan.bmp
C capture                    capture --out capture.tif
C capture-color100           --json capture --out capture.tif --mode color100
C capture-gray300            capture --out capture.tif --mode gray300

# Bad input: exit 2, nothing sent (no trace at all)
C bad-write-memory-odd-hex   write-memory 10000000 ABC
C bad-read-flash-no-out      read-flash 80000 16
C bad-read-flash-outside     read-flash 20000000 16 --out flash.bin
C bad-poke-too-wide          poke 10000000 1FF
C bad-dump-empty-range       dump 10000000 10000000 --out dump.bin
C bad-dump-no-folder         dump 10000000 10000010 --out no/such/dump.bin
C bad-scan-png               scan --out scan.png
C bad-scan-tif-duplex        scan --out scan.tif --duplex
C bad-calibrate-mode         calibrate sensor --mode gray150
C bad-counters-name          counters --set bogus=1
C bad-serial-too-long        serial --set ABCDEFGHIJKLMNOPQ
C bad-motor-speed            motor main fast
C bad-leds-colour            leds --front RX
C bad-raw-cdb-length         raw 0000000000
F bad-write-flash-srec
F bad-write-flash-guarded
F bad-firmware-load-missing

# Left out, with the reason (listed in left-out.txt)
declare -A LEFT_OUT=(
  [sensors-watch]="sensors --watch --seconds N reads every 100 ms of wall-clock time: how many reads fit in N seconds varies"
  [ad-watch]="ad --watch --seconds N reads every 100 ms of wall-clock time: how many reads fit in N seconds varies (16 or 17 in 1 s)"
  [line-watch]="line --watch --seconds N captures every 100 ms of wall-clock time: how many captures fit in N seconds varies"
)

case_calibrate-then-adjustment-data() {
  run calibrate sensor --mode gray200
  run --json adjustment-data
}
case_boot-then-reset() {
  run boot --wait 0
  run inquiry
  run reset --wait 0
  run info
}
case_write-flash-srec() {
  make_srec data 0x20000 3000 1
  run write-flash data.mot
  run read-flash 20000 3000 --out back.bin
}
case_write-flash-srec-addr() {
  make_srec data 0x2F800 4096 2     # runs over the end of one region into the next
  run --json write-flash 2F800 data.mot
}
case_write-flash-binary() {
  make_srec data 0x30000 2500 3
  run write-flash 30000 data.bin --binary
  run read-flash 30000 2500 --out back.bin
}
case_write-flash-guarded-force() {
  make_srec data 0x70000 1024 4
  run write-flash data.mot --force
}
case_bad-write-flash-guarded() {       # the guarded area needs --force
  make_srec data 0x70000 1024 4
  run write-flash data.mot
}
case_firmware-load() {
  make_srec fw 0x20000 150000 5
  run firmware-load fw.mot --wait 0
  run read-flash 20000 150000 --out back.bin
}
case_firmware-load-auto-reset() {
  make_srec fw 0x30000 5000 6
  run firmware-load fw.mot --auto-reset --wait 0
  run inquiry
}
case_firmware-load-dry-run() {
  make_srec fw 0x6FFF0 32 7
  run --json firmware-load fw.mot --dry-run
}
case_firmware-load-json() {
  make_srec fw 0x40000 70000 8
  run --json firmware-load fw.mot --auto-reset --wait 0
}
case_counters-set() {
  run counters --set total=100 --set p01-jam=3 --set replacement2=77
  run --json counters
}
case_counters-clear() {
  run counters --set total=5000
  run counters --clear
  run counters
}
case_serial-set() {
  run serial --set AB123456
  run serial
}
case_params-set() {
  run params --set SR_SLICE=10 --set DFD_CUR_DAC=0x20
  run --json params
}
case_dfd-settings-set() {
  run dfd-settings --set da=120 --set light=90
  run dfd-settings --set coefficient=90 --set thickness=3
  run --json dfd-settings
}
case_imprinter-regist-set() {
  run imprinter regist --set 10,20
  run --json imprinter regist
}
case_bad-write-flash-srec() {
  make_srec data 0x20000 64 9
  sed '2s/..\r$/00\r/' data.mot >bad.mot   # a wrong checksum on the second line (objcopy ends lines in CR LF)
  run write-flash bad.mot
}
case_srec-info() {                      # reaches no scanner: no trace
  make_srec fw 0x20000 70000 10
  run srec-info fw.mot
}
case_bad-firmware-load-missing() {
  run firmware-load none.mot
}

# --- running a case --------------------------------------------------------------------
# normalise TRACE: the trace with what differs from one run to the next taken out.
# - The header line of the run ({"run":{...}}) holds the time, the version and the
#   arguments: it becomes {"run":{}} (the arguments are written above it).
# - The first flash write chunk at 0x80000 of a calibration's write-back begins with the
#   adjustment data file's header: its creation time (4 bytes, little-endian seconds),
#   then the format word 01 00 0C 0F. The time becomes "tt tt tt tt".
# - The double-feed adjustment runs the feed motors and reads the status word (FF 52)
#   every 10 ms until the sheet has reached or left the sensors. The virtual paper path
#   moves the sheet by the wall clock, so how many reads come before it gets there
#   varies by a few from run to run. Such a wait is a run of at least 11 identical status
#   reads (the wait counts 11, or 21, reads that see the sheet, after the ones that do
#   not); it becomes one read and a {"polled":...} line. Runs of up to 10 reads, which
#   are fixed (single reads, and the 9 or 10 after the motors stop), stay as they are.
normalise() {
  awk '
    function flush(  i) {
      if (n > 10) {
        print held
        print "{\"polled\":\"the status read above, repeated a number of times that depends on the wall clock\"}"
      } else {
        for (i = 0; i < n; i++) print held
      }
      n = 0
    }
    /^\{"cdb":"FF 00 52 / { if (n > 0 && $0 != held) flush(); held = $0; n++; next }
    { flush() }
    /^\{"run":\{.*\}\}$/ { print "{\"run\":{}}"; next }
    /^\{"cdb":"2D 00 00 08 00 00 / {
      sub(/"data":"[0-9A-F][0-9A-F] [0-9A-F][0-9A-F] [0-9A-F][0-9A-F] [0-9A-F][0-9A-F] 01 00 0C 0F /,
          "\"data\":\"tt tt tt tt 01 00 0C 0F ")
    }
    { print }
    END { flush() }
  ' "$1"
}

# run ARGS...: one run of the program in the case's folder, with the case's state file and
# a trace of its own; appends the arguments, the exit status and the normalised trace to
# the case's file.
run() {
  RUN=$((RUN + 1))
  local trace=trace-$RUN.jsonl status=0
  timeout 900 "$CLI" --simulate=kv70.state --trace "$trace" "$@" >"out-$RUN.txt" 2>&1 </dev/null || status=$?
  {
    echo "\$ toviktool-cli --simulate=kv70.state --trace TRACE $*"
    echo "exit $status"
    if [ -f "$trace" ]; then
      normalise "$trace"
    else
      echo "no trace"
    fi
  } >>"$CASE_OUT"
  LAST_STATUS=$status
}

run_case() {
  local name=$1 dir=$WORK/$1
  mkdir -m 700 "$dir" "$dir/run"
  (
    cd "$dir"
    export TMPDIR=$dir HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data XDG_RUNTIME_DIR=$dir/run
    export LC_ALL=C TZ=UTC
    CASE_OUT=$dir/case.trace RUN=0 LAST_STATUS=0
    : >"$CASE_OUT"
    local start=$SECONDS
    if [ -n "${ARGS[$name]}" ]; then
      eval "run ${ARGS[$name]}"
    else
      "case_$name"
    fi
    if [ "${name#bad-}" != "$name" ]; then
      # A bad-input case must end with exit 2 before anything reaches the scanner.
      if [ "$LAST_STATUS" -ne 2 ] || grep -q '"cdb"' "$CASE_OUT"; then
        echo "FAILED: $name: bad input did not end with exit 2 before anything was sent" >&2
        echo "$name" >>"$WORK/failed"
      fi
    fi
    mv "$CASE_OUT" "$OUT/$name.trace"
    for ((i = 1; i <= RUN; i++)); do cat "out-$i.txt"; done >"$OUT/output/$name.txt"
    printf '%-32s exit %-3s %3d s\n' "$name" "$LAST_STATUS" $((SECONDS - start))
  )
}

# Only this run's cases stay in OUT_DIR; a folder that holds anything else is refused.
if find "$OUT" -mindepth 1 -maxdepth 1 ! -name '*.trace' ! -name left-out.txt ! -name output | grep -q .; then
  echo "$0: $OUT holds other files than the traces of an earlier run: choose another folder" >&2
  exit 2
fi
rm -rf "$OUT"/*.trace "$OUT/left-out.txt" "$OUT/output"
mkdir "$OUT/output"
for name in "${!LEFT_OUT[@]}"; do
  echo "left out: $name: ${LEFT_OUT[$name]}"
  echo "$name: ${LEFT_OUT[$name]}" >>"$OUT/left-out.txt"
done
sort -o "$OUT/left-out.txt" "$OUT/left-out.txt"

start=$SECONDS
for name in "${CASES[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  run_case "$name" &   # its folder's commands under set -e: a case that fails leaves no file
done
wait
for name in "${CASES[@]}"; do
  if [ ! -f "$OUT/$name.trace" ]; then
    echo "FAILED: $name could not be run" >&2
    echo "$name" >>"$WORK/failed"
  fi
done
echo "${#CASES[@]} cases in $((SECONDS - start)) s, written to $OUT"
if [ -s "$WORK/failed" ]; then
  echo "failed: $(sort "$WORK/failed" | tr '\n' ' ')" >&2
  exit 1
fi
