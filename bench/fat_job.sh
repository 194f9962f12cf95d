# The job of the FAT benchmark (bench/run fat), run by the media tests'
# guest (tests/media/guest_init) in its job directory, with the FAT volume
# mounted on ./C by the guest kernel's vfat driver. Lays drive C out there,
# then times rounds of an installation run and of cp -p with sync -f per
# file, in alternating order, on the guest's own clock. Writes rounds.txt:
# "ROUND FIRST INSTALLER_S CP_S FIXED_S CP_S" per round, as
# bench_tools.py copy-summary reads it (the reference syncs each file, so it
# stands in the last column too).
#
#   sh fat_job.sh KIT ABRIDR MIB ROUNDS BENCH_TOOLS PTY_RUN
#
# KIT is drive A (TECLINS, TECLINS.PAK) and holds ABRIDR.EXE and BR274.KBD
# for drive C; ABRIDR is the stand-in for ABRIDR.EXE.
set -u
kit=$1 abridr=$2 mib=$3 rounds=$4 tools=$5 pty_run=$6
C=$PWD/C
protected="KLO/DLL/BASELIB.DLL KLO/LAYTABLE.KTB KLO/TCLD.COM KLO/INSTALL/SETUPGM.EXE"

mkdir -p "$C/KLO/DLL" "$C/KLO/INSTALL" "$C/KLO/KEYBOARD" || exit 1
python3 "$tools" release-record "$C/KLO/INSTALL/VERSINFO.KLO" || exit 1
for file in $protected; do
  dd if=/dev/urandom of="$C/$file" bs=1M count="$mib" status=none || exit 1
done
cp "$kit/ABRIDR.EXE" "$C/KLO/ABRIDR.EXE" && cp "$kit/BR274.KBD" "$C/KLO/KEYBOARD/BR274.KBD" || exit 1
sync

sources="" backups="" pairs=""
for file in $protected; do
  sources="$sources $C/$file"
  backups="$backups $C/${file%.*}.ORG"
  pairs="$pairs $C/$file $C/${file%.*}.CPP"
done
copies=$(for file in $protected; do printf '%s ' "$C/${file%.*}.CPP"; done)

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }

installer() {
  KELO_DRIVE_A=$kit KELO_DRIVE_C=$C KELO_ABRIDR=$abridr \
    python3 "$pty_run" --key s --log "$PWD/$1.log" -- "$kit/TECLINS"
}

# The run that copies, checked; then the same run with the backups in
# place (its fixed part: nothing copied).
run_installer() {
  sync
  line=$(installer installer) || return 1
  [ "$(echo "$line" | field status)" = 0 ] || { echo "the installation run failed:"; cat installer.log; return 1; }
  t_installer=$(echo "$line" | field elapsed)
  set -- $sources
  for backup in $backups; do
    [ -f "$backup" ] || { echo "no backup $backup"; return 1; }
    if [ "$round" = 1 ] && ! cmp -s "$1" "$backup"; then
      echo "$backup differs from $1"
      return 1
    fi
    shift
  done
  line=$(installer fixed) || return 1
  [ "$(echo "$line" | field status)" = 0 ] || { echo "the run without copies failed"; return 1; }
  t_fixed=$(echo "$line" | field elapsed)
  rm -f $backups
}

run_cp() {
  sync
  line=$(python3 "$pty_run" -- sh -c \
    'while [ $# -gt 0 ]; do cp -p "$1" "$2" && sync -f "$2" || exit 1; shift 2; done' cp $pairs) || return 1
  [ "$(echo "$line" | field status)" = 0 ] || { echo "cp -p failed"; return 1; }
  t_cp=$(echo "$line" | field elapsed)
  rm -f $copies
}

# A warm-up, not timed: the first writes to the new volume's clusters.
round=0
run_cp || exit 1
: >rounds.txt
round=1
while [ "$round" -le "$rounds" ]; do
  if [ $((round % 2)) = 1 ]; then
    first=installer
    run_installer && run_cp || exit 1
  else
    first=cp
    run_cp && run_installer || exit 1
  fi
  echo "$round $first $t_installer $t_cp $t_fixed $t_cp" >>rounds.txt
  round=$((round + 1))
done
