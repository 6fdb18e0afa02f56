#pragma once
// For tests and benchmarks: the folders and programs of the build they come
// from. Each program's paths are compiled into one small generated file
// (lumarel_build_paths() in cmake/lumarel.cmake) rather than written on
// every compile line, so the other objects do not depend on where the
// checkout sits and a clone in another folder takes them from the compiler
// cache. Forced into each such program's files; never included by hand.
namespace lumarel_build {

// The path given for a name, or aborts: a name the build did not give is a
// fault of the build files.
const char* Path(const char* name);

}  // namespace lumarel_build
