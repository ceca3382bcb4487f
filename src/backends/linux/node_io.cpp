// A node file opened, positioned and moved with the plain system calls:
// a request is one read or write where one call can move it, and as many
// as it takes where one cannot, so that it completes whole as on Windows;
// what the node itself completes short the engine continues as any short
// completion.
//
// The calls are made directly: read() and write() are cancellation
// points, which in a process of several threads (kdma_perf's jobs run on
// threads of their own) costs two more calls around every request, and
// nothing here is ever cancelled that way. On x86-64 the system call is
// made in place, not through syscall(): a return from a frame opened
// before a system call is mispredicted where the kernel refills the
// return predictor on its way out, and each such frame costs a request
// some nanoseconds.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "backends/linux/linux_parts.h"

namespace linux_backend {
namespace {

// The most one read or write moves (Linux's MAX_RW_COUNT): asking for
// more completes short at this count anyway, so a call asks no more.
constexpr uint32_t kMaxPerCall = 2147479552u;

// A node opened in end-of-packet mode is a record of its own, its handle
// the record's address with this bit set (above any address or
// descriptor); any other handle is the descriptor itself, so that the
// requests of the usual mode read nothing more.
constexpr NodeHandle kPacketNode = (NodeHandle)1 << 62;

struct PacketNode {
  int descriptor;
  // The last read returned short: the packet has ended, and the next read
  // says so with an empty completion, as a driver of that mode does.
  bool ended = false;
};

PacketNode* PacketNodeOf(NodeHandle node) { return (PacketNode*)(node & ~kPacketNode); }

int Descriptor(NodeHandle node) {
  return (node & kPacketNode) ? PacketNodeOf(node)->descriptor : (int)node;
}

// Kept here, where each request reads it without a call.
thread_local std::atomic<uint32_t>* request_word = nullptr;

// A read or write of `size` bytes at `buffer`: the count moved, or the
// negated errno.
inline long MoveCall(long number, int descriptor, const void* buffer, uint32_t size) {
#if defined(__x86_64__)
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(number), "D"((long)descriptor), "S"(buffer), "d"((unsigned long)size)
               : "rcx", "r11", "memory");
  return result;
#else
  long result = syscall(number, descriptor, buffer, (unsigned long)size);
  return result < 0 ? -(long)errno : result;
#endif
}

// One request: the call until it is not interrupted by anything but a
// cancel. A cancel asked before the call starts ends it without a call.
bool Move(long number, int descriptor, const void* buffer, uint32_t size, uint32_t* moved,
          uint32_t* error) {
  *moved = 0;
  if (size > kMaxPerCall) size = kMaxPerCall;
  std::atomic<uint32_t>* word = request_word;
  if (word) word->store(kInRequest, std::memory_order_relaxed);
  long done;
  do {
    if (word && (word->load(std::memory_order_relaxed) & kCancelAsked)) {
      word->store(0, std::memory_order_relaxed);
      return FailCancelled(error);
    }
    done = MoveCall(number, descriptor, buffer, size);
  } while (done == -EINTR);
  if (word) word->store(0, std::memory_order_relaxed);
  if (done < 0) return Fail((int)-done, error);
  *moved = (uint32_t)done;
  return true;
}

// A request larger than one call moves: calls of the most one moves, each
// after one that moved all it was asked for. A call that fails fails the
// request, whatever the calls before it moved.
bool MoveWhole(long number, int descriptor, const void* buffer, uint32_t size, uint32_t* moved,
               uint32_t* error) {
  uint32_t total = 0;
  while (total < size) {
    const uint32_t piece = size - total < kMaxPerCall ? size - total : kMaxPerCall;
    uint32_t done = 0;
    bool ok = Move(number, descriptor, (const char*)buffer + total, piece, &done, error);
    total += done;
    if (!ok) {
      *moved = total;
      return false;
    }
    if (done < piece) break;
  }
  *moved = total;
  return true;
}

bool MoveRequest(long number, int descriptor, const void* buffer, uint32_t size, uint32_t* moved,
                 uint32_t* error) {
  if (size > kMaxPerCall) return MoveWhole(number, descriptor, buffer, size, moved, error);
  return Move(number, descriptor, buffer, size, moved, error);
}

bool ReadPacket(PacketNode* node, void* buffer, uint32_t size, uint32_t* got, uint32_t* error) {
  if (node->ended) {
    node->ended = false;
    *got = 0;
    return true;
  }
  if (!MoveRequest(SYS_read, node->descriptor, buffer, size, got, error)) return false;
  node->ended = *got > 0 && *got < size;
  return true;
}

}  // namespace

void SetRequestWordOfThisThread(std::atomic<uint32_t>* word) { request_word = word; }

NodeHandle Open(const char* node_path, bool eop_flush, uint32_t* error) {
  // End-of-packet mode is set up on the driver's side: the node opens as
  // any other, and a read that returns short ends the packet.
  int descriptor;
  do {
    descriptor = open(node_path, O_RDWR | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) {
    Fail(errno, error);
    return kNoNode;
  }
  if (!eop_flush) return descriptor;
  PacketNode* node = new PacketNode{descriptor};
  return (NodeHandle)node | kPacketNode;
}

bool Position(NodeHandle node, uint64_t offset, uint32_t* error) {
  // An offset past the largest file offset is a negative one to Windows,
  // which refuses it as such: the same number here keeps the line.
  if (offset > (uint64_t)INT64_MAX) {
    Fail(EINVAL, error);
    *error = kErrorNegativeSeek;
    return false;
  }
  if (lseek(Descriptor(node), (off_t)offset, SEEK_SET) < 0) {
    // A stream (a pipe, a driver that keeps no position) moves from where
    // it is: offset 0 asks nothing of it, any other one it cannot do.
    if (errno == ESPIPE && offset == 0) return true;
    return Fail(errno, error);
  }
  return true;
}

bool Read(NodeHandle node, void* buffer, uint32_t size, uint32_t* got, uint32_t* error) {
  if (node & kPacketNode) return ReadPacket(PacketNodeOf(node), buffer, size, got, error);
  return MoveRequest(SYS_read, (int)node, buffer, size, got, error);
}

bool Write(NodeHandle node, const void* buffer, uint32_t size, uint32_t* taken, uint32_t* error) {
  return MoveRequest(SYS_write, Descriptor(node), buffer, size, taken, error);
}

void Close(NodeHandle node) {
  // A close interrupted by a signal has still released the descriptor on
  // Linux: it is not made again.
  close(Descriptor(node));
  if (node & kPacketNode) delete PacketNodeOf(node);
}

}  // namespace linux_backend
