# The guest builder of the real-kernel tests, sourced by run-scsi-debug.sh and
# run-usb-gadget.sh: the Debian kernel and the modules a test names, a root of busybox and
# the programs with their libraries, packed as an initramfs, booted in QEMU.
#
#   guest_setup NAME BUILD_DIR      messages say NAME; the cache and work folders are in BUILD_DIR
#   guest_kernel MODULE...          the kernel image and these modules, fetched once (guest_kernel_file)
#   guest_root DIR                  a fresh root: busybox and the usual folders (guest_root_dir)
#   guest_add_program FILE [DEST]   a program and its shared libraries into the root
#   guest_add_modules MODULE...     modules into ROOT/lib/modules, to be loaded in this order
#   guest_boot INITRAMFS WORK BOUND ...  boots; the guest's second serial port is WORK/results.log,
#                                   its console WORK/console.log; extra arguments go to QEMU
#
# The kernel and its modules come from the Debian package that linux-image-amd64 depends
# on, fetched with apt-get download into BUILD_DIR/kernel-cache and never installed. QEMU
# uses KVM where /dev/kvm can be opened and a guest runs on it, software emulation
# otherwise (guest_accel says which).

guest_say() { echo "$guest_name: $*" >&2; }
guest_fail() { guest_say "$*"; exit 1; }

guest_setup() {
  guest_name=$1
  guest_build_dir=$2
  for tool in qemu-system-x86_64 apt-get apt-cache dpkg-deb cpio xz ldd; do
    command -v "$tool" >/dev/null || guest_fail "$tool is missing: run scripts/install-deps.sh"
  done
  guest_busybox=$(command -v busybox || true)
  [ -n "$guest_busybox" ] || guest_fail "busybox is missing: run scripts/install-deps.sh (busybox-static)"
}

guest_kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

# The package stays in the cache, so that a test that needs another module takes it from
# there without fetching again.
guest_kernel() {
  guest_package=$(guest_kernel_package)
  if [ -z "$guest_package" ] && [ "$(id -u)" = 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    guest_package=$(guest_kernel_package)
  fi
  [ -n "$guest_package" ] || guest_fail "apt-cache does not know linux-image-amd64 (run apt-get update)"
  guest_cache=$guest_build_dir/kernel-cache/$guest_package
  local deb
  deb=$(ls "$guest_cache"/download/*.deb 2>/dev/null | head -n 1 || true)
  local missing=0 m
  for m in "$@"; do [ -f "$guest_cache/modules/$m.ko" ] || missing=1; done
  [ -f "$guest_cache/vmlinuz" ] || missing=1
  if [ "$missing" = 1 ] && [ -z "$deb" ]; then
    guest_say "fetching $guest_package"
    rm -rf "$guest_cache/download"
    mkdir -p "$guest_cache/download"
    (cd "$guest_cache/download" && apt-get download -q -o APT::Sandbox::User=root "$guest_package" >/dev/null) ||
      guest_fail "apt-get download $guest_package failed"
    deb=$(ls "$guest_cache"/download/*.deb)
  fi
  if [ "$missing" = 1 ]; then
    local unpack=$guest_cache/unpack
    rm -rf "$unpack"
    mkdir -p "$unpack" "$guest_cache/modules"
    local patterns=('*/boot/vmlinuz-*')
    for m in "$@"; do patterns+=("*/kernel/*/$m.ko*"); done
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$unpack" --wildcards "${patterns[@]}" ||
      guest_fail "the kernel and modules cannot be taken out of $deb"
    for m in "$@"; do
      local file
      file=$(find "$unpack" -name "$m.ko*" | head -n 1)
      [ -n "$file" ] || guest_fail "$guest_package has no module $m"
      case "$file" in
        *.ko.xz) xz -dc "$file" >"$guest_cache/modules/$m.ko" ;;
        *.ko.zst) zstd -qdc "$file" >"$guest_cache/modules/$m.ko" ;;
        *.ko.gz) gzip -dc "$file" >"$guest_cache/modules/$m.ko" ;;
        *) cp "$file" "$guest_cache/modules/$m.ko" ;;
      esac
    done
    if [ ! -f "$guest_cache/vmlinuz" ]; then
      local vmlinuz
      vmlinuz=$(find "$unpack" -name 'vmlinuz-*' | head -n 1)
      [ -n "$vmlinuz" ] || guest_fail "$guest_package has no kernel image"
      cp "$vmlinuz" "$guest_cache/vmlinuz"
      # The uncompressed kernel boots seconds faster without KVM: it is the xz stream in the
      # compressed image (xz complains about the data after it).
      local offset
      offset=$(LC_ALL=C grep -aboP '\xFD7zXZ\x00' "$guest_cache/vmlinuz" | head -n 1 | cut -d: -f1 || true)
      if [ -n "$offset" ]; then
        tail -c +$((offset + 1)) "$guest_cache/vmlinuz" | xz -dc >"$guest_cache/vmlinux" 2>/dev/null || true
        if [ "$(head -c 4 "$guest_cache/vmlinux" | od -An -tx1 | tr -d ' ')" != "7f454c46" ]; then
          rm -f "$guest_cache/vmlinux"
        fi
      fi
    fi
    rm -rf "$unpack"
  fi
  guest_kernel_file=$guest_cache/vmlinuz
  [ -f "$guest_cache/vmlinux" ] && guest_kernel_file=$guest_cache/vmlinux
  return 0
}

guest_root() {
  guest_root_dir=$1
  rm -rf "$guest_root_dir"
  mkdir -p "$guest_root_dir"/{bin,sbin,etc,proc,sys,dev,tmp,run,usr/bin,lib/modules}
  cp "$guest_busybox" "$guest_root_dir/bin/busybox"
}

# The program at DEST (default /usr/bin/NAME) and the shared libraries and dynamic loader
# it needs, at their own paths.
guest_add_program() {
  local program=$1 dest=${2:-/usr/bin/$(basename "$1")}
  mkdir -p "$guest_root_dir$(dirname "$dest")"
  cp "$program" "$guest_root_dir$dest"
  { ldd "$program" 2>/dev/null || true; } | { grep -o '/[^ ]*' || true; } | while read -r lib; do
    [ -f "$guest_root_dir$lib" ] && continue
    mkdir -p "$guest_root_dir$(dirname "$lib")"
    cp -L "$lib" "$guest_root_dir$lib"
  done
}

guest_add_modules() {
  local m
  for m in "$@"; do cp "$guest_cache/modules/$m.ko" "$guest_root_dir/lib/modules/"; done
}

guest_initramfs() {
  (cd "$guest_root_dir" && find . -print0 | cpio --null -o -H newc --quiet) >"$1"
}

# guest_shell INITRAMFS MEMORY_MB: boots the guest with its console on this terminal, under
# software emulation (poweroff -f leaves it); the process becomes QEMU.
guest_shell() {
  exec qemu-system-x86_64 -nodefaults -no-user-config -machine q35 -m "$2" -display none -no-reboot \
    -kernel "$guest_kernel_file" -initrd "$1" -append "console=ttyS0 loglevel=4 panic=-1" \
    -accel tcg -cpu max -serial mon:stdio -serial null
}

# The guest's init writes "@@BOOTED" on its second serial port first thing: that is how a
# KVM that opens but runs no guest (no nested virtualisation) is told from one that works.
# QEMU may say so on its error output at once, or the kernel may simply never get going;
# either way the KVM attempt ends within TOVIK_KVM_START_SECONDS (5) and software emulation
# takes over.
guest_boot() {
  local initramfs=$1 work=$2 bound=$3
  shift 3
  local tcg=(-accel tcg -cpu max)
  local qemu=(qemu-system-x86_64 -nodefaults -no-user-config -machine q35 -m 512 -smp 1
              -display none -no-reboot -kernel "$guest_kernel_file" -initrd "$initramfs"
              -append "console=ttyS0 loglevel=4 panic=-1" "$@")
  local results=$work/results.log
  if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    guest_accel=kvm
    guest_say "booting $(basename "$guest_kernel_file") (kvm)"
    rm -f "$results" "$work/qemu.err"
    "${qemu[@]}" -accel kvm -cpu host -serial "file:$work/console.log" -serial "file:$results" \
      2>"$work/qemu.err" &
    local pid=$! waited=0 started=0 limit=$((${TOVIK_KVM_START_SECONDS:-5} * 10))
    while kill -0 "$pid" 2>/dev/null; do
      if grep -q '^@@BOOTED' "$results" 2>/dev/null; then started=1; break; fi
      if grep -qiE 'kvm.*(error|fail)|(error|fail).*kvm' "$work/qemu.err" 2>/dev/null; then break; fi
      [ "$waited" -ge "$limit" ] && break
      sleep 0.1
      waited=$((waited + 1))
    done
    if [ "$started" = 1 ]; then
      local left=$((bound * 10 - waited))
      while kill -0 "$pid" 2>/dev/null && [ "$left" -gt 0 ]; do sleep 0.1; left=$((left - 1)); done
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      cat "$work/qemu.err" >&2
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if grep -q '^@@BOOTED' "$results" 2>/dev/null; then return 0; fi
    guest_say "KVM runs no guest here ($(grep -m1 -iE 'kvm' "$work/qemu.err" 2>/dev/null ||
      echo "no sign of the guest after ${TOVIK_KVM_START_SECONDS:-5} s")); software emulation instead"
  fi
  guest_accel=tcg
  guest_say "booting $(basename "$guest_kernel_file") (tcg)"
  rm -f "$results"
  timeout "$bound" "${qemu[@]}" "${tcg[@]}" -serial "file:$work/console.log" -serial "file:$results" || true
}

# guest_results WORK: the guest's results (WORK/results.log) without carriage returns in
# WORK/results.txt, which guest_case_lines reads; ends the test, with the end of the console,
# when the guest did not finish its checks (no @@DONE line).
guest_results() {
  local work=$1
  guest_results_file=$work/results.txt
  tr -d '\r' <"$work/results.log" >"$guest_results_file" 2>/dev/null || true
  if ! grep -q '^@@DONE' "$guest_results_file" 2>/dev/null; then
    guest_say "the guest did not finish ($guest_accel); its console:"
    tail -n 40 "$work/console.log" >&2 || true
    exit 1
  fi
}

# guest_case_lines CASE KIND: the lines of kind @@KIND of one case of the results (out, err,
# ...), without their mark; KIND CASE gives the case line itself. A case ends at the next
# case, or at a line of the whole run (@@DONE, @@TRACE, @@LOG).
guest_case_lines() {
  awk -v n="$1" -v k="@@$2 " '
    /^@@CASE / { inside = ($2 == n); if (inside && k == "@@CASE ") print; next }
    /^@@(DONE|TRACE|LOG)/ { inside = 0 }
    inside && index($0, k) == 1 { print substr($0, length(k) + 1) }' "$guest_results_file"
}
# the exit status and the time of a case, as its case line gives them
guest_case_rc() { guest_case_lines "$1" CASE | awk '{ print $3 }'; }
guest_case_time() { guest_case_lines "$1" CASE | awk '{ print $4 }'; }
