#include "commands/files/file_commands.h"

// Not built yet: the command table already points here.
void EraseFiles() {}
