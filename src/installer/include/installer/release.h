// Release detection: finds the drive that holds the one supported Kelo
// release by its release-level file.
#pragma once

// Examines the named drive alone when drive_given, else drives C to Z in
// order. On true, *target_drive holds the drive whose record matched. On
// false, the reason has been printed.
bool detect_release(char* target_drive, bool drive_given);
