#pragma once

#include <QString>

// The bilingual conventions of the changelog and of the release notes. Each
// language's text follows its own marker, "<!-- lang:zh -->" or
// "<!-- lang:en -->", and runs to the other marker or the end; a changelog
// is cut into versions by headings such as "## v1.1.7 (date)".
namespace changelogtext {

// The section of one language within a text, with the text's version
// heading, if it has one, on the line above. Empty without that language's
// marker.
QString extractLanguageSection(const QString &text, bool chinese);

// What the changelog shows in one language, as Markdown: each version's
// section in that language, or the whole version where it has none. A text
// without markers is shown whole.
QString languageView(const QString &content, bool chinese);

// The release notes of an update in one language, falling back to the
// other when only that one is written; unchanged without markers.
QString releaseNotesSection(const QString &body, bool chinese);

} // namespace changelogtext
