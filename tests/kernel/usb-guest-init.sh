#!/bin/busybox sh
# The init of the USB guest (run-usb-gadget.sh): loads the USB modules, starts the virtual
# scanner as a USB gadget on dummy_hcd's controller and runs the command line against it
# over the kernel's USB stack. Each case goes out on the second serial port as
# "@@CASE NAME STATUS MS" with its output ("@@OUT", "@@ERR"); the host checks them.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
echo @@BOOTED >/dev/ttyS1
. /etc/guest.conf
for m in $modules; do
  insmod /lib/modules/$m.ko || echo "insmod $m failed" >/dev/console
done
mount -t configfs none /sys/kernel/config
export HOME=/tmp TMPDIR=/tmp XDG_CONFIG_HOME=/tmp/config XDG_RUNTIME_DIR=/tmp/run PATH=/usr/bin:/bin
mkdir -p /tmp/config/Norvale/Tovik-ServiceTool /tmp/run
chmod 700 /tmp/run
udc=$(ls /sys/class/udc | head -n 1)
gadget=/sys/kernel/config/usb_gadget/tovik-KV-70
port=/sys/bus/usb/devices/1-1

if [ "$mode" = run ]; then
  exec 3>/dev/ttyS1
  echo "@@RUN" >&3
  (cd /tmp && sh /tmp/commands.sh) >&3 2>&1
  echo "@@DONE $?" >&3
  poweroff -f
fi
if [ "$mode" = shell ]; then
  echo
  echo "The USB controller is $udc. Try: tovik-vscanner --usb-gadget & then toviktool-cli devices"
  setsid cttyhack sh
  poweroff -f
fi

exec 3>/dev/ttyS1
now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }
# A case that has run: its name, exit status and time, then what it printed.
report() { # name status started-ms out-file err-file
  echo "@@CASE $1 $2 $(($(now_ms) - $3))" >&3
  sed 's/^/@@OUT /' "$4" >&3
  sed 's/^/@@ERR /' "$5" >&3
}
run() {
  label=$1
  shift
  t0=$(now_ms)
  "$@" >/tmp/out 2>/tmp/err
  report "$label" $? "$t0" /tmp/out /tmp/err
}
# A command in the background, ended with finish.
start() { # name command...
  label=$1
  shift
  bg_started=$(now_ms)
  "$@" >/tmp/$label.out 2>/tmp/$label.err &
  bg_pid=$!
}
finish() { # name
  wait $bg_pid
  report "$1" $? "$bg_started" /tmp/$1.out /tmp/$1.err
}
wait_for_text() { # file text tenths
  i=0
  while [ $i -lt $3 ]; do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}
wait_device() { # present|absent tenths
  i=0
  while [ $i -lt $2 ]; do
    if [ "$1" = present ] && [ "$(cat $port/idVendor 2>/dev/null)" = 3f1d ] && [ -e $port:1.0 ]; then return 0; fi
    if [ "$1" = absent ] && [ ! -e $port ]; then return 0; fi
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}
enumeration() {
  t0=$(now_ms)
  wait_device present 150
  status=$?
  {
    for f in idVendor idProduct manufacturer product speed; do echo "$f $(cat $port/$f 2>/dev/null)"; done
    for e in $port:1.0/ep_*; do
      [ -e "$e" ] && echo "endpoint $(cat $e/bEndpointAddress) $(cat $e/type) $(cat $e/wMaxPacketSize)"
    done
    echo "interface $(cat $port:1.0/bInterfaceClass 2>/dev/null) $(cat $port:1.0/bInterfaceSubClass 2>/dev/null) $(cat $port:1.0/bInterfaceProtocol 2>/dev/null)"
  } >/tmp/out 2>&1
  : >/tmp/err
  report "$1" $status "$t0" /tmp/out /tmp/err
}

tovik-vscanner --usb-gadget --state /tmp/usb.state --trace /tmp/usb.jsonl >/tmp/vscanner.out 2>/tmp/vscanner.err &
vscanner=$!
enumeration enumerate

if [ "$mode" = bench ]; then
  run bench-roundtrip tovik_usb_bench --rounds "$bench_rounds"
  # The load alone, over either path: the scanner already in its boot program (so the
  # load restarts nothing), no settle time; the command's wall and processor time.
  timed_loads() { # path
    for n in 1 2 3; do
      toviktool-cli boot >/dev/null 2>&1
      t0=$(now_ms)
      (
        toviktool-cli firmware-load /tmp/fw.mot --wait 0 --json >/tmp/out 2>/tmp/err
        status=$?
        times >/tmp/times
        exit $status
      )
      status=$?
      # times: the subshell's own, then its children's user and system time ("0m1.23s")
      awk 'function ms(t) { split(t, p, "m"); sub("s", "", p[2]); return (p[1] * 60 + p[2]) * 1000 }
           NR == 2 { printf "cpu_ms %d\n", ms($1) + ms($2) }' /tmp/times >>/tmp/out
      report bench-load-$1-$n $status "$t0" /tmp/out /tmp/err
    done
  }
  timed_loads usb
  kill -TERM $vscanner
  wait $vscanner
  tovik-vscanner --state /tmp/socket.state >/tmp/socket.out 2>&1 &
  socket=$!
  wait_for_text /tmp/socket.out ".sock" 100
  timed_loads socket
  kill -TERM $socket
  wait $socket
  echo "@@DONE" >&3
  poweroff -f
fi

run devices toviktool-cli devices
# A user who may not open the device node (devtmpfs makes it 0664 root): told which node,
# and which rule gives it access.
echo 'service:x:1000:1000::/tmp/service:/bin/sh' >>/etc/passwd
mkdir -p /tmp/service/run /tmp/service/config
chown -R 1000:1000 /tmp/service
chmod 700 /tmp/service/run
as_service() {
  su -s /bin/sh service -c "HOME=/tmp/service TMPDIR=/tmp/service XDG_RUNTIME_DIR=/tmp/service/run XDG_CONFIG_HOME=/tmp/service/config PATH=/usr/bin:/bin $*"
}
run no-access-devices as_service toviktool-cli devices
run no-access as_service toviktool-cli inquiry
run inquiry toviktool-cli inquiry
run by-port toviktool-cli --device usb:1-1 tur
run info toviktool-cli info
run calibrate toviktool-cli calibrate full
run firmware-load toviktool-cli firmware-load /tmp/fw.mot
run read-flash toviktool-cli read-flash 0 0x100000 --out /tmp/back.bin
cmp /tmp/fw.bin /tmp/back.bin >/tmp/out 2>/tmp/err
report compare $? "$(now_ms)" /tmp/out /tmp/err
# The command blocks the gadget saw so far, for the host to hold against the same
# operations in process.
grep -o '"cdb":"[^"]*"' /tmp/usb.jsonl | sed 's/^/@@TRACE /' >&3
# The package's udev rule on the scanner as this kernel shows it: udevadm test matches it
# (the tag uaccess, and the ACL of the group scanner that it runs setfacl for; udevadm test
# runs nothing itself). With that ACL the same user, now in the group, uses the scanner,
# and the node keeps its own group.
if [ -x /usr/bin/udevadm ]; then
  echo 'scanner:x:110:service' >>/etc/group
  run udev-rule sh -c "udevadm test --action=add $port 2>&1"
  acl=$(sed -n "s|^run: '\(/bin/setfacl .*\)'$|\1|p" /tmp/out)
  run udev-acl sh -c "$acl && ls -ln ${acl##* }"
  run group-access as_service toviktool-cli inquiry
fi
run reset toviktool-cli reset
# A read the scanner rejects: no data, the data stage ends with a halt, then the sense.
run rejected-read toviktool-cli raw "E5 00 00 00 00 00" --in 512

# Two programs at once: the second finds the interface claimed for longer than it waits.
start first toviktool-cli sensors --watch --seconds 12
wait_for_text /tmp/first.out "Door:" 300
run second toviktool-cli inquiry
finish first

# The cable pulled during a calibration, a test scan and a firmware load: each ends with
# a clear error at once; while the cable is out another program may have the state file;
# plugged in again, the scanner is found and answers its first command at once.
pull_during() { # name text-that-shows-the-work-running seconds-after-it command...
  pull_name=$1 pull_text=$2 pull_after=$3
  shift 3
  start $pull_name "$@"
  wait_for_text /tmp/$pull_name.err "$pull_text" 600
  sleep $pull_after
  echo "" >$gadget/UDC
  pulled=$(now_ms)
  wait $bg_pid
  report $pull_name $? "$pulled" /tmp/$pull_name.out /tmp/$pull_name.err
  wait_device absent 50
  run $pull_name-state toviktool-cli --simulate=/tmp/usb.state inquiry
  echo "$udc" >$gadget/UDC
  wait_device present 150
  run $pull_name-again toviktool-cli inquiry
}
cd /tmp
pull_during pulled-calibrate "LED Adjustment" 1 toviktool-cli calibrate full
# The largest scan (about 60 MiB), so that it is still running when the cable is pulled
# after its first progress line: a gray simplex page is over within the poll of that line.
pull_during pulled-scan "Scanning:" 0 toviktool-cli scan --out /tmp/pulled.bmp --color --duplex --resolution 300
[ -e /tmp/pulled.bmp ] >/tmp/out 2>/tmp/err
report pulled-scan-file $? "$(now_ms)" /tmp/out /tmp/err
pull_during pulled-load "Writing" 1 toviktool-cli firmware-load /tmp/fw.mot
run load-again toviktool-cli firmware-load /tmp/fw.mot --auto-reset

# Ctrl-C in the middle of a load, and the scanner is there afterwards.
start interrupted toviktool-cli firmware-load /tmp/fw.mot
wait_for_text /tmp/interrupted.err "Writing" 600
kill -INT $bg_pid
finish interrupted
run after-interrupt toviktool-cli inquiry

# The cable pulled in the middle of a command: the controller unbound.
start pulled toviktool-cli read-flash 0 0x100000 --out /tmp/pulled.bin
wait_for_text /tmp/pulled.err "Reading flash" 300
echo "" >$gadget/UDC
finish pulled
wait_device absent 50
kill -0 $vscanner >/tmp/out 2>/tmp/err
report vscanner-alive $? "$(now_ms)" /tmp/out /tmp/err
run unplugged toviktool-cli devices
echo "$udc" >$gadget/UDC
enumeration replugged
run found-again toviktool-cli inquiry

# The virtual scanner ends and writes its state; the file is whole.
t0=$(now_ms)
kill -TERM $vscanner
wait $vscanner
report vscanner-end $? "$t0" /tmp/vscanner.out /tmp/vscanner.err
run state-file toviktool-cli --simulate=/tmp/usb.state inquiry
[ -e $gadget ] >/tmp/out 2>/tmp/err
report gadget-left $? "$(now_ms)" /tmp/out /tmp/err

# Restarts in a row on a gadget without a trace (the quicker device): each has its status
# before the scanner leaves the bus, and reconnects.
restarts() {
  for target in reset boot reset reset; do
    echo "$target"
    toviktool-cli $target || return 1
  done
}
tovik-vscanner --usb-gadget --state /tmp/restarts.state >/tmp/vscanner.out 2>/tmp/vscanner.err &
vscanner=$!
wait_device present 150
run restarts restarts
kill -TERM $vscanner
wait $vscanner
echo "@@DONE" >&3
poweroff -f
