#pragma once

#include <QString>

// The WiFi tool's label colours and the signal levels its icons show.
namespace wifistyle {

inline const QString Green = QStringLiteral("color: green;");
inline const QString Red = QStringLiteral("color: red;");
inline const QString Orange = QStringLiteral("color: orange;");
inline const QString Gray = QStringLiteral("color: gray;");

inline constexpr int LowestLevel = 1;
inline constexpr int HighestLevel = 4;

} // namespace wifistyle
