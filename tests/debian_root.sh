#!/usr/bin/env bash
# Minimal Debian roots for tests that must run against another release's
# libraries (a newer PROJ, an install test on a clean system).
#
#   tests/debian_root.sh SUITE NAME PACKAGE...
#       Makes (or reuses) a minbase root of SUITE holding PACKAGE... under
#       $VORDA_ROOTS_DIR/NAME (default /var/cache/vorda-roots/NAME) and prints
#       its path on stdout. The root is keyed by SUITE and the sorted package
#       list: a root made for another key is rebuilt. A root is built in a
#       temporary folder and renamed into place, so an interrupted run never
#       leaves a half root behind.
#
#   tests/debian_root.sh --run ROOT [--bind DIR]... -- COMMAND [ARG]...
#       Runs COMMAND inside ROOT with chroot, /proc and /dev mounted, each DIR
#       bind-mounted at the same path inside. The mounts live in a private
#       mount namespace, so they disappear when COMMAND ends, however it ends.
#       Exits with COMMAND's status.
#
# Exit 77 (with the reason on stderr) means a root cannot be made on this
# machine: not root, no debootstrap and it cannot be installed, or the mirror
# cannot be reached. Callers (ctest) treat 77 as "skipped".
#
# The mirror is the one the machine's apt already uses, read from
# /etc/apt/sources.list and /etc/apt/sources.list.d/ (one-line and deb822
# files), unless VORDA_DEBIAN_MIRROR names one.
set -euo pipefail

readonly kSkip=77
readonly kKeyFile=.vorda-root-key

skip() {
  echo "debian_root: cannot make a root here: $*" >&2
  exit "$kSkip"
}

die() {
  echo "debian_root: $*" >&2
  exit 1
}

usage() {
  sed -n '4,17p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

# Prints the first http(s) URI of a plain release suite (no -security,
# -updates, ...) found in apt's source lists.
apt_mirror() {
  local f
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -r "$f" ] || continue
      # deb [options] URI SUITE COMPONENT...
      sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" |
        awk '$1 == "deb" && $3 !~ /-/ { print $2 }'
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -r "$f" ] || continue
      awk '
        function flush() {
          if (types ~ /(^| )deb( |$)/ && enabled !~ /^no$/)
            for (i = 1; i <= nu; i++)
              for (j = 1; j <= ns; j++)
                if (suite[j] !~ /-/) { print uri[i]; break }
          types = ""; enabled = ""; nu = 0; ns = 0
        }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        {
          key = tolower($1); sub(/:$/, "", key)
          if (key == "types") types = substr($0, index($0, ":") + 1)
          else if (key == "enabled") enabled = $2
          else if (key == "uris") { for (i = 2; i <= NF; i++) uri[++nu] = $i }
          else if (key == "suites") { for (i = 2; i <= NF; i++) suite[++ns] = $i }
        }
        END { flush() }
      ' "$f"
    done
  } | grep -E '^https?://' | head -n 1
}

ensure_debootstrap() {
  command -v debootstrap >/dev/null 2>&1 && return 0
  command -v apt-get >/dev/null 2>&1 || skip "no debootstrap and no apt-get to install it"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
    debootstrap >&2 || skip "debootstrap is missing and could not be installed"
  command -v debootstrap >/dev/null 2>&1 || skip "debootstrap could not be installed"
}

run_inside() {
  local root=$1
  shift
  local binds=()
  while [ $# -gt 0 ]; do
    case $1 in
    --bind)
      [ $# -ge 2 ] || usage
      binds+=("$(cd "$2" && pwd -P)")
      shift 2
      ;;
    --) shift; break ;;
    *) usage ;;
    esac
  done
  [ $# -gt 0 ] || usage
  [ "$(id -u)" = 0 ] || skip "chroot needs root"
  [ -f "$root/$kKeyFile" ] || die "$root is not a root made by this script"
  root=$(cd "$root" && pwd -P)
  # The mounts are made in a private namespace: they vanish with it.
  unshare --mount --propagation private -- /bin/sh -eu -c '
    root=$1; nbind=$2; shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    i=0
    while [ "$i" -lt "$nbind" ]; do
      mkdir -p "$root$1"
      mount --bind "$1" "$root$1"
      shift; i=$((i + 1))
    done
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 "$@"
  ' run_inside "$root" "${#binds[@]}" "${binds[@]}" "$@"
}

make_root() {
  local suite=$1 name=$2
  shift 2
  case $name in
  "" | .* | */*) die "bad root name: '$name'" ;;
  esac
  case $suite in
  "" | *[!a-z0-9-]*) die "bad suite: '$suite'" ;;
  esac
  local pkg
  for pkg in "$@"; do
    case $pkg in
    "" | *[!a-z0-9.+-]*) die "bad package name: '$pkg'" ;;
    esac
  done
  local packages
  packages=$(printf '%s\n' "$@" | sort -u | paste -sd, -)
  local key="suite=$suite packages=$packages"

  local dir=${VORDA_ROOTS_DIR:-/var/cache/vorda-roots}
  local root=$dir/$name
  # A usable root is reused without any further check or privilege.
  if [ -f "$root/$kKeyFile" ] && [ "$(cat "$root/$kKeyFile")" = "$key" ]; then
    echo "$root"
    return 0
  fi

  [ "$(id -u)" = 0 ] || skip "debootstrap needs root"
  mkdir -p "$dir"
  exec 9>"$dir/.$name.lock"
  flock 9
  # Another run may have made it while this one waited for the lock.
  if [ -f "$root/$kKeyFile" ] && [ "$(cat "$root/$kKeyFile")" = "$key" ]; then
    echo "$root"
    return 0
  fi
  rm -rf --one-file-system "$dir/.$name".tmp.* "$dir/.$name".old.*

  ensure_debootstrap
  local mirror=${VORDA_DEBIAN_MIRROR:-$(apt_mirror)}
  [ -n "$mirror" ] || skip "no http mirror in apt's source lists"
  mirror=${mirror%/}
  if command -v wget >/dev/null 2>&1; then
    wget -q -T 20 -t 2 -O /dev/null "$mirror/dists/$suite/Release" ||
      skip "the mirror has no $suite or cannot be reached"
  elif command -v curl >/dev/null 2>&1; then
    curl -fsS -m 40 -o /dev/null "$mirror/dists/$suite/Release" ||
      skip "the mirror has no $suite or cannot be reached"
  fi

  local tmp
  tmp=$(mktemp -d "$dir/.$name.tmp.XXXXXX")
  local log=$dir/.$name.log
  echo "debian_root: making $suite root '$name' ($packages), log in $log" >&2
  local started=$SECONDS
  # A private mount namespace, so whatever debootstrap mounts goes with it.
  if ! unshare --mount --propagation private -- \
    debootstrap --variant=minbase ${packages:+--include="$packages"} \
    "$suite" "$tmp" "$mirror" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    rm -rf --one-file-system "$tmp"
    die "debootstrap failed, see $log"
  fi
  # Package caches only cost space; the root is never updated in place.
  rm -rf --one-file-system "$tmp"/var/cache/apt/archives/*.deb "$tmp"/var/lib/apt/lists/*_Packages
  printf '%s\n' "$key" >"$tmp/$kKeyFile"
  if [ -e "$root" ]; then
    mv "$root" "$dir/.$name.old.$$"
  fi
  mv "$tmp" "$root"
  rm -rf --one-file-system "$dir/.$name.old.$$"
  echo "debian_root: made '$name' in $((SECONDS - started)) s" >&2
  echo "$root"
}

[ $# -ge 1 ] || usage
case $1 in
--run)
  [ $# -ge 2 ] || usage
  root=$2
  shift 2
  run_inside "$root" "$@"
  ;;
-h | --help) usage ;;
*)
  [ $# -ge 2 ] || usage
  make_root "$@"
  ;;
esac
