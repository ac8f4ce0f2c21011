#!/usr/bin/env bash
# The SCSI binding against a real kernel: boots a small QEMU guest whose root is an
# initramfs made here (busybox, the SCSI modules and scsi_debug, toviktool-cli and its
# libraries), runs the command line on the kernel's emulated SCSI device and compares
# every result with what it must be. Exits 0 only when all of them match.
#
#   tests/kernel/run-scsi-debug.sh [--build DIR] [--shell] [--keep]
#
#   --build DIR  the build tree holding app/toviktool-cli (default: build)
#   --shell      boot the same guest with a shell on this terminal instead of the checks
#                (poweroff -f leaves it)
#   --keep       keep the guest's files in DIR/kernel-test after a successful run
#
# The guest is made by tests/kernel/guest.sh: the kernel and its modules come from the Debian
# package that linux-image-amd64 depends on, fetched with apt-get download into
# DIR/kernel-cache and never installed; QEMU uses KVM where a guest runs on it and software
# emulation otherwise.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$source_dir/build
mode=check
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_dir=$(cd "$2" && pwd); shift 2 ;;
    --shell) mode=shell; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-scsi-debug: unknown argument \"$1\" (see --help)" >&2; exit 2 ;;
  esac
done

source "$source_dir/tests/kernel/guest.sh"
say() { guest_say "$@"; }
fail() { guest_fail "$@"; }

cli=$build_dir/app/toviktool-cli
[ -x "$cli" ] || fail "$cli is missing: build the tree first"
guest_setup run-scsi-debug "$build_dir"

started=$(date +%s)

# ---- kernel and modules ----------------------------------------------------------
modules=(scsi_common scsi_mod sg crct10dif_common crc-t10dif scsi_debug)
guest_kernel "${modules[@]}"
package=$guest_package
kernel=$guest_kernel_file

# ---- what the virtual scanner answers ----------------------------------------------
# The guest's device must decode an unsupported command as the virtual scanner does.
host_home=$(mktemp -d)
trap 'rm -rf "$host_home"' EXIT
set +e
XDG_CONFIG_HOME=$host_home XDG_DATA_HOME=$host_home TMPDIR=$host_home XDG_RUNTIME_DIR=$host_home \
  "$cli" --simulate raw "E5 00 00 00 00 00" >/dev/null 2>"$host_home/unsupported"
unsupported_rc=$?
set -e
unsupported_text=$(cat "$host_home/unsupported")
[ "$unsupported_rc" = 1 ] && [ -n "$unsupported_text" ] ||
  fail "the virtual scanner does not reject E5 as expected (exit $unsupported_rc: $unsupported_text)"

# ---- initramfs ---------------------------------------------------------------------
work=$build_dir/kernel-test
rm -rf "$work"
mkdir -p "$work"
guest_root "$work/root"
root=$guest_root_dir
guest_add_program "$cli"
guest_add_modules "${modules[@]}"

pattern=$(for i in $(seq 0 511); do printf '%02X' $(((i * 7 + 3) % 256)); done)

cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo @@BOOTED >/dev/ttyS1
for m in ${modules[*]}; do
  insmod /lib/modules/\$m.ko || echo "insmod \$m failed" >/dev/console
done
i=0
while [ ! -c /dev/sg0 ] && [ \$i -lt 100 ]; do sleep 0.1; i=\$((i + 1)); done
export HOME=/tmp TMPDIR=/tmp XDG_CONFIG_HOME=/tmp/config XDG_RUNTIME_DIR=/tmp/run PATH=/usr/bin:/bin
mkdir -p /tmp/config/Norvale/Tovik-ServiceTool /tmp/run
chmod 700 /tmp/run
settings=/tmp/config/Norvale/Tovik-ServiceTool/toviktool.toml
sdebug=/sys/bus/pseudo/drivers/scsi_debug
if [ "$mode" = shell ]; then
  echo
  echo "scsi_debug is /dev/sg0; try: toviktool-cli --aspi-name 'Linux   scsi_debug' inquiry"
  setsid cttyhack sh
  poweroff -f
fi
exec 3>/dev/ttyS1
# one case: its name, exit status and seconds, then what it printed
run() {
  label=\$1
  shift
  t0=\$(date +%s)
  "\$@" >/tmp/out 2>/tmp/err
  rc=\$?
  echo "@@CASE \$label \$rc \$((\$(date +%s) - t0))" >&3
  sed 's/^/@@OUT /' /tmp/out >&3
  sed 's/^/@@ERR /' /tmp/err >&3
}
name="Linux   scsi_debug"
printf '[General]\nWRITELOG = 1\n' >\$settings
run inquiry toviktool-cli --aspi-name "\$name" inquiry
sed 's/^/@@LOG /' /tmp/TovikTool.log >&3
printf '[General]\n' >\$settings
run tur toviktool-cli --aspi-name "\$name" tur
run write toviktool-cli --aspi-name "\$name" raw "2A 00 00 00 00 10 00 00 01 00" --out $pattern
run read toviktool-cli --aspi-name "\$name" raw "28 00 00 00 00 10 00 00 01 00" --in 512
run unsupported toviktool-cli --aspi-name "\$name" raw "E5 00 00 00 00 00"
# the same sense in the descriptor form (response code 0x72)
echo 1 >\$sdebug/dsense
run unsupported-descriptor toviktool-cli --aspi-name "\$name" raw "E5 00 00 00 00 00"
echo 0 >\$sdebug/dsense
run no-name toviktool-cli tur
run devices toviktool-cli --aspi-name "\$name" devices
run device toviktool-cli --aspi-name "\$name" --device sg0 tur
run no-device toviktool-cli --aspi-name "\$name" --device sg9 tur
printf '[General]\n"ASPI Names" = '"'"'ASPI\\\\Linux   scsi_debug'"'"'\n' >\$settings
run setting toviktool-cli tur
# a device that answers late, within the time-out
printf '[General]\n"ASPI Timeout" = 20\n' >\$settings
echo 700000000 >\$sdebug/ndelay
run late toviktool-cli --aspi-name "\$name" tur
echo 0 >\$sdebug/ndelay
# a device that stops answering after the connection (from its sixth command on)
printf '[General]\n"ASPI Timeout" = 2\n' >\$settings
echo 4 >\$sdebug/opts
echo -6 >\$sdebug/every_nth
run stops toviktool-cli --aspi-name "\$name" tur
# a device that never answers
echo -1 >\$sdebug/every_nth
run never toviktool-cli --aspi-name "\$name" tur
echo 0 >\$sdebug/every_nth
echo 0 >\$sdebug/opts
echo "@@DONE" >&3
poweroff -f
EOF
chmod 755 "$root/init"
guest_initramfs "$work/initramfs.cpio"

# ---- boot ------------------------------------------------------------------------
[ "$mode" = shell ] && guest_shell "$work/initramfs.cpio" 512
guest_boot "$work/initramfs.cpio" "$work" 900
guest_results "$work"
results=$guest_results_file

# ---- compare -----------------------------------------------------------------------
# lines of one case: out, err or the case line itself
case_lines() { guest_case_lines "$@"; }
case_rc() { guest_case_rc "$1"; }
case_seconds() { guest_case_time "$1"; }

failures=0
# The status comes first: it must be taken before the message's own command substitutions
# run, which set $? themselves.
check() { # condition result (0 = good), name, what
  if [ "$1" = 0 ]; then printf '  ok    %-12s %s\n' "$2" "$3"; else
    printf '  FAIL  %-12s %s\n' "$2" "$3"; failures=$((failures + 1)); fi
}
expect_rc() { [ "$(case_rc "$1")" = "$2" ]; check $? "$1" "exit status $2 (got $(case_rc "$1"))"; }
expect_out() { case_lines "$1" OUT | grep -qF -- "$2"; check $? "$1" "prints \"$2\""; }
expect_err() { case_lines "$1" ERR | grep -qF -- "$2"; check $? "$1" "reports \"$2\""; }

echo "Results on $package ($(basename "$kernel"), $guest_accel):"
expect_rc inquiry 0
expect_out inquiry "Linux   scsi_debug      "
expect_out inquiry "Mode: download mode (boot program)" # the device has no vendor page
# the request blocks of the log: the first test unit ready meets the unit attention of
# the new device (status 4, check condition, sense 6/0x29/0x01), the inquiry completes
requests=$(grep -a '^@@LOG .*ASPI request ' "$results" | sed 's/.*ASPI request //')
first=$(echo "$requests" | sed -n 1p)
second=$(echo "$requests" | sed -n 2p)
tur_ua="02 04 00 48 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0E 06 00 02"
inquiry_ok="02 01 00 48 00 00 00 00 00 00 00 00 24 00 00 00 00 00 00 00 0E 06 00 00"
[ "${first:0:71}" = "$tur_ua" ] && [ "${first:144:9}" = "00 00 00 " ] &&
  [ "$(echo "$first" | cut -d' ' -f65,67)" = "70 06" ] && [ "$(echo "$first" | cut -d' ' -f77,78)" = "29 01" ]
check $? inquiry "first request block: TUR meets the unit attention 6/29/01"
[ "${second:0:71}" = "$inquiry_ok" ] && [ "$(echo "$second" | cut -d' ' -f49-54)" = "12 00 00 00 24 00" ]
check $? inquiry "second request block: INQUIRY of 36 bytes completed"
[ "$(echo "$requests" | grep -c .)" -ge 5 ]
check $? inquiry "every request is in the log ($(echo "$requests" | grep -c .) blocks)"
expect_rc tur 0
expect_out tur "Ready."
expect_rc write 0
expect_rc read 0
[ "$(case_lines read OUT | tr -d ' \n')" = "$pattern" ]
check $? read "reads back the 512 bytes written"
expect_rc unsupported "$unsupported_rc"
[ "$(case_lines unsupported ERR)" = "$unsupported_text" ]
check $? unsupported "decoded as by the virtual scanner: \"$unsupported_text\""
expect_rc unsupported-descriptor "$unsupported_rc"
[ "$(case_lines unsupported-descriptor ERR)" = "$unsupported_text" ]
check $? unsupported-descriptor "descriptor-format sense decoded as the fixed form: \"$unsupported_text\""
expect_rc no-name 3
expect_err no-name "No scanner found."
expect_rc devices 0
expect_out devices "sg0  SCSI  Linux   scsi_debug      0191 (/dev/sg0, SCSI address 0:0:0:0)"
expect_rc device 0
expect_out device "Ready."
expect_rc no-device 3
expect_rc setting 0
expect_out setting "Ready."
expect_rc late 0
[ "$(case_seconds late)" -ge 2 ]
check $? late "took $(case_seconds late) s at 0.7 s a command"
expect_rc stops 1
expect_err stops "The scanner did not answer command "
expect_err stops " within 2 seconds."
[ "$(case_seconds stops)" -lt 120 ]
check $? stops "gave up after $(case_seconds stops) s"
expect_rc never 3
expect_err never "No scanner found."
[ "$(case_seconds never)" -lt 120 ]
check $? never "gave up after $(case_seconds never) s"

say "$failures failed check(s); $(($(date +%s) - started)) s in all"
if [ "$failures" -ne 0 ]; then
  say "guest results in $work/results.log, console in $work/console.log"
  exit 1
fi
[ "$keep" = 1 ] || rm -rf "$work"
exit 0
