// The console's part of the program's start on Linux, called by host_start.
#pragma once

// Decides once how output is shown: in UTF-8 only on a UTF-8 terminal.
void start_console();
