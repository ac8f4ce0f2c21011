#!/usr/bin/env bash
# The Debian packages as a service PC gets them: built (scripts/package.sh), checked by
# lintian (a warning fails the stage unless data/debian/lintian-accepted lists it with its
# reason), installed with apt-get, the installed programs run from /usr/bin, purged, and
# nothing of them left on the machine. Before that, `cmake --install` into a prefix of its
# own must give a tree that runs from there. Run as root (CI is).
set -euo pipefail
cd "$(dirname "$0")/../.."
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8

work=$(mktemp -d)
vscanner=""
cleanup() {
  [[ -n $vscanner ]] && kill "$vscanner" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# The programs run with home, settings, runtime and temporary folders of their own.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run TMPDIR=$work/tmp
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

step() { echo "--- $*"; }
fail() {
  echo "package: $*" >&2
  exit 1
}

# The dialog program, offscreen, on the virtual scanner, must come up to its Password box:
# still running after a few seconds (it asks for a code and waits), its log (WRITELOG = 1)
# without a refused access code file. With "refused" it must be refused, which shows that
# the check sees the difference.
dialog_to_password_box() {
  local program=$1 expect=${2:-box} run=$work/dialog-$RANDOM
  mkdir -p "$run/config/Norvale/Tovik-ServiceTool" "$run/tmp"
  printf '[General]\nWRITELOG = 1\n' >"$run/config/Norvale/Tovik-ServiceTool/toviktool.toml"
  XDG_CONFIG_HOME=$run/config TMPDIR=$run/tmp QT_QPA_PLATFORM=offscreen "$program" --simulate >"$run/out" 2>&1 &
  local pid=$!
  sleep 4
  kill -0 "$pid" 2>/dev/null || fail "$program ended before its Password box: $(cat "$run/out")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  local refused
  refused=$(grep -h "access code file" "$run/tmp/TovikTool.log" 2>/dev/null || true)
  if [[ $expect == box && -n $refused ]]; then
    fail "$program: $refused"
  elif [[ $expect == refused && -z $refused ]]; then
    fail "$program took an access code file that others can write"
  fi
  echo "$program: $([[ $expect == box ]] && echo "at its Password box" || echo "refuses: $refused")"
}

step "packages (scripts/package.sh)"
mapfile -t debs < <(scripts/package.sh)
cli_deb=$(printf '%s\n' "${debs[@]}" | grep '/toviktool-cli_.*\.deb$')
ui_deb=$(printf '%s\n' "${debs[@]}" | grep '/toviktool_.*\.deb$')
version=$(dpkg-deb -f "$cli_deb" Version)
echo "$cli_deb"
echo "$ui_deb"

step "cmake --install into a prefix of its own"
prefix=$work/prefix
cmake --install build-package --prefix "$prefix" >/dev/null
"$prefix/bin/toviktool-cli" --simulate info
dialog_to_password_box "$prefix/bin/toviktool"
chmod g+w "$prefix/share/toviktool/access-codes"
dialog_to_password_box "$prefix/bin/toviktool" refused

step "lintian"
accepted=data/debian/lintian-accepted
# lintian ends with a status other than 0 for an error it reports, and for a package it
# could not read at all (which it only says in passing).
status=0
report=$(lintian --display-info --tag-display-limit 0 "$cli_deb" "$ui_deb" 2>&1) || status=$?
report=$(grep -v "running with root privileges" <<<"$report" || true)
echo "$report"
unexpected=$( (grep -E '^[EW]: ' <<<"$report" || true) | while read -r level package tag _; do
  [[ $level == W: ]] && grep -qE "^${tag}[[:space:]]" "$accepted" || echo "${package} ${tag}"
done)
[[ -z $unexpected ]] || fail "lintian reports what $accepted does not accept (with a reason): $unexpected"
[[ $status == 0 ]] || fail "lintian ended with status $status"

step "install with apt-get"
for package in toviktool toviktool-cli; do
  if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qv "not-installed"; then
    echo "$package is on the machine from an earlier run: purged first"
    apt-get purge -y -qq toviktool toviktool-cli >/dev/null
    break
  fi
done
snapshot() { find /etc /usr /opt /var/lib -xdev -path /var/lib/dpkg -prune -o -path /var/lib/apt -prune -o -print | sort; }
snapshot >"$work/before"
apt-get install -y -qq "$cli_deb" "$ui_deb" >"$work/apt-install.log" 2>&1 || {
  cat "$work/apt-install.log"
  fail "apt-get install failed"
}
dpkg-query -W toviktool toviktool-cli

step "the installed programs"
[[ $(command -v toviktool-cli) == /usr/bin/toviktool-cli ]] || fail "toviktool-cli is not /usr/bin/toviktool-cli"
for program in toviktool toviktool-cli tovik-vscanner; do
  shown=$("/usr/bin/$program" --version)
  echo "$shown"
  # "toviktool-cli 0.1.0 (git ...g1a2b3c4d5e6f)" and the package 0.1.0+git42.g1a2b3c4d5e6f
  [[ $shown == "$program ${version%%+*}"* ]] || fail "$program --version does not show the version of the package $version"
  if [[ $version == *+git*.g* ]]; then
    hash=${version##*.g}
    hash=${hash%.dirty}
    [[ $shown == *"$hash"* ]] || fail "$program --version does not show the commit $hash of the package"
  fi
done
toviktool-cli --simulate info
tovik-vscanner --model KV-30 --device-dir "$work/devices" >"$work/vscanner.out" 2>&1 &
vscanner=$!
for _ in $(seq 50); do [[ -S $work/devices/KV-30 ]] && break; sleep 0.1; done
toviktool-cli --device-dir "$work/devices" inquiry
kill "$vscanner"
wait "$vscanner" || fail "tovik-vscanner did not end well on SIGTERM: $(cat "$work/vscanner.out")"
vscanner=""
dialog_to_password_box /usr/bin/toviktool
# The menu entry: its Exec line starts the installed dialog program, and its icon is one of
# the package's.
entry=/usr/share/applications/com.norvale.toviktool.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
menu_program=$(command -v "${exec_line%% *}") || fail "the menu entry starts \"$exec_line\", which is no program on the PATH"
[[ $menu_program == /usr/bin/toviktool ]] || fail "the menu entry starts $menu_program, not /usr/bin/toviktool"
dialog_to_password_box "$menu_program"
icon=$(sed -n 's/^Icon=//p' "$entry")
dpkg -L toviktool | grep -qE "^/usr/share/icons/hicolor/[^/]+/apps/$icon\.(svg|png)$" ||
  fail "the menu entry's icon $icon is none of the package's"

# Each shared library that an installed program needs comes from a package that its own
# package depends on (a library the CI machine has anyway would hide a missing one), and
# the command line pulls in no Qt, with what apt installs beside it: a station without a
# display needs none.
# The package of a file, under /lib or /usr/lib as dpkg knows it (/lib is /usr/lib).
package_of() {
  local path
  for path in "$1" "${1#/usr}" "/usr$1"; do
    dpkg -S "$path" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  return 1
}
for package in toviktool toviktool-cli; do
  depends=" $(dpkg-query -W -f='${Depends}' "$package" | sed -E 's/\([^)]*\)//g; s/[|,]/ /g') "
  for program in $(dpkg -L "$package" | grep '^/usr/bin/'); do
    libraries=$(ldd "$program")
    for library in $(objdump -p "$program" | awk '$1 == "NEEDED" {print $2}'); do
      # "libfoo.so.1 => /lib/.../libfoo.so.1 (0x...)", or the loader's "/lib64/ld-linux-x86-64.so.2 (0x...)"
      path=$(awk -v l="$library" '$1 == l && $2 == "=>" {print $3} substr($1, length($1) - length(l)) == "/" l {print $1}' <<<"$libraries")
      [[ -n $path ]] || fail "$program: $library is not found"
      owner=$(package_of "$path") || fail "$program: $library ($path) belongs to no package"
      [[ $depends == *" $owner "* ]] || fail "$program needs $library of $owner, which $package does not depend on"
    done
  done
done
qt=$(apt-cache depends --recurse --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances toviktool-cli |
  grep -v '^ ' | grep -iE '^(libqt|qt6|libx11-|libxcb|libgl1|libegl|libwayland)' | sort -u || true)
[[ -z $qt ]] || fail "toviktool-cli pulls in a display's libraries: $(tr '\n' ' ' <<<"$qt")"
echo "dependencies: every library of the programs from a package depended on; toviktool-cli without Qt"

for page in toviktool toviktool-cli tovik-vscanner; do
  [[ $(man -w "$page") == /usr/share/man/man1/$page.1.gz ]] || fail "man does not find $page(1)"
  warnings=$(MANWIDTH=80 man --warnings -l "/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man $page: $warnings"
  echo "man $page: $(MANWIDTH=80 man -P cat "$page" | wc -l) lines"
done

# bash loads the completion on demand from bash-completion's folder, as at a Tab
commands=$(toviktool-cli --help | sed -n '/^Subcommands:$/,/^$/p' | awk 'NR > 1 && NF {print $1}' | sort)
offered=$(bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  __load_completion toviktool-cli
  complete -p toviktool-cli
  COMP_WORDS=(toviktool-cli "") COMP_CWORD=1 COMP_LINE="toviktool-cli " COMP_POINT=14
  _toviktool_cli toviktool-cli "" toviktool-cli
  printf "%s\n" "${COMPREPLY[@]}"')
grep -q "^complete -F _toviktool_cli toviktool-cli$" <<<"$offered" || fail "bash does not load the completion: $offered"
[[ $(grep -v '^complete ' <<<"$offered" | sort) == "$commands" ]] || fail "bash completion offers other commands than --help lists"
echo "bash completion: $(wc -l <<<"$commands") commands"
zsh -n /usr/share/zsh/vendor-completions/_toviktool-cli
fish --no-execute /usr/share/fish/vendor_completions.d/toviktool-cli.fish

desktop-file-validate /usr/share/applications/com.norvale.toviktool.desktop
appstreamcli validate --no-net /usr/share/metainfo/com.norvale.toviktool.metainfo.xml
# udevadm test reads every rule (and says which line it cannot read) for a device, and
# links and sets the device's node as it would: in a mount namespace of its own, over an
# empty /dev and /run, so that it changes nothing of the machine.
udev=$(unshare --mount sh -c 'mount -t tmpfs none /dev && mount -t tmpfs none /run &&
  udevadm test /sys/class/mem/null' 2>&1 || true)
grep -q "Reading rules file: .*/70-toviktool.rules" <<<"$udev" || fail "udevadm does not read 70-toviktool.rules"
! grep "70-toviktool.rules:" <<<"$udev" || fail "udevadm finds faults in 70-toviktool.rules"
getent group scanner >/dev/null || fail "no group scanner for the udev rule"
echo "udev rule read without faults; group scanner: $(getent group scanner)"

step "purge"
dpkg -L toviktool toviktool-cli | sort -u >"$work/files"
apt-get purge -y -qq toviktool toviktool-cli >"$work/apt-purge.log" 2>&1 || {
  cat "$work/apt-purge.log"
  fail "apt-get purge failed"
}
if dpkg-query -W -f='${Status}\n' toviktool toviktool-cli 2>/dev/null | grep -qv "not-installed"; then
  fail "dpkg still knows the packages: $(dpkg-query -W -f='${Package} ${Status}\n' toviktool toviktool-cli)"
fi
left=$(while read -r path; do
  if [[ -e $path && ! -d $path ]] || [[ -d $path && $path == *toviktool* ]] || [[ -d $path && $path == */Lumarc ]]; then
    echo "$path"
  fi
done <"$work/files")
[[ -z $left ]] || fail "left after purge: $left"
snapshot >"$work/after"
# The group "scanner" stays (the scanner packages share it), and with it the backups of
# the group files that adding it wrote.
changed=$(diff "$work/before" "$work/after" | grep '^[<>]' | grep -vE '^> /etc/(group|gshadow)-$' || true)
[[ -z $changed ]] || fail "the machine differs after the purge: $changed"
echo "purged: none of the $(wc -l <"$work/files") paths of the packages is left, nothing else changed"
