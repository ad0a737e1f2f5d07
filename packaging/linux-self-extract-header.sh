#!/bin/sh
# Carrowind launcher @CPACK_PACKAGE_VERSION@ for Linux, as one file that unpacks itself.
# Run as it is (the launcher runs a downloaded build like this), it unpacks into
#   ${XDG_DATA_HOME:-~/.local/share}/carrowind-launcher/@CPACK_PACKAGE_VERSION@
# makes it the current one (the link "current" beside it), adds the menu entry, icons and
# description for this user, and starts the launcher from there; that launcher removes the older
# versions once it runs. ~/.local/share/carrowind-launcher/current/uninstall removes it all but
# the player's data. With --prefix=FOLDER it unpacks into FOLDER and does nothing else.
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
# The new version reaches the disk before anything names it: a power cut after the switch below
# must find its files whole, as the launcher removes the older versions once it runs. A sync of
# the file system that holds it where this sync can, of everything where it cannot.
sync -f "$target" 2>/dev/null || sync
if [ "$start" = yes ]; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}"
  versions="$data/carrowind-launcher"
  # The menu entry starts what "current" names: the newest launcher installed. The switch reaches
  # the disk before the launcher starts (and removes what "current" named before).
  ln -sfn "@CPACK_PACKAGE_VERSION@" "$versions/current.new"
  mv -Tf "$versions/current.new" "$versions/current"
  sync -f "$versions" 2>/dev/null || sync
  # Exec's value is quoted; within the quotes '"', '`', '$' and '\' are escaped, and the entry
  # file's own escaping doubles each backslash.
  exec_path=$(printf '%s' "$versions/current/carrowind-launcher" | sed 's/\\/\\\\\\\\/g; s/["`$]/\\\\&/g')
  mkdir -p "$data/applications" "$data/metainfo" "$data/icons"
  while IFS= read -r line; do
    case $line in
      Exec=*) printf 'Exec="%s"\n' "$exec_path" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$target/share/carrowind-launcher.desktop" >"$data/applications/carrowind-launcher.desktop.new"
  mv -f "$data/applications/carrowind-launcher.desktop.new" "$data/applications/carrowind-launcher.desktop"
  cp -R "$target/resources/icons/hicolor" "$data/icons/"
  cp "$target/share/com.carrowind.Launcher.metainfo.xml" "$data/metainfo/"
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$data/applications" >/dev/null 2>&1 || true
  fi
  cd "$target"
  nohup ./carrowind-launcher >/dev/null 2>&1 &
fi
exit 0
