/*
 * Defines the global shell record, which starts from its member defaults.
 */
#include "core/shell_state.h"

ShellRecord ShellState;
