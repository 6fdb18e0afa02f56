#!/bin/sh
# Sealing side by side with `zip -q -r`, and the peak memory of unsealing a
# large file.
#
#   bench/vault_compare.sh BUILD_DIR [WORK_DIR]
#
# Needs hyperfine, zip and GNU time (/usr/bin/time).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dev="$1/tools/lumarel-dev/lumarel-dev"
work=${2:-$(mktemp -d)}
mkdir -p "$work"

python3 "$here/vault_make_project.py" "$work/project" 200
du -sh "$work/project"
hyperfine --warmup 1 --runs 5 \
  -n "vault seal" "$dev vault seal $work/project $work/project.lumarel" \
  -n "zip -q -r" "rm -f $work/project.zip; cd $work && zip -q -r project.zip project" \
  -n "zip -q -r -n photos" "rm -f $work/project2.zip; cd $work && zip -q -r -n .jpg:.png:.webp project2.zip project"
ls -l "$work/project.lumarel" "$work/project.zip" "$work/project2.zip"

python3 "$here/vault_make_project.py" "$work/large" 1500
"$dev" vault seal "$work/large" "$work/large.lumarel"
ls -l "$work/large.lumarel"
/usr/bin/time -v "$dev" vault unseal "$work/large.lumarel" "$work/large-out" 2>&1 |
  grep -E "Maximum resident|Elapsed"
diff -r "$work/large" "$work/large-out" && echo "unsealed copy matches"
