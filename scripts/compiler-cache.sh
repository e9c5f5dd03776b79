# Sourced by the build scripts: with ccache installed, a file compiled before
# (in any build folder or clone of the project) comes from the cache.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  # Paths under the project are hashed relative to it, so clones share hits.
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
