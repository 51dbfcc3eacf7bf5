#!/bin/sh
# Prepares a server for the systemd units of this folder (run as root, once):
# the user "norvik", the registry folder, the installation's folders, the system database and
# the units. The program files are expected in /opt/norvik/bin (nvautomationbatch,
# nvimagingsdk.so, nvbatch-setup).
#   sh setup-server.sh [data-link connection string]
# Without an argument the system database is SQLite in /var/lib/norvik/data/system.db.
set -eu
SYS=/var/lib/norvik
CS=${1:-"Provider=SQLite;Data Source=$SYS/data/system.db"}

id norvik >/dev/null 2>&1 || useradd --system --home-dir "$SYS" --shell /usr/sbin/nologin norvik
install -d -o norvik -g norvik -m 0750 /etc/norvik "$SYS" "$SYS/cfg" "$SYS/data" "$SYS/data/claims" \
    /var/log/norvik /var/log/norvik/batch
if [ ! -f /etc/norvik/HKEY_LOCAL_MACHINE.reg ]; then
    cat > /etc/norvik/HKEY_LOCAL_MACHINE.reg <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\norvik\\System]
"Path"="$SYS"
REG
    chown norvik:norvik /etc/norvik/HKEY_LOCAL_MACHINE.reg
fi
# The data link (UTF-16LE with BOM, as every installation keeps it).
if [ ! -f "$SYS/cfg/nvsyscfg.udl" ]; then
    printf '[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n%s\r\n' "$CS" |
        iconv -f UTF-8 -t UTF-16LE | { printf '\377\376'; cat; } > "$SYS/cfg/nvsyscfg.udl"
    chown norvik:norvik "$SYS/cfg/nvsyscfg.udl"
    chmod 0640 "$SYS/cfg/nvsyscfg.udl"
fi
# Every table of the system database; a second run changes nothing.
runuser -u norvik -- env NORVIK_REGISTRY=/etc/norvik /opt/norvik/bin/nvbatch-setup \
    --DataLink="$SYS/cfg/nvsyscfg.udl"
install -m 0644 "$(dirname "$0")/nvautomationbatch@.service" \
    "$(dirname "$0")/nvautomationbatch@.timer" /etc/systemd/system/
systemctl daemon-reload
echo "now: systemctl enable --now nvautomationbatch@<node>.timer (node with / written as -)"
