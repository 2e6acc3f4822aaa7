#pragma once

#include <QString>

#include <string>

// What one run of the driver installer (pnputil) says, as the installation
// log shows it. Pure text rules: the process itself is run elsewhere.
namespace pnputilreport {

// The lines of the installer's output that tell the outcome, in English or
// on a Chinese Windows: those holding a count or a verdict, and the banner
// starting with "Microsoft". One per line, trimmed; empty when none.
QString summary(const QString &output);

// The report of one finished run: its exit code, the summary indented by
// two blanks, and standard error under "Error:" indented by four.
QString report(int exitCode, const QString &output, const QString &errors);

// 0, or 3010: installed, the system wants a restart.
bool succeeded(int exitCode);

// Raw bytes of one output stream as text fit for the log: decoded in the
// system's 8-bit code page (a Chinese Windows writes its own), line breaks
// made plain, other control characters made visible as replacement
// characters, and trimmed. `cut` says the bytes are the tail of a longer
// stream: the partial first line is then dropped and a note says so.
QString decode(const std::string &bytes, bool cut);

} // namespace pnputilreport
