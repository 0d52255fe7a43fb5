#!/usr/bin/env bash
# Idempotent set-up for a Debian 12 machine: installs the system packages the build and the tests
# need (only those missing), and the npm packages of the front end and of the end-to-end tests
# when their lock file changed. Downloads come only from the Debian and npm registries.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev webkit2gtk-driver
  nlohmann-json3-dev libasio-dev libbrotli-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool zsh ripgrep python3 gstreamer1.0-tools fzf
  # The two monospace fonts a Debian desktop may draw the code in: the end-to-end scenarios check
  # the editor's columns with each (e2e/lib/fonts.mjs). With both installed, Noto is the default.
  fonts-dejavu-core fonts-noto-mono
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null 2>&1 || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci when node_modules does not match the lock file (a stamp holds the lock file's hash).
npm_ci() {
  local dir=$1
  [[ -f "$dir/package-lock.json" ]] || return 0
  local want have=""
  want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  [[ -f "$dir/node_modules/.kivo-lock" ]] && have=$(cat "$dir/node_modules/.kivo-lock")
  if [[ "$want" != "$have" ]]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    echo "$want" >"$dir/node_modules/.kivo-lock"
  fi
}
npm_ci frontend
npm_ci e2e
