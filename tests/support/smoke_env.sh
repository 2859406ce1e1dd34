# Sourced by the smoke scripts: a private data root, no display, and fail().
# Expects bin and case_name to be set.
set -euo pipefail
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export TALVOAI_DATA_ROOT=$root
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
data=$root/QRN/TalvoAI
fail() { echo "FAIL: $*" >&2; exit 1; }
