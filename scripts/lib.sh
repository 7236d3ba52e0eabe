# shellcheck shell=bash
# Shared by the project's commands; sourced, not run.

# build_dir_arg "$@": the one BUILD_DIR argument of a script that builds
# into a folder, made and printed as an absolute name; the usage otherwise.
build_dir_arg() {
  if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    return 2
  fi
  mkdir -p "$1" && (cd "$1" && pwd)
}

# Runs a command as root: directly, or through sudo.
as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "$(basename "$0"): need root (or sudo) to run: $*" >&2
    return 1
  fi
}

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

# install_missing PACKAGE...: asks apt only for the packages not yet installed.
install_missing() {
  local missing=() p
  for p in "$@"; do
    installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "$(basename "$0"): installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" </dev/null
}

# buildable_here NAME: refuses at once, naming the command NAME, a checkout
# whose path CMake, make or the linker cannot build in, rather than failing
# once the build has started: CMake takes a ';' apart and a '\' as a folder's
# end and cannot quote a '"', '[' or ']'; make takes a ':', '|' or '$' and
# the linker's options a ',' apart; none of them takes a tab, a CR or a
# newline.
buildable_here() {
  case $PWD in
    *[]\[\;:\$\\\"\|,]* | *$'\n'* | *$'\t'* | *$'\r'*)
      echo "$1: cannot build in $(printf %q "$PWD"): CMake, make and the linker cannot take" \
        "a ; : \$ \\ \" [ ] | , tab, CR or newline in its path. Clone or copy the checkout to a" \
        "folder without them and run it there; a built tree may then be copied anywhere." >&2
      return 1
      ;;
  esac
}

# add_deb_src PACKAGE: a deb-src entry for the machine's own release, same
# mirror and key, for apt-get source PACKAGE; apt-get update when the entry is
# new or the index lacks PACKAGE.
add_deb_src() {
  local package=$1 codename uris="" signed=""
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    read -r uris signed < <(awk -v suite="$codename" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && !done) {
          print uris, signed; done = 1
        }
        types = suites = uris = signed = ""
      }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/     { sub(/^Types:[[:space:]]*/, "");     types = $0 }
      /^Suites:/    { sub(/^Suites:[[:space:]]*/, "");    suites = $0 }
      /^URIs:/      { sub(/^URIs:[[:space:]]*/, "");      uris = $1 }
      /^Signed-By:/ { sub(/^Signed-By:[[:space:]]*/, ""); signed = $1 }
      END { flush() }' /etc/apt/sources.list.d/debian.sources) || true
  fi
  uris=${uris:-http://deb.debian.org/debian}
  signed=${signed:-/usr/share/keyrings/debian-archive-keyring.gpg}
  local want
  want=$(printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
    "$uris" "$codename" "$signed")
  local file=/etc/apt/sources.list.d/callloglua-src.sources
  if [ ! -f "$file" ] || [ "$(cat "$file")" != "$want" ]; then
    echo "$(basename "$0"): adding $file (a Debian source-package entry, for apt-get source $package) and running apt-get update"
    printf '%s\n' "$want" | as_root tee "$file" >/dev/null
    as_root apt-get update -q
  elif ! apt-cache showsrc "$package" 2>/dev/null | grep -q "^Package: $package\$"; then
    as_root apt-get update -q
  fi
}

# headless_browser PROFILE ARGS...: Debian's headless Chromium on a fresh
# profile in PROFILE (emptied first), without the background traffic of a
# first run. Its sandbox cannot run as root, so only root goes without.
headless_browser() {
  local profile=$1 program flags=(--headless --disable-gpu --no-first-run
    --disable-background-networking --disable-component-update --disable-sync)
  shift
  program=$(command -v chromium-headless-shell || command -v chromium) || {
    echo "$(basename "$0"): no chromium-headless-shell" >&2
    return 1
  }
  [ "$(id -u)" = 0 ] && flags+=(--no-sandbox)
  rm -rf "$profile" && mkdir -p "$profile" || return 1
  HOME=$profile timeout 120 "$program" "${flags[@]}" --user-data-dir="$profile" "$@"
}

# copy_checkout DEST: the checkout's files as a fresh clone has them (the
# files git knows, and new ones it does not ignore) into DEST, which may
# lie inside the checkout.
copy_checkout() {
  mkdir -p "$1" &&
    git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf - | (cd "$1" && tar -xf -)
}

# http_get PORT PATH: the whole response of a server on 127.0.0.1:PORT to
# GET /PATH, status line and headers included.
http_get() {
  printf 'GET /%s HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$2" "$1" |
    timeout 60 busybox nc 127.0.0.1 "$1"
}

# picture_page_text TOOL...: the text of the page in the README's picture
# (examples/www/calllist.lua on examples/full-ring.device, in UTC), one
# element's text a line, as docs/calllist.txt keeps it beside the picture.
# Uses the device named by CALLLOG_SIM_STATE, which it loads.
picture_page_text() {
  TZ=UTC "$@" load examples/full-ring.device >/dev/null &&
    TZ=UTC REQUEST_METHOD=GET QUERY_STRING='' "$@" run examples/www/calllist.lua |
    sed '1,/^\r*$/d' | sed -e 's/<[^>]*>/\n/g' | sed -e 's/^[[:space:]]*//' -e '/^$/d'
}

# build_sim_tree DIR: the module, the stand-ins and calllog-sim, without the
# tests, in a tree of the caller's own.
build_sim_tree() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALLLOGLUA_TESTS=OFF \
    -DCALLLOGLUA_SIM=ON >/dev/null
  cmake --build "$1" -j"$(nproc)" \
    --target callloglua calllog phonebook calllog_sim_lua calllog-sim >/dev/null
}
