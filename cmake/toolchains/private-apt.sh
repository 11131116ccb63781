# Sourced by the cross builds' scripts: an apt of their own, reading this
# machine's Debian mirror from its apt configuration but keeping its package
# lists, cache and status in a folder of the build, so that the machine's apt
# state is never touched.
#
#   private_apt DIR TYPE [ARCH]
#     writes DIR/apt.conf and DIR/sources.list for the bookworm and
#     bookworm-security suites of the machine's Debian sources, as TYPE lines
#     ("deb-src", or "deb" for packages of ARCH), then updates DIR's lists.
#   papt COMMAND ARGS…  runs apt-get COMMAND with that configuration.
#   debian_sources DIR PKG…  fetches the source packages PKG… through that
#     apt into DIR and unpacks them there with Debian's patches applied.
#   up_to_date NAME STAMP RECIPE  true (and says so) when the cached build's
#     file STAMP names RECIPE, what went into it.
#
# The machine's apt.conf.d still applies (its proxy, for one); only the
# sources, lists, cache and status are replaced.

private_apt() {
  local dir=$1 type=$2 arch=${3:-} line uri suite options=""
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/etc/preferences.d"
  : >"$dir/status"
  # Every main component the machine takes from Debian's bookworm and
  # bookworm-security, whatever file or format names it.
  : >"$dir/sources.list.new"
  [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
    options="signed-by=/usr/share/keyrings/debian-archive-keyring.gpg"
  [ -n "$arch" ] && options="${options:+$options }arch=$arch"
  while read -r uri suite; do
    case "$suite" in
      bookworm|bookworm-security)
        echo "$type${options:+ [$options]} $uri $suite main" >>"$dir/sources.list.new" ;;
    esac
  done < <(apt-get indextargets --no-release-info --format '$(REPO_URI) $(RELEASE)' \
             'Created-By: Packages' | sort -u)
  if ! grep -q ' bookworm main$' "$dir/sources.list.new"; then
    echo "private_apt: the machine's apt sources name no Debian bookworm main" >&2
    return 1
  fi
  mv "$dir/sources.list.new" "$dir/sources.list"
  {
    echo "Dir::State \"$dir\";"
    echo "Dir::State::Lists \"$dir/lists\";"
    echo "Dir::State::status \"$dir/status\";"
    echo "Dir::Cache \"$dir/cache\";"
    echo "Dir::Etc::SourceList \"$dir/sources.list\";"
    echo "Dir::Etc::SourceParts \"$dir/etc/sources.list.d\";"
    echo "Dir::Etc::PreferencesParts \"$dir/etc/preferences.d\";"
    # The build folder may be out of reach of apt's unprivileged download user.
    echo "APT::Sandbox::User \"root\";"
    if [ -n "$arch" ]; then
      echo "APT::Architecture \"$arch\";"
      echo "APT::Architectures { \"$arch\"; };"
    fi
  } >"$dir/apt.conf"
  mkdir -p "$dir/etc/sources.list.d"
  papt_dir=$dir
  papt update -qq
}

papt() {
  apt-get -c "$papt_dir/apt.conf" "$@"
}

# apt has checked the sources against the signed archive indexes;
# dpkg-source's own signature check of the .dsc warns only, as the uploaders'
# keys are not here.
debian_sources() {
  local dir=$1 pkg dsc
  shift
  (cd "$dir" && papt source --download-only -qq "$@")
  for pkg in "$@"; do
    for dsc in "$dir/${pkg}"_*.dsc; do
      (cd "$dir" && { dpkg-source -x "$dsc" >/dev/null 2>&1 || { dpkg-source -x "$dsc"; exit 1; }; })
    done
  done
}

up_to_date() {
  if [ -f "$2" ] && [ "$(cat "$2")" = "$3" ]; then
    echo "$1: up to date in $(dirname "$2")"
    return 0
  fi
  return 1
}
