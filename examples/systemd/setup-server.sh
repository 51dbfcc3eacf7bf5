#!/bin/sh
# Prepares a server for the systemd units of this folder (run as root, once):
# the user "norvik", the registry folder, the installation's folders, the system database and
# the units. The program files are expected in /opt/norvik/bin (nvautomationbatch,
# nvimagingsdk.so, nvbatch-setup).
#   sh setup-server.sh [data-link connection string]
# Without an argument the system database is SQLite in /var/lib/norvik/data/system.db.
# The folders below the service user's top folders, its registry file and data link are made by
# that user itself: root never writes by path into a folder the service user may change (a
# second run finds whatever that user put there since). The programs refuse to run as root over
# these folders; run them as norvik (runuser -u norvik -- ...).
set -eu
SYS=/var/lib/norvik
CS=${1:-"Provider=SQLite;Data Source=$SYS/data/system.db"}

id norvik >/dev/null 2>&1 || useradd --system --home-dir "$SYS" --shell /usr/sbin/nologin norvik
as_norvik() { runuser -u norvik -- "$@"; }
# The top folders, in folders of root's.
install -d -o norvik -g norvik -m 0750 /etc/norvik "$SYS" /var/log/norvik
as_norvik sh -c 'umask 027 && mkdir -p "$1/cfg" "$1/data/claims" /var/log/norvik/batch' sh "$SYS"
if [ ! -e /etc/norvik/HKEY_LOCAL_MACHINE.reg ]; then
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]\n"Path"="%s"\n' \
        "$SYS" | as_norvik sh -c 'umask 027 && cat > /etc/norvik/HKEY_LOCAL_MACHINE.reg'
fi
# The data link (UTF-16LE with BOM, as every installation keeps it).
if [ ! -e "$SYS/cfg/nvsyscfg.udl" ]; then
    printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n%s\r\n' "$CS" |
        iconv -f UTF-8 -t UTF-16LE | { printf '\377\376'; cat; } |
        as_norvik sh -c 'umask 027 && cat > "$1/cfg/nvsyscfg.udl"' sh "$SYS"
fi
# Every table of the system database; a second run changes nothing.
as_norvik env NORVIK_REGISTRY=/etc/norvik /opt/norvik/bin/nvbatch-setup \
    --DataLink="$SYS/cfg/nvsyscfg.udl"
install -m 0644 "$(dirname "$0")/nvautomationbatch@.service" \
    "$(dirname "$0")/nvautomationbatch@.timer" /etc/systemd/system/
systemctl daemon-reload
echo "now: systemctl enable --now nvautomationbatch@<node>.timer (node with / written as -)"
