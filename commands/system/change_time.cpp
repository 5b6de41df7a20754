#include "commands/system/system_commands.h"

// Not built yet: the command table already points here.
void ChangeTime() {}
