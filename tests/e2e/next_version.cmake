# Tests only (passed as CMAKE_PROJECT_INCLUDE by update_builds.sh): builds
# quillet reporting a newer version, the package the update tests install.
set(PROJECT_VERSION 0.5.0)
