// The limit a program that moves a node's bytes can reach on Linux: one
// read or write of SIZE bytes per transfer, back to back, on one open node,
// nothing else in the loop.
//   linux_node_loop read|write PATH SIZE COUNT [direct]
// prints the loop's seconds per transfer (the clock read around the whole
// loop). The same system calls the linux backend makes per transfer.
// `direct` opens PATH with O_DIRECT: a file written past the system's
// cache, as kdma_perf record --direct writes one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

double Now(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  const bool direct = argc == 6 && strcmp(argv[5], "direct") == 0;
  if ((argc != 5 && !direct) || (strcmp(argv[1], "read") != 0 && strcmp(argv[1], "write") != 0)) {
    fprintf(stderr, "usage: linux_node_loop read|write PATH SIZE COUNT [direct]\n");
    return 2;
  }
  const bool reads = strcmp(argv[1], "read") == 0;
  const size_t size = strtoull(argv[3], nullptr, 0);
  const long long count = strtoll(argv[4], nullptr, 0);
  if (size == 0 || count <= 0) {
    fprintf(stderr, "linux_node_loop: SIZE and COUNT must be positive\n");
    return 2;
  }
  int node = open(argv[2], O_RDWR | O_CLOEXEC | (direct ? O_DIRECT : 0));
  if (node < 0) {
    perror(argv[2]);
    return 1;
  }
  // Page-aligned, as the programs' host buffers are.
  void* buffer = nullptr;
  if (posix_memalign(&buffer, 4096, size) != 0) return 1;
  memset(buffer, 0x5A, size);

  const double start = Now();
  for (long long i = 0; i < count; i++) {
    ssize_t moved = reads ? read(node, buffer, size) : write(node, buffer, size);
    if (moved != (ssize_t)size) {
      fprintf(stderr, "linux_node_loop: transfer %lld moved %zd of %zu bytes\n", i, moved, size);
      return 1;
    }
  }
  const double seconds = Now() - start;
  printf("%.9g\n", seconds / (double)count);
  free(buffer);
  close(node);
  return 0;
}
