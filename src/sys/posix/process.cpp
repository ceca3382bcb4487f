#include <unistd.h>

#include "sys/sys.h"

void SysEndProcess(int status) { _exit(status); }
