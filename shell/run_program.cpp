// Placeholder until the launcher lands.
#include "shell/shell.h"

void RunProgram() {}
void LaunchEdit() {}
void LaunchApps() {}
void LaunchDos() {}
void LaunchFormat() {}
