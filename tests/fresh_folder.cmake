# The test run's data folder, empty at the start of every ctest run: cmake -DDIR=... -P
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
