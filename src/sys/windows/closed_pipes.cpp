// Windows ends no process for a write to a closed pipe: the write fails
// (ERROR_NO_DATA) and the C runtime sets the stream's error.
#include "sys/sys.h"

void SysFailWritesToClosedPipes(void) {}
