// The system's texts for Win32 error codes and HRESULTs, in the one form the program reports them:
// "<system text> (os error N)" for an error code, "<system text> (0x8007000E)" for an HRESULT.
// Any thread; no state.
#pragma once

#include <windows.h>

#include <string>

#include "core/error.h"

namespace qv::win32 {

// The system's own text for a code (FormatMessageW), without the trailing line break and blanks;
// empty when the system has no text for it. Works for Win32 codes and HRESULTs alike.
std::string system_message(DWORD code);

// "<system text> (os error N)"; "Unknown error (os error N)" when the system has no text.
std::string os_error_text(DWORD code);
// "<system text> (0xXXXXXXXX)"; "HRESULT 0xXXXXXXXX" when the system has no text.
std::string hresult_text(HRESULT hr);

// An error holding os_error_text of the code, or of the calling thread's last error.
Error os_error(DWORD code);
Error last_os_error();

}  // namespace qv::win32
