#pragma once

#include <string>

// Names that open a device instead of a file, where the system has such names.

// Windows: a reserved device name, in any folder, in any case, with or without an extension or a colon
// after it: CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9, LPT0 to LPT9 ("con.json", "C:\x\prn.txt",
// "LPT1:"), COM and LPT with a superscript one, two or three (which Windows opens as COM1 to COM3); also a
// name in the device namespace ("\\.\COM12", "\\?\..." excepted) and COM and any digits ("COM12"),
// which serialtest opens as a serial port. POSIX: none, false for every path.
bool isDeviceName(const std::string& path);

// Windows: NUL alone ("nul", "NUL:"), the null device, which takes an output and keeps nothing. POSIX:
// false (/dev/null is a file there, which isDeviceName does not refuse).
bool isNullDevice(const std::string& path);

// Windows: the COM port a name means, as Windows users type it: "COM5", "com5", "COM5:", "\\.\COM5" all
// give "COM5"; empty for any other name. POSIX: always empty.
std::string comPortName(const std::string& name);
