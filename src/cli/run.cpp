/*
 * Carries one run from arguments to exit status: parse, pin, find the device, open its node,
 * prepare the buffer, then transfer in rounds. Run stops at the first step that fails, and RunMain
 * cleans up whichever way it ended. The steps share their settings through g_options.
 */
#include "run.h"

#include "../device/discovery.h"
#include "../output/console.h"
#include "../platform/win32.h"
#include "../transfer/host_buffer.h"
#include "../transfer/prepare.h"
#include "../transfer/rounds.h"
#include "../transfer/throughput.h"
#include "command_line.h"
#include "run_options.h"
#include "text.h"

namespace {

// Verification applies to DMA reads: not to writes, nor to the two nodes
// that are not DMA channels.
void GuardVerification(void) {
  if (!g_options.verify) return;
  // Needs the parsed direction and node name, and must clear the flag before the rounds start.
  if (g_options.direction == kDirectionWrite || EqualsIgnoringCase(g_options.devnode, "control") ||
      EqualsIgnoringCase(g_options.devnode, "user")) {
    ErrorPrint("Warning: --verify is only meaningful for C2H DMA reads, ignoring.\n");
    g_options.verify = 0;
  }
}

int Run(int argc, char** argv, HANDLE* handle) {
  if (!ParseCommandLine(argc, argv)) return kStatusSetupFailed;
  if (g_options.cpu >= 0 && !PinToCpu(g_options.cpu)) return kStatusSetupFailed;
  if (!FindDevice()) return kStatusSetupFailed;
  if (!OpenDeviceNode(handle)) return kStatusSetupFailed;
  GuardVerification();
  InitClock();
  if (!PrepareTransferBuffer()) return kStatusSetupFailed;
  int32_t failed = RunRounds(*handle, g_options.repeat < 1 ? 1 : g_options.repeat);
  return failed > 0 ? kStatusRoundFailed : kStatusAllRoundsPassed;
}

}  // namespace

bool PinToCpu(int32_t cpu) {
  // One mask bit stands for one processor: CPU 2 gives 1 << 2, which is 4.
  DWORD_PTR mask = (DWORD_PTR)1 << (cpu % 64);
  if (!SetProcessAffinityMask(GetCurrentProcess(), mask)) {
    ErrorPrint("SetProcessAffinityMask(%d) failed: GLE=%lu\n", cpu, (unsigned long)GetLastError());
    return false;
  }
  Print("Pinned to CPU %d\n", cpu);
  return true;
}

int RunMain(int argc, char** argv) {
  ReleaseRunOptions();
  // Stays invalid until the node opens, so an earlier failure leaves nothing to close.
  HANDLE handle = INVALID_HANDLE_VALUE;
  int status = Run(argc, argv, &handle);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  ReleaseRunOptions();
  return status;
}
