/*
 * Turns the program's arguments into g_options, which the rest of the run reads. The first three
 * operands are fixed: node, direction and address. Options follow up to the first argument without
 * a leading dash or slash, and the remainder is DATA for a write. ParseCommandLine returns 1 to go
 * on and 0 to stop, after the usage text or an error has been printed; Run makes a setup failure
 * of that 0.
 */
#include "command_line.h"

#include <cstdlib>
#include <cstring>

#include "../output/console.h"
#include "../transfer/host_buffer.h"
#include "numbers.h"
#include "run_options.h"
#include "text.h"
#include "usage.h"

namespace {

int Usage(void) {
  PrintUsage(g_options.program_name);
  return 0;
}

// The DATA operands: each converts like a 32-bit number, its low byte kept.
void StoreDataOperands(int count, char** operands) {
  // The operand count becomes the transfer length, replacing a length given with -l.
  g_options.length = (uint32_t)count;
  FreeHostBuffer(g_options.data);
  g_options.data = AllocHostBuffer((uint64_t)count, g_options.alignment);
  if (!g_options.data) return;
  // Only the low byte is stored: 0x1FF becomes 0xFF.
  for (int i = 0; i < count; i++)
    g_options.data[i] = (uint8_t)(ParseUnsigned32(operands[i]) & 0xFF);
}

}  // namespace

int ParseCommandLine(int argc, char** argv) {
  if (argc >= 1 && argv[0]) g_options.program_name = argv[0];
  if (argc < 4) return Usage();

  free(g_options.devnode);
  g_options.devnode = CopyString(argv[1]);

  if (strcmp(argv[2], "write") == 0)
    g_options.direction = kDirectionWrite;
  else if (strcmp(argv[2], "read") == 0)
    g_options.direction = kDirectionRead;
  else
    return Usage();

  g_options.address = ParseUnsigned64(argv[3]);

  int i = 4;
  for (; i < argc && (argv[i][0] == '-' || argv[i][0] == '/'); i++) {
    const char* arg = argv[i];
    // Tested before the switch, which sees only the second character and would reject the dash
    // there.
    if (EqualsIgnoringCase(arg, "--verify")) {
      g_options.verify = 1;
      continue;
    }
    char option = arg[1];
    // These options consume the next argument whatever it looks like: "-f -v" names a file "-v".
    bool takes_value =
        option == 'P' || option == 'a' || option == 'f' || option == 'l' || option == 'n';
    const char* value = nullptr;
    if (takes_value) {
      if (i + 1 >= argc) return Usage();
      value = argv[++i];
    }
    switch (option) {
      case '?':
      case 'h':
        return Usage();
      case 'P':
        g_options.cpu = ParseDecimal32(value);
        break;
      case 'a':
        g_options.alignment = ParseUnsigned32(value);
        break;
      case 'b':
        g_options.binary = 1;
        break;
      case 'e':
        g_options.eop_flush = 1;
        break;
      case 'f':
        free(g_options.file_name);
        g_options.file_name = CopyString(value);
        break;
      case 'l':
        g_options.length = ParseUnsigned32(value);
        break;
      case 'n': {
        int32_t repeat = ParseDecimal32(value);
        // Zero or a negative count still gives one round.
        g_options.repeat = repeat < 1 ? 1 : repeat;
        break;
      }
      case 'v':
        g_options.verbose = 1;
        break;
      default:
        ErrorPrint("Error: unknown option: %c\n\n", option);
        return Usage();
    }
  }

  // An alignment the aligned heap cannot honour is refused here, before
  // anything is allocated or the device is touched.
  if (g_options.alignment != 0 && !IsPowerOfTwo(g_options.alignment)) {
    ErrorPrint("Error: alignment %llu is not a power of two\n",
               (unsigned long long)g_options.alignment);
    return 0;
  }

  if (i >= argc) return 1;
  // DATA has no meaning for a read, so leftover operands end in the usage text.
  if (g_options.direction == kDirectionRead) return Usage();
  StoreDataOperands(argc - i, argv + i);
  return 1;
}
