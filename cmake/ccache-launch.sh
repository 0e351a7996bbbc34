#!/bin/sh
# Compiler launcher: runs the compile given after the ccache path through ccache. A precompiled
# header is built from nothing: the one left by the last build sits next to the header that the
# command names with -include, so GCC would read it and ccache would hash it into the new one's
# key; as GCC never writes the same bytes twice, that key would match no other clone's.
ccache=$1
shift
previous=""
for arg in "$@"; do
  if [ "$previous" = "-o" ]; then
    case $arg in
      *.gch) rm -f "$arg" ;;
    esac
  fi
  previous=$arg
done
exec "$ccache" "$@"
