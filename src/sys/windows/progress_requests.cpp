// Windows has no signal that asks for progress: the count never moves.
#include "sys/sys.h"

namespace {

std::atomic<uint32_t> requests{0};

}  // namespace

void SysAnswerProgressRequests(void) {}

const std::atomic<uint32_t>* SysProgressRequests(void) { return &requests; }
