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
