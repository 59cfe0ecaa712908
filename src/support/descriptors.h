#pragma once
// How many file descriptors the process holds, for the tests and benchmarks that watch what a
// connection or a transfer costs.
namespace tavrel {

// Open descriptors of the whole process now (from /proc; 0 where the system does not tell).
int openDescriptorCount();

}  // namespace tavrel
