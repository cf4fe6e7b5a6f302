# A private home for one run of Kestro, sourced by a /bin/sh script that runs inside private
# network and mount namespaces (unshare -n -m, see scripts/run and the end-to-end tests), with $T
# set to the run's own folder.
#
# Kestro takes its home from the password database, not from $HOME, so the only way to hand it
# a temporary home without creating a user is to mount one over the real home path. Mount
# propagation is private, so the mount shows nowhere else and ends with the namespace. Loopback
# comes up first: 127.0.0.1:8420 then belongs to this run alone.
#
# Afterwards $T/home is the home (its path as the application sees it is in $T/home.path), the
# runtime folder is $T/runtime, and none of the caller's run mode, XDG folders or engine
# variables leak in. Exit codes: 90 no loopback, 91 no home path, 92 the mount failed.
ip link set lo up || exit 90
home=$(getent passwd "$(id -u)" | cut -d: -f6)
[ -n "$home" ] && [ -d "$home" ] || exit 91
mount --bind "$T/home" "$home" || exit 92
echo "$home" > "$T/home.path"
export HOME="$home" XDG_RUNTIME_DIR="$T/runtime"
unset KESTRO_MODE XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME PYTHONPATH OPENAI_API_KEY
