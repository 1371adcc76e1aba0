#!/usr/bin/env bash
# examples/shards/parallel.sh over real ssh logins: an sshd of the test's
# own on 127.0.0.1 (its config, port and host key in a temporary
# directory), two users made for the test who share no directory, each
# with its own copy of the program in ~/bin.  A sample of 4 shards merges to
# the bytes of one --runs; with one shard's worker killed (SIGKILL), the
# script stops, says so, and the merge refuses the missing shards; the same
# command again runs only the shards that failed or never started, and
# gives the same bytes; a call with another split is refused.  After each
# call nothing is left: no copy in the users' homes, no worker directory,
# no process of theirs.
# usage: shards_ssh.sh PROGRAM SCENARIO.json EXAMPLES_DIR
# Exit status 77 (skipped) only where the tools are absent or the test is
# not root, which it must be to add users and run an sshd.
set -euo pipefail
host=$1 scenario=$2 scripts=$3/shards
for tool in /usr/sbin/sshd ssh ssh-keygen rsync parallel useradd userdel python3; do
  command -v "$tool" >/dev/null || { echo "shards_ssh: $tool is not installed (scripts/setup installs it); skipped"; exit 77; }
done
[ "$(id -u)" -eq 0 ] || { echo "shards_ssh: needs root, to add the two users and run an sshd; skipped"; exit 77; }

work=$(mktemp -d /tmp/orvext-ssh-test.XXXXXX)
chmod 0711 "$work"  # the users pass through to their homes, and read nothing else
tag=$$
users=("orvext-a$tag" "orvext-b$tag")
sshd_pid=""
cleanup() {
  set +e
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null && wait "$sshd_pid" 2>/dev/null
  for u in "${users[@]}"; do
    if id "$u" >/dev/null 2>&1; then
      pkill -KILL -u "$u" 2>/dev/null
      find /tmp -maxdepth 1 -user "$u" -exec rm -rf {} + 2>/dev/null
      userdel "$u" 2>/dev/null
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$work/here/call.err" "$work/here/out/joblog" "$work/sshd.log"; do
    [ -f "$f" ] && { echo "== $f"; tail -n 30 "$f"; }
  done >&2
  exit 1
}

# The users, each with a home of 0700 and the program and its library there.
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
mkdir -p "$work/keys"
for u in "${users[@]}"; do
  home=$work/home-$u
  useradd -M -d "$home" -s /bin/bash -p '*' "$u"
  mkdir -p "$home/bin/double"
  cp "$host" "$home/bin/orvext-host"
  cp "$(dirname "$host")/double/libORVEXT.so" "$home/bin/double/"
  chown -R "$u:" "$home"
  chmod 0700 "$home"
  cp "$work/client_key.pub" "$work/keys/$u"
done

# The sshd: a free port, a host key and a config of its own.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/keys/%u
# The keys lie under /tmp, which StrictModes refuses; they are root's, 0644.
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin no
AllowUsers ${users[*]}
MaxStartups 50
MaxSessions 50
StrictModes no
EOF
# sshd needs its privilege separation directory, /run/sshd, the one its
# service makes at every start; it stays, since another sshd (another run of
# this test, say) may be using it.
mkdir -p /run/sshd
chmod 0755 /run/sshd
/usr/sbin/sshd -D -e -f "$work/sshd_config" >"$work/sshd.log" 2>&1 &
sshd_pid=$!
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host_key.pub")" >"$work/known_hosts"
{
  for u in "${users[@]}"; do
    printf 'Host %s\n  HostName 127.0.0.1\n  Port %s\n  User %s\n' "$u" "$port" "$u"
  done
  printf 'Host *\n  IdentityFile %s\n  IdentitiesOnly yes\n  UserKnownHostsFile %s\n' "$work/client_key" \
    "$work/known_hosts"
  printf '  StrictHostKeyChecking yes\n  BatchMode yes\n  ConnectTimeout 10\n'
} >"$work/ssh_config"
export PARALLEL_SSH="ssh -F $work/ssh_config"
for _ in $(seq 50); do
  $PARALLEL_SSH "${users[0]}" true 2>/dev/null && break
  sleep 0.2
done
$PARALLEL_SSH "${users[0]}" true || fail "cannot log in through the test's sshd: $(cat "$work/sshd.log")"

# Nothing of the sample left with the users: no copy, no worker
# directory, no process.
expect_nothing_left() {
  for u in "${users[@]}"; do
    local home=$work/home-$u
    [ ! -e "$home/out" ] && [ ! -e "$home/u.json" ] || fail "$1: $u keeps $(find "$home/out" "$home/u.json" 2>/dev/null)"
    [ -z "$(find /tmp -maxdepth 1 -user "$u" -name 'orvext-host-*')" ] || fail "$1: a worker directory of $u is left"
    for _ in $(seq 20); do pgrep -u "$u" >/dev/null || break; sleep 0.1; done
    ! pgrep -u "$u" -a || fail "$1: processes of $u still run"
  done
}

cd "$work"
mkdir here
cd here
cp "$scenario" u.json
# Shards of 500 runs, long enough that the halt finds the other shard
# still running.
runs=1999 shards=4
"$host" u.json --runs $runs --csv all.csv --plot all.svg >all.txt
sed 's|Plot written to all.svg|Plot written to out/fans.svg|' all.txt >expected.txt
export ORVEXT_HOST=$host ORVEXT_HOST_REMOTE=bin/orvext-host SSHLOGINS="1/${users[0]},1/${users[1]}" JOBS=2
# The report names the library of the lowest shard, which ran in one of
# the homes: the one line that may differ.
same_as_all_runs() {
  sed -E "s|$work/home-orvext-[ab]$tag/bin/|$(dirname "$host")/|" out/report.txt >report.txt
  cmp expected.txt report.txt && cmp all.csv out/runs.csv && cmp all.svg out/fans.svg ||
    fail "$1: the merge differs from all the runs at once"
}

timeout 120 "$scripts/parallel.sh" u.json $runs $shards out >call.out 2>call.err || fail "parallel.sh: $(cat call.err)"
same_as_all_runs "four shards over ssh"
expect_nothing_left "a sample that went well"

# Shard 2's first worker killed before its first run, 500 (shard 2 of 4
# holds runs 500 to 999): that shard fails once its other worker is done,
# and the shard running beside it is stopped.
rm -rf out
st=0
PARALLEL="--env ORVEXT_HOST_TEST_CRASH_BEFORE_RUN" ORVEXT_HOST_TEST_CRASH_BEFORE_RUN=500 \
  timeout 120 "$scripts/parallel.sh" u.json $runs $shards out >call.out 2>call.err || st=$?
[ $st -ne 0 ] || fail "a shard whose worker was killed: parallel.sh exit status 0"
grep -q "not every shard finished (see out/joblog); run the same command again" call.err || fail "no clear failure: $(cat call.err)"
! grep -q "report in" call.out || fail "the success line after a failed shard: $(cat call.out)"
[ ! -e out/report.txt ] || fail "a report after a failed shard"
st=0
"$host" merge out/shard-*.part >/dev/null 2>merge.err || st=$?
# Which shards the halt stopped, or never started, depends on timing; the
# merge refuses the sample whichever they are.
[ $st -eq 1 ] && grep -Eq "shards? (is|are) missing: |shard 2 of 4 is incomplete: run that shard again" merge.err ||
  fail "the merge after a shard failed: exit status $st, $(cat merge.err)"
expect_nothing_left "a shard whose worker was killed"
done_before=$(awk 'NR > 1 && $7 == 0 && $8 == 0' out/joblog | wc -l)
logged_before=$(($(wc -l <out/joblog) - 1))

# The documented recovery: the same command again.
timeout 120 "$scripts/parallel.sh" u.json $runs $shards out >call.out 2>call.err ||
  fail "parallel.sh again: $(cat call.err)"
same_as_all_runs "the shards run again"
ran_again=$(($(wc -l <out/joblog) - 1 - logged_before))
[ $ran_again -eq $((shards - done_before)) ] ||
  fail "run again, $ran_again shards ran, but $done_before of $shards had already finished"
expect_nothing_left "the shards run again"

# Another split into the same directory: refused, the merge untouched.
st=0
"$scripts/parallel.sh" u.json $runs 3 out >call.out 2>call.err || st=$?
[ $st -eq 1 ] && grep -q "out holds the shards of another sample" call.err ||
  fail "another split into out: exit status $st, $(cat call.err)"
same_as_all_runs "after a refused call"
echo "shards over ssh: merged as one --runs, a killed worker's shard refused and run again alone, nothing left"
