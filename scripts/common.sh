# Shared by scripts/test, scripts/demo and scripts/bench: installs what is
# missing from Debian's packages, quietly when nothing is.
VEK_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libcrypto++-dev libxml2-dev libsqlite3-dev libssl-dev libcurl4-openssl-dev uuid-dev
  nlohmann-json3-dev libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-pyftpdlib openssl time tinyproxy
  apache2-bin apache2-utils libapache2-mod-php8.2 php8.2-cli nginx php8.2-fpm
  help2man dpkg-dev lintian
  qt6-base-dev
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

# Parallel jobs of builds and test runs: the machines have two cores.
VEK_JOBS="${VEK_JOBS:-2}"

# Compiler launcher arguments for cmake: ccache when it is installed.
vek_launcher_args() {
  if command -v ccache >/dev/null 2>&1; then
    echo "-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  fi
}

# Configures (if needed) and builds a tree with clang: build/, or the folder
# VEK_BUILD_DIR names. Extra arguments are passed to cmake; VEK_BUILD_TARGETS
# (space-separated) limits what is built.
vek_build() {
  local root="$1"; shift
  local dir="${VEK_BUILD_DIR:-$root/build}"
  # shellcheck disable=SC2046
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    $(vek_launcher_args) "$@" >/dev/null
  local targets=()
  for t in ${VEK_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
  cmake --build "$dir" -j"$VEK_JOBS" "${targets[@]}"
}

# Configures and builds the Release tree build-bench/ that the benchmark
# scripts measure (no tests, sanitizers or fuzzers); arguments are targets.
vek_build_bench() {
  local root="$1"; shift
  # shellcheck disable=SC2046
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    $(vek_launcher_args) -DCMAKE_BUILD_TYPE=Release -DVEK_BENCH=ON -DVEK_TESTS=OFF -DVEK_SANITIZE=OFF -DVEK_FUZZ=OFF >/dev/null
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$root/build-bench" -j"$VEK_JOBS" "${targets[@]}" >/dev/null
}
