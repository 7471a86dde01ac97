# Sourced by demo.sh and test.sh: `needs ITEM...` checks that each item is
# installed and installs what is missing with apt-get (as root, or through
# sudo), or else prints the one command that installs it and exits 1.
# Items: compiler cmake ninja gtest dosbox clang fuzzer mingw wine man dpkg.

# Succeeds when `item` is installed.
have() {
  case "$1" in
    compiler) command -v c++ >/dev/null || command -v g++ >/dev/null ;;
    cmake) command -v cmake >/dev/null ;;
    ninja) command -v ninja >/dev/null ;;
    gtest) [ -f /usr/include/gtest/gtest.h ] ||
             [ -f /usr/local/include/gtest/gtest.h ] ;;
    dosbox) command -v dosbox >/dev/null ;;
    clang) command -v clang++ >/dev/null ;;
    # libFuzzer and the sanitizer runtimes of clang.
    fuzzer) command -v clang++ >/dev/null &&
              compgen -G "$(clang++ -print-resource-dir)/lib/*/libclang_rt.fuzzer*.a" \
                >/dev/null ;;
    mingw) command -v x86_64-w64-mingw32-g++ >/dev/null ;;
    wine) command -v wine >/dev/null && command -v wineserver >/dev/null ;;
    man) command -v man >/dev/null ;;
    dpkg) command -v dpkg-architecture >/dev/null ;;
    *) return 1 ;;
  esac
}

# The Debian packages that provide `item`.
package_of() {
  case "$1" in
    compiler) echo g++ ;;
    ninja) echo ninja-build ;;
    gtest) echo libgtest-dev ;;
    fuzzer) echo libclang-rt-dev ;;
    mingw) echo g++-mingw-w64-x86-64 ;;
    wine) echo wine64 wine ;;
    man) echo man-db ;;
    dpkg) echo dpkg-dev ;;
    *) echo "$1" ;;
  esac
}

needs() {
  local missing=() item
  for item in "$@"; do
    have "$item" || missing+=($(package_of "$item"))
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local install=(apt-get install -y -q --no-install-recommends "${missing[@]}")
  local run=()
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null; then
      run=(sudo)
    else
      echo "Missing: ${missing[*]}. Install them (as root) with:" >&2
      echo "  apt-get install ${missing[*]}" >&2
      exit 1
    fi
  fi
  if ! command -v apt-get >/dev/null; then
    echo "Missing: ${missing[*]} (Debian package names); install them, then run again." >&2
    exit 1
  fi
  echo "Installing ${missing[*]} ..." >&2
  "${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null &&
    "${run[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" >/dev/null || {
      echo "Could not install them; run: sudo ${install[*]}" >&2
      exit 1
    }
}
