#!/bin/sh
# Carrowind launcher @CPACK_PACKAGE_VERSION@ for Linux, as one file that unpacks itself.
# Run as it is (the launcher runs a downloaded build like this), it unpacks into
#   ${XDG_DATA_HOME:-~/.local/share}/carrowind-launcher/@CPACK_PACKAGE_VERSION@
# and starts the launcher from there. With --prefix=FOLDER it unpacks into FOLDER and starts
# nothing.
set -eu
target="${XDG_DATA_HOME:-$HOME/.local/share}/carrowind-launcher/@CPACK_PACKAGE_VERSION@"
start=yes
for argument in "$@"; do
  case $argument in
    --prefix=*) target=${argument#--prefix=}; start=no ;;
    --help) echo "usage: $0 [--prefix=FOLDER]"; exit 0 ;;
    *) echo "$0: unknown option $argument (usage: $0 [--prefix=FOLDER])" >&2; exit 2 ;;
  esac
done
mkdir -p "$target"
tail -n +###CPACK_HEADER_LENGTH### "$0" | gunzip | (cd "$target" && tar xf -)
if [ "$start" = yes ]; then
  cd "$target"
  nohup ./carrowind-launcher >/dev/null 2>&1 &
fi
exit 0
