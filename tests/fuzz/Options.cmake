# The libFuzzer targets: off in the usual build, on in the clang build of scripts/fuzz.sh.
option(LUMETRA_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(LUMETRA_FUZZ)
    add_subdirectory(tests/fuzz)
endif()
