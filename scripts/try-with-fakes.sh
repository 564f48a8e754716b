#!/usr/bin/env bash
# Tries Quillbeat without the real music services: starts the project's service fakes on
# 127.0.0.1 with three scripted songs (search results, song addresses, lyrics, a cover, a NetEase
# account with one playlist) and runs the app pointed at them. Nothing leaves the machine.
#
#   bash scripts/try-with-fakes.sh [app arguments…]     e.g. --headless, --port 0
#
# Search for anything (say "demo") to find the songs; "登录" logs in to the fake NetEase account
# as soon as its QR code shows. The app keeps its data in build/demo-data (delete it to start
# over), apart from your own data folder. The control protocol is in docs/fake-services.md.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
TARGETS="quillbeat quillbeat-analyze public_dir quillbeat-fake-services"
if [ -f build/CMakeCache.txt ]; then
  if command -v ccache >/dev/null 2>&1; then export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1; fi
  args=()
  for t in $TARGETS; do args+=(--target "$t"); done
  cmake --build build -j "$(nproc)" "${args[@]}"
else
  QB_BUILD_TARGETS="$TARGETS" bash scripts/build.sh
fi

work=$(mktemp -d)
fakes_pid=
app_pid=
stop() { if [ -n "$1" ]; then kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; fi; }
cleanup() {
  stop "$app_pid"
  stop "$fakes_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

build/quillbeat-fake-services --services-out "$work/services.json" >"$work/fakes.out" &
fakes_pid=$!
line=
for _ in $(seq 1 300); do
  line=$(grep -m1 '^Fake services ready' "$work/fakes.out" || true)
  [ -n "$line" ] && break
  kill -0 "$fakes_pid" 2>/dev/null || break
  sleep 0.1
done
control=$(sed -n 's/.*control \(http:[^ ]*\).*/\1/p' <<<"$line")
media=$(sed -n 's/.* media \(http:[^ ]*\).*/\1/p' <<<"$line")
if [ -z "$control" ] || [ -z "$media" ]; then echo "the service fakes did not start" >&2; exit 1; fi

reply() {
  curl -fsS -X POST -H 'content-type: application/json' --data-binary "$1" "$control/__control/reply" >/dev/null
}

# Three songs: ids, names, the demo song each plays, a line of lyrics per four seconds.
songs=$(cat <<JSON
[{"id":770001,"name":"夜航 Night Flight","ar":[{"id":1,"name":"Quillbeat Demo"}],"al":{"id":11,"name":"Demo Tapes","picUrl":"$media/cover.png"},"dt":60000,"fee":0},
 {"id":770002,"name":"潮汐 Tides","ar":[{"id":1,"name":"Quillbeat Demo"}],"al":{"id":11,"name":"Demo Tapes","picUrl":"$media/cover.png"},"dt":60000,"fee":0},
 {"id":770003,"name":"晨光 Daybreak","ar":[{"id":2,"name":"Fake Service Band"}],"al":{"id":12,"name":"Loopback","picUrl":"$media/cover.png"},"dt":60000,"fee":0}]
JSON
)
reply "{\"service\":\"netease\",\"path\":\"/api/cloudsearch/pc\",\"body\":{\"code\":200,\"result\":{\"songCount\":3,\"songs\":$songs}}}"

url_case() { echo "{\"contains\":\"$1\",\"body\":{\"code\":200,\"data\":[{\"id\":$1,\"url\":\"$media/demo/$2.wav\",\"level\":\"exhigh\",\"br\":320000,\"code\":200}]}}"; }
reply "{\"service\":\"netease\",\"path\":\"/api/song/enhance/player/url/v1\",\"cases\":[$(url_case 770001 1),$(url_case 770002 2),$(url_case 770003 3)],\"body\":{\"code\":200,\"data\":[]}}"

lyric() {
  local text="" i
  for i in $(seq 0 14); do text+=$(printf '[%02d:%02d.00]%s %d\\n' $((i * 4 / 60)) $((i * 4 % 60)) "$2" $((i + 1))); done
  echo "{\"contains\":\"$1\",\"body\":{\"code\":200,\"lrc\":{\"lyric\":\"$text\"}}}"
}
reply "{\"service\":\"netease\",\"path\":\"/api/song/lyric/v1\",\"cases\":[$(lyric 770001 '夜色里的第') ,$(lyric 770002 '潮水涌来第'),$(lyric 770003 '天亮以前第')],\"body\":{\"code\":200,\"nolyric\":true}}"

# A NetEase account: the QR login confirms at the first check; one playlist holds the songs.
reply '{"service":"netease","path":"/api/login/qrcode/unikey","body":{"code":200,"unikey":"demo-key"}}'
reply '{"service":"netease","path":"/api/login/qrcode/client/login","body":{"code":803},"set_cookies":["MUSIC_U=demo-user; Path=/","__csrf=demo; Path=/"]}'
reply '{"service":"netease","path":"/weapi/w/nuser/account/get","body":{"code":200,"account":{"id":4200,"type":1},"profile":{"userId":4200,"nickname":"演示用户","vipType":0,"avatarUrl":""}}}'
reply '{"service":"netease","path":"/weapi/user/playlist","body":{"code":200,"playlist":[{"id":88001,"name":"演示歌单","trackCount":3,"coverImgUrl":"'"$media"'/cover.png","creator":{"nickname":"演示用户"},"subscribed":false,"specialType":0}]}}'
reply "{\"service\":\"netease\",\"path\":\"/weapi/v6/playlist/detail\",\"body\":{\"code\":200,\"playlist\":{\"id\":88001,\"name\":\"演示歌单\",\"trackCount\":3,\"coverImgUrl\":\"$media/cover.png\",\"tracks\":$songs,\"trackIds\":[{\"id\":770001},{\"id\":770002},{\"id\":770003}]}}}"
reply '{"service":"netease","path":"/weapi/song/like/get","body":{"code":200,"ids":[]}}'

# The window's web view keeps its own storage under the user's data folders: the demo's goes
# beside its data, away from the real app's.
mkdir -p build/demo-data/xdg-data build/demo-data/xdg-cache
export XDG_DATA_HOME="$PWD/build/demo-data/xdg-data" XDG_CACHE_HOME="$PWD/build/demo-data/xdg-cache"
echo "Quillbeat with the service fakes (control $control); search \"demo\" to find the songs."
build/quillbeat --data-dir build/demo-data --services "$work/services.json" "$@" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=
exit "$status"
