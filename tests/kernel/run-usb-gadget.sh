#!/usr/bin/env bash
# The USB binding against a real kernel's USB stack: boots a small QEMU guest (the guest
# builder of tests/kernel/guest.sh) with the USB modules and dummy_hcd, whose device
# controller and host controller meet on one machine; starts tovik-vscanner --usb-gadget
# there and runs toviktool-cli over libusb against it: enumeration, devices, the udev rule of
# the package (udevadm test, and its ACL for the group scanner), inquiry, info,
# calibrate full (with the re-enumeration of its reset), a 1 MiB firmware load and its read
# back, two programs at once (the second told that the scanner is in use), Ctrl-C in the middle of a load, the cable pulled in the
# middle of a command and plugged in again, and the state file afterwards. The command
# blocks the gadget traced must be those of the same operations on the in-process virtual
# scanner. Prints one line per check; exits 0 only when every check holds.
#
#   tests/kernel/run-usb-gadget.sh [--build DIR] [--shell | --run FILE] [--keep] [--bench [ROUNDS]]
#
#   --build DIR  the build tree holding app/toviktool-cli and app/tovik-vscanner (default: build)
#   --shell      boot the same guest with a shell on this terminal (poweroff -f leaves it)
#   --run FILE   boot the same guest, run the shell commands of FILE there (as root, in /tmp,
#                the modules loaded and configfs mounted), print what they print and exit
#                with their status. With --shell and --run the guest also has the dialog
#                program (toviktool, QT_QPA_PLATFORM=offscreen or minimal) and its files.
#   --keep       keep the guest's files in DIR/kernel-test-usb after a successful run
#   --bench      run the USB benchmarks in the guest instead of the checks (needs
#                DIR/bench/tovik_usb_bench: configure with -DTOVIK_BUILD_BENCH=ON); ROUNDS
#                round trips per measurement (default 2000)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$source_dir/build
mode=check
keep=0
bench_rounds=2000
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_dir=$(cd "$2" && pwd); shift 2 ;;
    --shell) mode=shell; shift ;;
    --run) mode=run; run_file=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
    --keep) keep=1; shift ;;
    --bench)
      mode=bench
      shift
      if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then bench_rounds=$1; shift; fi ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-usb-gadget: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
  esac
done

source "$source_dir/tests/kernel/guest.sh"
say() { guest_say "$@"; }
fail() { guest_fail "$@"; }

cli=$build_dir/app/toviktool-cli
vscanner=$build_dir/app/tovik-vscanner
bench=$build_dir/bench/tovik_usb_bench
for program in "$cli" "$vscanner"; do
  [ -x "$program" ] || fail "$program is missing: build the tree first"
done
if [ "$mode" = bench ] && [ ! -x "$bench" ]; then
  fail "$bench is missing: cmake -B $build_dir -DTOVIK_BUILD_BENCH=ON && cmake --build $build_dir"
fi
command -v objcopy >/dev/null || fail "objcopy is missing: run scripts/install-deps.sh (binutils)"
guest_setup run-usb-gadget "$build_dir"
started=$(date +%s)

modules=(usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_fs)
guest_kernel "${modules[@]}"

work=$build_dir/kernel-test-usb
rm -rf "$work"
mkdir -p "$work/host"

# ---- the firmware image and the same operations in process -------------------------
# 1 MiB of seeded bytes as an S3 file, the image the guest loads.
python3 -c 'import random, sys; r = random.Random(19); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(1 << 20)))' \
  >"$work/fw.bin"
objcopy -I binary -O srec --srec-forceS3 "$work/fw.bin" "$work/fw.mot"
if [ "$mode" = check ]; then
  say "the same operations in process"
  host=$work/host
  for operation in "inquiry" "tur" "info" "calibrate full" "firmware-load $work/fw.mot" \
                   "read-flash 0 0x100000 --out $host/back.bin"; do
    # shellcheck disable=SC2086
    XDG_CONFIG_HOME=$host XDG_DATA_HOME=$host TMPDIR=$host XDG_RUNTIME_DIR=$host \
      "$cli" --simulate="$host/state" --trace "$host/trace.jsonl" $operation >/dev/null 2>"$host/err" ||
      fail "in process, \"$operation\" failed: $(cat "$host/err")"
  done
  grep -o '"cdb":"[^"]*"' "$host/trace.jsonl" >"$work/expected-blocks"
fi

# ---- initramfs ---------------------------------------------------------------------
guest_root "$work/root"
guest_add_program "$cli"
guest_add_program "$vscanner"
[ "$mode" = bench ] && guest_add_program "$bench"
guest_add_modules "${modules[@]}"
# The package's udev rule, tried on the gadget: udevadm and the setfacl it runs.
guest_add_program "$(command -v udevadm)" /usr/bin/udevadm
guest_add_program "$(command -v setfacl)" /bin/setfacl
mkdir -p "$guest_root_dir/usr/lib/udev/rules.d"
cp "$source_dir/data/udev/70-toviktool.rules" "$guest_root_dir/usr/lib/udev/rules.d/"
if [ "$mode" = shell ] || [ "$mode" = run ]; then
  # The dialog program for trying by hand: its platform plugins, a font and its files.
  gui=$build_dir/app/toviktool
  if [ -x "$gui" ]; then
    guest_add_program "$gui"
    plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
    for plugin in offscreen minimal; do
      guest_add_program "$plugins/platforms/libq$plugin.so" "$plugins/platforms/libq$plugin.so"
    done
    mkdir -p "$guest_root_dir/usr/share/fonts/truetype" "$guest_root_dir/etc"
    cp -r /usr/share/fonts/truetype/dejavu "$guest_root_dir/usr/share/fonts/truetype/"
    cp -rL /etc/fonts "$guest_root_dir/etc/"
    [ -d "$build_dir/share/toviktool" ] && cp -r "$build_dir/share/toviktool" "$guest_root_dir/usr/share/"
  fi
  [ "$mode" = run ] && cp "$run_file" "$guest_root_dir/tmp/commands.sh"
fi
cp "$work/fw.bin" "$work/fw.mot" "$guest_root_dir/tmp/"
cp "$source_dir/tests/kernel/usb-guest-init.sh" "$guest_root_dir/init"
chmod 755 "$guest_root_dir/init"
cat >"$guest_root_dir/etc/guest.conf" <<EOF
modules="${modules[*]}"
mode=$mode
bench_rounds=$bench_rounds
EOF
guest_initramfs "$work/initramfs.cpio"

# ---- boot ------------------------------------------------------------------------
[ "$mode" = shell ] && guest_shell "$work/initramfs.cpio" 1536
extra=()
[ "$mode" = run ] && extra=(-m 1536) # the dialog program's libraries unpack into memory
guest_boot "$work/initramfs.cpio" "$work" "${TOVIK_GUEST_SECONDS:-1500}" "${extra[@]}"
guest_results "$work"
results=$guest_results_file
if [ "$mode" = run ]; then
  sed -n '/^@@RUN$/,/^@@DONE /{/^@@RUN$/d;/^@@DONE /d;p}' "$results"
  status=$(sed -n 's/^@@DONE //p' "$results")
  [ "$keep" = 1 ] || rm -rf "$work"
  exit "${status:-1}"
fi

# ---- checks ------------------------------------------------------------------------
case_lines() { guest_case_lines "$@"; }
case_rc() { guest_case_rc "$1"; }
case_ms() { guest_case_time "$1"; }

if [ "$mode" = bench ]; then
  echo "USB benchmarks on $guest_package ($guest_accel), dummy_hcd:"
  case_lines bench-roundtrip OUT | sed 's/^/  /'
  case_lines bench-roundtrip ERR | sed 's/^/  /' >&2
  for c in bench-load-usb-1 bench-load-usb-2 bench-load-usb-3 bench-load-socket-1 bench-load-socket-2 bench-load-socket-3; do
    [ "$(case_rc $c)" = 0 ] || { say "$c failed:"; case_lines $c ERR >&2; exit 1; }
  done
  median() { sort -n | sed -n 2p; } # of three
  loads() { # path wall|cpu
    for n in 1 2 3; do
      if [ "$2" = wall ]; then case_ms bench-load-$1-$n; else case_lines bench-load-$1-$n OUT | awk '$1 == "cpu_ms" { print $2 }'; fi
    done
  }
  usb_wall=$(loads usb wall | median) usb_cpu=$(loads usb cpu | median)
  socket_wall=$(loads socket wall | median) socket_cpu=$(loads socket cpu | median)
  echo "  1 MiB firmware load (toviktool-cli firmware-load --wait 0 with the scanner in its boot program"
  echo "  already: erase, write and compare, no restart; median of 3; cpu: the command's own user and"
  echo "  system time, the virtual scanner's not counted):"
  echo "    over USB     wall $usb_wall ms  cpu $usb_cpu ms   (runs: $(loads usb wall | tr '\n' ' ')ms)"
  echo "    over socket  wall $socket_wall ms  cpu $socket_cpu ms   (runs: $(loads socket wall | tr '\n' ' ')ms; the reference)"
  awk -v u="$usb_wall" -v s="$socket_wall" -v uc="$usb_cpu" -v sc="$socket_cpu" \
    'BEGIN { printf "    ratio        wall %.2f (the goal: at most 1.5), cpu %.2f\n", u / s, uc / sc }'
  # What the bus alone costs: as many round trips as the load has commands, each as long as
  # the bare libusb round trip above (a 1 KiB write taken as long as a 1 KiB read).
  case_lines bench-load-usb-1 OUT | grep '^{' | python3 -c '
import json, sys
load, bare = json.load(sys.stdin), float(sys.argv[1])
n = load["written"] // 1024 + load["compared"] // 1024 + len(load["erased"])
print(f"    USB floor    wall {n * bare / 1000:.0f} ms  ({n} commands, each a bare round trip of {bare} us: the bus alone)")' \
    "$(case_lines bench-roundtrip OUT | awk '/bare libusb/ { print $(NF - 6) }')"
  [ "$keep" = 1 ] || rm -rf "$work"
  exit 0
fi

# Every check prints its line, also after one has failed.
set +e
failures=0
# The status comes first: it must be taken before the message's own command substitutions
# run, which set $? themselves.
check() { # condition result (0 = good), what
  if [ "$1" = 0 ]; then printf '  ok    %s\n' "$2"; else
    printf '  FAIL  %s\n' "$2"; failures=$((failures + 1)); fi
}
has() { case_lines "$1" "$2" | grep -qF -- "$3"; }

echo "Results on $guest_package ($(basename "$guest_kernel_file"), $guest_accel):"
enum() { case_lines "$1" OUT | awk -v k="$2" '$1 == k { $1 = ""; sub(/^ /, ""); print }'; }
[ "$(case_rc enumerate)" = 0 ] && [ "$(enum enumerate idVendor)" = 3f1d ] && [ "$(enum enumerate idProduct)" = 0070 ]
check $? "enumerate: the gadget appears on the dummy host as 3f1d:0070 ($(case_ms enumerate) ms)"
[ "$(enum enumerate product)" = "NORVALE KV-70 USB" ] && [ "$(enum enumerate manufacturer)" = NORVALE ]
check $? "enumerate: its strings: \"$(enum enumerate manufacturer)\", \"$(enum enumerate product)\""
[ "$(enum enumerate speed)" = 480 ]
check $? "enumerate: high speed ($(enum enumerate speed))"
[ "$(enum enumerate interface)" = "ff 4b 01" ] &&
  [ "$(case_lines enumerate OUT | grep -c '^endpoint .* Bulk 0200$')" = 2 ]
check $? "enumerate: one vendor interface with two bulk endpoints of 512 bytes ($(case_lines enumerate OUT | grep '^endpoint' | awk '{ print $2 }' | tr '\n' ' '))"
[ "$(case_rc devices)" = 0 ] && has devices OUT "usb:1-1  USB  NORVALE KV-70 USB (USB port 1-1, /dev/bus/usb/001/"
check $? "devices: lists usb:1-1 by its port ($(case_lines devices OUT | head -n 1))"
[ "$(case_rc no-access-devices)" = 0 ] && has no-access-devices OUT "/dev/bus/usb/001/" &&
  has no-access-devices OUT "; this user may not open it)"
check $? "no access: devices shows the scanner and that this user may not open it"
[ "$(case_rc no-access)" = 3 ] && has no-access ERR "this user may not use /dev/bus/usb/001/" &&
  has no-access ERR "70-toviktool.rules" && ! has no-access ERR "No scanner found."
check $? "no access: the command names the node and the rule, not \"No scanner found.\" (exit $(case_rc no-access))"
[ "$(case_rc udev-rule)" = 0 ] && has udev-rule OUT "70-toviktool.rules" && has udev-rule OUT "ID_TOVIK_SCANNER=1" &&
  case_lines udev-rule OUT | grep -qE '^TAGS=.*:uaccess:' &&
  case_lines udev-rule OUT | grep -qE "^run: '/bin/setfacl -m g:scanner:rw /dev/bus/usb/001/[0-9]+'$"
check $? "udev rule: matches the scanner (3f1d:$(enum enumerate idProduct)): the tag uaccess and the ACL of the group scanner"
[ "$(case_rc udev-acl)" = 0 ] && [ "$(case_rc group-access)" = 0 ] && has group-access OUT "NORVALE KV-70" &&
  case_lines udev-acl OUT | grep -qE '^c[-rw]{9}[+]? +1 +0 +0 '
check $? "udev rule: with its ACL a member of the group scanner uses the scanner, the node's own group unchanged (exit $(case_rc group-access))"
[ "$(case_rc inquiry)" = 0 ] && has inquiry OUT "NORVALE KV-70" && has inquiry OUT "Mode: main firmware"
check $? "inquiry: the identification over USB"
[ "$(case_rc by-port)" = 0 ] && has by-port OUT "Ready."
check $? "--device usb:1-1: the scanner taken by its port"
[ "$(case_rc info)" = 0 ] && has info OUT "Identification: NORVALE KV-70"
check $? "info: identification, geometry and counters"
[ "$(case_rc calibrate)" = 0 ] && has calibrate OUT "scanner reset and reconnected to its main firmware"
check $? "calibrate full: passes, and reconnects after the reset's re-enumeration ($(case_ms calibrate) ms)"
[ "$(case_rc firmware-load)" = 0 ] && has firmware-load OUT "1048576 bytes written and compared"
check $? "firmware-load: 1 MiB written and compared ($(case_ms firmware-load) ms)"
[ "$(case_rc read-flash)" = 0 ] && [ "$(case_rc compare)" = 0 ]
check $? "read-flash: the 1 MiB read back equals the file ($(case_ms read-flash) ms)"
grep '^@@TRACE ' "$results" | sed 's/^@@TRACE //' >"$work/usb-blocks"
if cmp -s "$work/expected-blocks" "$work/usb-blocks"; then same=0; else same=1; fi
check $same "trace: the gadget's $(wc -l <"$work/usb-blocks") command blocks are those of the same operations in process ($(wc -l <"$work/expected-blocks"))"
[ "$same" = 0 ] || diff "$work/expected-blocks" "$work/usb-blocks" | head -n 10 >&2 || true
[ "$(case_rc reset)" = 0 ]
check $? "reset: back to the main firmware"
[ "$(case_rc rejected-read)" = 1 ] && has rejected-read ERR "Invalid operation code"
check $? "a rejected read: its data stage halted, then its sense: \"$(case_lines rejected-read ERR | head -n 1)\""
[ "$(case_rc second)" = 3 ] && has second ERR "in use by another program"
check $? "two programs: the second is told the scanner is in use (exit $(case_rc second))"
[ "$(case_rc first)" = 0 ]
check $? "two programs: the first one keeps the scanner to its end (exit $(case_rc first))"
for pulled in calibrate scan load; do
  c=pulled-$pulled
  [ "$(case_rc $c)" = 1 ] && [ "$(case_ms $c)" -lt 10000 ] &&
    { has $c ERR "The scanner is not connected." || has $c ERR "failed: The scanner is not connected."; }
  check $? "cable pulled during ${pulled}: \"$(case_lines $c ERR | grep -m1 -o 'The scanner is not connected.' || true)\" (exit $(case_rc $c), $(case_ms $c) ms after the pull)"
  [ "$(case_rc $c-state)" = 0 ]
  check $? "cable pulled during ${pulled}: another program takes the state file while the cable is out"
  [ "$(case_rc $c-again)" = 0 ] && [ "$(case_ms $c-again)" -lt 10000 ]
  check $? "cable pulled during ${pulled}: plugged in again, found and answering at once ($(case_ms $c-again) ms)"
done
[ "$(case_rc restarts)" = 0 ]
check $? "four restarts in a row (reset, boot, reset, reset): each has its status before the scanner leaves the bus, and reconnects ($(case_ms restarts) ms$(case_lines restarts ERR | grep -m1 'toviktool-cli:' | sed 's/^/; /'))"
[ "$(case_rc pulled-scan-file)" = 1 ]
check $? "cable pulled during scan: no picture file left"
has pulled-load ERR "Flash: entry 0 at 0x00000000:" && has pulled-load ERR "load the firmware again"
check $? "cable pulled during load: the error states the flash ($(case_lines pulled-load ERR | grep -o 'entry [0-9]* at 0x[0-9A-F]*: written, [^;]*' | head -n 1))"
[ "$(case_rc load-again)" = 0 ] && has load-again OUT "1048576 bytes written and compared" && has load-again OUT "main firmware"
check $? "cable pulled during load: the load done again, the scanner back in its main firmware ($(case_ms load-again) ms)"
[ "$(case_rc interrupted)" = 130 ] && has interrupted ERR "stopped by Ctrl-C"
check $? "Ctrl-C in a load: stops at a safe point and says so (exit $(case_rc interrupted))"
[ "$(case_rc after-interrupt)" = 0 ]
check $? "Ctrl-C in a load: the scanner answers afterwards"
[ "$(case_rc pulled)" = 1 ] && has pulled ERR "The scanner is not connected."
check $? "cable pulled during read-flash: \"$(case_lines pulled ERR | grep -m1 'not connected' || true)\" (exit $(case_rc pulled))"
[ "$(case_rc vscanner-alive)" = 0 ]
check $? "cable pulled: the gadget keeps running"
[ "$(case_rc unplugged)" = 0 ] && has unplugged OUT "No device is attached."
check $? "cable pulled: devices lists nothing"
[ "$(case_rc replugged)" = 0 ] && [ "$(case_rc found-again)" = 0 ]
check $? "plugged in again: enumerated and found ($(case_ms replugged) ms)"
[ "$(case_rc vscanner-end)" = 0 ] && [ "$(case_rc state-file)" = 0 ] && [ "$(case_rc gadget-left)" = 1 ]
check $? "the end: tovik-vscanner writes its state file, which loads, and removes its gadget"

say "$failures failed check(s); $(($(date +%s) - started)) s in all"
if [ "$failures" -ne 0 ]; then
  say "guest results in $results, console in $work/console.log"
  exit 1
fi
[ "$keep" = 1 ] || rm -rf "$work"
exit 0
