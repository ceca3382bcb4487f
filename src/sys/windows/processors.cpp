#include "sys/sys.h"
#include "sys/windows/windows_lean.h"

namespace {

// The mask holds processors 0 to 63; past them no bit names the processor
// asked for, and the system's own refusal is the answer.
bool MaskOf(int cpu, DWORD_PTR* mask, uint32_t* error) {
  if (cpu < 0 || cpu >= 64) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  *mask = (DWORD_PTR)1 << cpu;
  return true;
}

}  // namespace

bool SysPinProcess(int cpu, uint32_t* error) {
  DWORD_PTR mask;
  if (!MaskOf(cpu, &mask, error)) return false;
  if (SetProcessAffinityMask(GetCurrentProcess(), mask)) return true;
  *error = GetLastError();
  return false;
}

bool SysPinThread(int cpu, uint32_t* error) {
  DWORD_PTR mask;
  if (!MaskOf(cpu, &mask, error)) return false;
  if (SetThreadAffinityMask(GetCurrentThread(), mask) != 0) return true;
  *error = GetLastError();
  return false;
}

bool SysAllowedProcessors(uint64_t* mask) {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return false;
  *mask = (uint64_t)process;
  return true;
}
