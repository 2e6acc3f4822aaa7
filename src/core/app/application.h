#pragma once

#include <QString>

namespace app {

inline constexpr char kApplicationName[] = "K715_UpperComputer";
inline constexpr char kApplicationVersion[] = "v1.1.7";

// Sets the application's name and version; call first thing after creating
// the application object.
void setIdentity();

// The plain file "debug" beside the executable, removed whenever the main
// window closes.
QString debugFilePath();
void removeDebugFile();

} // namespace app
