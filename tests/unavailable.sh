# Sourced by the shell tests. `unavailable REASON` ends a test whose tool or privilege is
# missing: status 77, which CTest reports as skipped, on a developer's machine; a failure under
# CI=true, where every tool .ci/run installs must be there, so that no test vanishes unseen.
unavailable() {
  if [ "${CI:-}" = true ]; then
    echo "missing under CI=true, where it must be there: $*" >&2
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
