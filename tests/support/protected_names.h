// The four files the installer protects, as the tests name them: host
// paths relative to the drive's root and the Kelo names the installer
// prints, on drive C.
#pragma once

#include <string>

struct ProtectedName {
  const char* target;       // "KLO/DLL/BASELIB.DLL"
  const char* backup;       // "KLO/DLL/BASELIB.ORG"
  const char* kelo_target;  // "C:\KLO\DLL\BASELIB.DLL"
  const char* kelo_backup;  // "C:\KLO\DLL\BASELIB.ORG"
};

inline constexpr int kProtectedCount = 4;
inline constexpr ProtectedName kProtectedNames[kProtectedCount] = {
    {"KLO/DLL/BASELIB.DLL", "KLO/DLL/BASELIB.ORG", "C:\\KLO\\DLL\\BASELIB.DLL", "C:\\KLO\\DLL\\BASELIB.ORG"},
    {"KLO/LAYTABLE.KTB", "KLO/LAYTABLE.ORG", "C:\\KLO\\LAYTABLE.KTB", "C:\\KLO\\LAYTABLE.ORG"},
    {"KLO/TCLD.COM", "KLO/TCLD.ORG", "C:\\KLO\\TCLD.COM", "C:\\KLO\\TCLD.ORG"},
    {"KLO/INSTALL/SETUPGM.EXE", "KLO/INSTALL/SETUPGM.ORG", "C:\\KLO\\INSTALL\\SETUPGM.EXE",
     "C:\\KLO\\INSTALL\\SETUPGM.ORG"},
};

// The package's one file that is not protected: its directory is new on C.
inline constexpr const char* kNewKeyboardFile = "KLO/KEYBOARD/BR274.KBD";

// A Kelo name of drive C on another drive: on_drive('E', "C:\KLO\TCLD.COM").
inline std::string on_drive(char drive, const char* kelo_name) { return drive + std::string(kelo_name + 1); }

// What stands at KLO\ABRIDR.EXE on a Kelo volume: Kelo's own unpacking
// program, which Linux cannot run. Only a DOS-style header and a few bytes;
// the host never executes or reads it, it only checks that it is there.
inline constexpr char kKeloUnpackingProgram[] = "MZ\x90\x00\x03\x00\x00\x00 Kelo ABRIDR.EXE, not a Linux program\r\n";
inline constexpr const char* kKeloUnpackingProgramName = "KLO/ABRIDR.EXE";
