# Shared by scripts/test, scripts/demo and scripts/bench: installs what is
# missing from Debian's packages, quietly when nothing is.
VEK_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libcrypto++-dev libxml2-dev libsqlite3-dev libssl-dev libcurl4-openssl-dev uuid-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pyftpdlib openssl time
)

vek_install_packages() {
  local missing=()
  for p in "${VEK_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures (if needed) and builds build/ with clang. Extra arguments are
# passed to cmake; VEK_BUILD_TARGETS (space-separated) limits what is built.
vek_build() {
  local root="$1"; shift
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "$@" >/dev/null
  local targets=()
  for t in ${VEK_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
  cmake --build "$root/build" -j"$(nproc)" "${targets[@]}"
}
