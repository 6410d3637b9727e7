# What the bench scripts share; sourced, not run. Sets `root` (the repository) and offers:
#   built_binary VAR TARGET   the program in $VAR, else build/default's TARGET, built if missing
#   need TOOL...              stops with one line when a tool is missing
#   ensure_test_user          makes the unprivileged quorvane-test user compositors run as,
#                             when running as root (as the tests make it)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

built_binary() {
  local variable=$1 target=$2
  local path=${!variable:-$root/build/default/bin/$target}
  if [[ -z ${!variable:-} && ! -x $path ]]; then
    (cd "$root" && cmake --preset default >/dev/null &&
      cmake --build --preset default --target "$target" >&2)
  fi
  printf '%s\n' "$path"
}

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "error: $tool is needed" >&2; exit 1; }
  done
}

ensure_test_user() {
  if [[ $(id -u) -eq 0 ]] && ! id quorvane-test >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      quorvane-test
  fi
}
